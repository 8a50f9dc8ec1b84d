/*
 * Draws a tickable checkbox and, while the projection carries a replacement offer, a red warning
 * with such a checkbox under it. A memo narrows the projection to the offer's kind, the render
 * picks the warning by that kind, and the checkbox row hands the caller's flag to one activation.
 * That flag signal is the shared state: the row reads it for its checked state, and the nested box
 * reads it again to draw itself.
 */
#include "src/app/pages/replacement_confirm.hpp"

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/activation.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::pages {

namespace {

// Equality is defaulted over all members, so a field added here takes part in the comparison and
// must have its own ==.
struct CheckboxBoxInputs {
  view::Palette palette;
  vyx::Signal<bool> flag;
  friend bool operator==(const CheckboxBoxInputs&, const CheckboxBoxInputs&) = default;
};

struct CheckboxRowInputs {
  vyx::Signal<bool> flag;
  std::string text;
  std::string key;
  view::Palette palette;
  friend bool operator==(const CheckboxRowInputs&, const CheckboxRowInputs&) = default;
};

}  // namespace

vyx::Element checkbox_box(const view::Palette& palette, vyx::Signal<bool> flag) {
  return vyx::component<CheckboxBoxInputs>(
      "CheckboxBox", CheckboxBoxInputs{palette, flag}, [](vyx::Signal<CheckboxBoxInputs> inputs) -> vyx::RenderFn {
        return [inputs]() -> vyx::Element {
          // A local copy, because `palette` below refers into it and must stay valid until the box
          // is built.
          const CheckboxBoxInputs in = inputs.get();
          const view::Palette& palette = in.palette;
          const bool ticked = in.flag.get();
          vyx::Element box = vyx::column(vyx::Styles()
                                             .size(14, 14)
                                             .no_shrink()
                                             .corner_radius(3.5f)
                                             .items_center()
                                             .justify_center()
                                             .border(1, ticked ? palette.blue : palette.faint_fill)
                                             .background(ticked ? palette.blue : palette.subtle_fill));
          if (ticked) {
            const uint8_t font = view::font_class();
            vyx::Element mark = view::styled_text("✓", 400, vyx::Color::rgb(255, 255, 255), 10);
            // The line height follows the corrected size, not the nominal 10: a corrected size of
            // 10 would give about 13.02 for font class 0 and 12 for the others.
            mark.styles().line_height(view::corrected_font_size(10, 400, font) * (font == 0 ? 1.3015184f : 1.2f));
            box.child(std::move(mark));
          }
          return box;
        };
      });
}

vyx::Element checkbox_row(vyx::Signal<bool> flag, std::string text, std::string key, const view::Palette& palette) {
  return vyx::component<CheckboxRowInputs>(
      "CheckboxRow", CheckboxRowInputs{flag, std::move(text), std::move(key), palette},
      [](vyx::Signal<CheckboxRowInputs> inputs) -> vyx::RenderFn {
        return [inputs]() -> vyx::Element {
          const CheckboxRowInputs in = inputs.get();
          // One activation serves both the press and the space key, so pointer and keyboard act
          // alike.
          const view::Activation toggle = view::check_row_activation(in.flag);
          vyx::Element label = view::styled_text(in.text, 400, in.palette.text_primary, 12.5f);
          // A zero basis and minimum width let the label take what the box and the gap of 7 leave,
          // and shrink instead of pushing the row wider.
          label.styles().grow(1).shrink(1).basis(0).min_width(0);
          vyx::Element row = vyx::row(vyx::Styles().gap(7))
                                 .role("checkbox")
                                 .label(in.key)
                                 .checked(in.flag.get() ? vyx::CheckState::True : vyx::CheckState::False)
                                 .on_press(toggle)
                                 .child(checkbox_box(in.palette, in.flag))
                                 .child(std::move(label));
          return key_focus::make_focusable(std::move(row), "check:" + in.key, toggle, {"space"},
                                           key_focus::never_captures(), key_focus::FocusVariant::Plain);
        };
      });
}

vyx::Element membership_replacement_confirm(const view::Palette& palette,
                                            vyx::Signal<std::optional<workflow::WorkflowProjection>> projection,
                                            vyx::Signal<bool> replacement_confirmed) {
  return vyx::component("ReplacementConfirm", [palette, projection, replacement_confirmed]() -> vyx::RenderFn {
    // Only the recorded replacement's presence and kind change what shows.
    auto owner = vyx::create_memo<std::optional<bool>>(
        [projection] {
          // Three outcomes: nullopt without a projection or an offer, true for an owner's
          // replacement, false for a rejoin.
          return projection.with([](const std::optional<workflow::WorkflowProjection>& p) -> std::optional<bool> {
            if (!p || !p->replacement_offer) return std::nullopt;
            return p->replacement_offer->owner;
          });
        },
        vyx::by_value<std::optional<bool>>());
    return [palette, replacement_confirmed, owner]() -> vyx::Element {
      const std::optional<bool> kind = owner.get();
      // This tests presence, not the bool inside: an offer whose owner is false goes on to the
      // rejoin warning.
      if (!kind) return vyx::empty();
      return vyx::column(vyx::Styles().gap(10).padding(vyx::EdgeInsets{0, 0, 16, 0}))
          .child(view::styled_text(*kind ? kOwnerReplacementWarning : kRejoinReplacementWarning, 400, palette.red, 12))
          .child(checkbox_row(replacement_confirmed, "I understand and want to replace this membership",
                              "Confirm membership replacement", palette));
    };
  });
}

}  // namespace corvanta::app::pages
