/*
 * Lays out the create-or-join page and its tab strip. Top to bottom, a scrolling column holds the
 * header, tabs, membership slot, replacement confirmation and form. These parts don't call each
 * other but meet in shared signals: the tabs write `join_selected`, from which the form picks its
 * fields, and the confirmation and the form's submit button share `replacement_confirmed`. The
 * page function itself reads no signal, so updates happen inside the parts.
 */
#include "src/app/pages/create_or_join_page.hpp"

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/create_join_form.hpp"
#include "src/app/pages/membership_panel.hpp"
#include "src/app/pages/replacement_confirm.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::pages {
namespace {

vyx::Element create_or_join_header(const view::Palette& palette) {
  return vyx::column(vyx::Styles().gap(8).padding(vyx::EdgeInsets{0, 0, 24, 0}))
      .child(view::styled_text("Create or join a mesh", 600, palette.text_primary, 25))
      .child(view::styled_text("Create a new mesh, or join one that already exists.", 400, palette.text_secondary, 12));
}

}  // namespace

vyx::Element segment_label(const std::string& label, bool active, const view::Palette& palette) {
  return view::styled_text(label, active ? 600 : 500, active ? palette.text_primary : palette.text_secondary, 12);
}

vyx::Element segment_button(const SegmentLabels& labels, vyx::Signal<bool> join_selected, uint8_t index,
                            const view::Palette& palette) {
  // Any index other than 1 falls back to the first label, so the two-element array can't be read
  // out of range. The same test gives `join` below, which keeps text and meaning paired.
  const std::string label = labels[index == 1 ? 1 : 0];
  return vyx::component("SegmentButton", [label, join_selected, index, palette]() -> vyx::RenderFn {
    const bool join = index == 1;
    // Choosing the active segment writes the same value, which wakes nobody.
    std::function<void()> choose = [join_selected, join] { join_selected.set(join); };
    return [label, join_selected, join, palette, choose]() -> vyx::Element {
      const bool active = join_selected.get() == join;
      // An inactive segment keeps a border of width 1 in a fully transparent colour, so its size
      // doesn't change when the selection moves.
      const vyx::ThemedColor clear(vyx::Color::rgba8(0, 0, 0, 0));
      vyx::Element segment =
          vyx::row(vyx::Styles()
                       .items_center()
                       .justify_center()
                       .padding(4, 11)
                       .corner_radius(6.5f)
                       .border(1, active ? palette.panel_border_strong.scaled_alpha(0.97222215f) : clear)
                       .background(active ? palette.raised_background : clear)
                       .focused(vyx::Decoration().border(palette.teal)))
              .role("button")
              .label(label)
              .selected(active)
              .on_press(choose)
              .child(segment_label(label, active, palette));
      // Pointer and Space share the one `choose` closure, so they can't drift apart. The focus key
      // is built from the label, for example "segment:Join with link", so changing a label changes
      // its key.
      return key_focus::make_focusable(std::move(segment), "segment:" + label, choose, {"space"},
                                       key_focus::never_captures(), key_focus::FocusVariant::Plain);
    };
  });
}

// The order of the children must match the indexes: 0 writes false for creating, 1 writes true for
// joining.
vyx::Element segmented_control(const SegmentLabels& labels, vyx::Signal<bool> join_selected,
                               const view::Palette& palette) {
  // As wide as its two segments, not the page.
  return vyx::row(vyx::Styles()
                      .align_self(vyx::Align::Start)
                      .gap(2)
                      .padding(2)
                      .corner_radius(8)
                      .background(palette.panel_strong)
                      .border(1, palette.panel_border_strong))
      .child(segment_button(labels, join_selected, 0, palette))
      .child(segment_button(labels, join_selected, 1, palette));
}

vyx::Element create_join_tabs(vyx::Signal<std::optional<WorkflowProjection>> projection,
                              vyx::Signal<bool> join_selected, const view::Palette& palette) {
  return vyx::component("CreateJoinTabs", [projection, join_selected, palette]() -> vyx::RenderFn {
    // Without a projection the tabs are shown. Any offer hides them, owner or not, because the
    // user is then finishing a replacement and not choosing a mode.
    auto shown = vyx::create_memo<bool>(
        [projection] {
          return projection.with(
              [](const std::optional<WorkflowProjection>& p) { return !p || !p->replacement_offer; });
        },
        vyx::by_value<bool>());
    // Reads the memo and not the projection, so the strip is rebuilt when the answer flips and not
    // at each new projection.
    return [shown, join_selected, palette]() -> vyx::Element {
      if (!shown.get()) return vyx::empty();
      return vyx::column(vyx::Styles().padding(vyx::EdgeInsets{0, 0, 20, 0}))
          .child(segmented_control(SegmentLabels{"Create mesh", "Join with link"}, join_selected, palette));
    };
  });
}

vyx::Element create_or_join_page(CreateJoinFormState form, const view::Palette& palette, vyx::Sender<UiAction> sender,
                                 vyx::Signal<std::optional<WorkflowProjection>> projection) {
  // The refs are registered before their elements exist; the ref() calls at the end attach them to
  // the scroll view and to the empty view that follows it.
  vyx::ElementRef scroll_ref;
  vyx::ElementRef end_ref;
  key_focus::key_focus_item(scroll_ref, end_ref);
  // The confirmation stands above the form, so the user meets it before the submit button that
  // depends on it. `sender` is copied, not moved, because the slot and the form both need it.
  vyx::Element content = vyx::column(vyx::Styles().padding(24, 32))
                             .child(create_or_join_header(palette))
                             .child(create_join_tabs(projection, form.join_selected, palette))
                             .child(create_join_membership_slot(projection, palette, sender))
                             .child(membership_replacement_confirm(palette, projection, form.replacement_confirmed))
                             .child(create_join_form(sender, projection, palette, form));
  // Zero basis and zero minimum height let this column become shorter than its content, so the
  // content scrolls instead of stretching the page.
  return vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_height(0))
      .id("create-or-join-page")
      .child(vyx::scroll_view(false, vyx::Styles().grow(1).shrink(1).basis(0)).ref(scroll_ref).child(std::move(content)))
      .child(vyx::view().ref(end_ref));
}

}  // namespace corvanta::app::pages
