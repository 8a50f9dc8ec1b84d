/*
 * Assembles the wizard's widgets from plain elements, styles and the shared text and button
 * helpers. Clicks and keys end in the same place: the dialog posts a UiAction through a sender,
 * while the link button runs a callback that it hands both to the press handler and to the focus
 * code. The key bindings attach to whatever engine context is current at the call, so those
 * functions have to run while an element or effect is being built.
 */
#include "src/app/invite_view/wizard_widgets.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/app/invite_view/stroke_icons.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/engine/key_bindings.hpp"
#include "vyx/engine/key_chord.hpp"
#include "vyx/style/style.hpp"

namespace corvanta::app::invite_view {
namespace {

// The rings are centred from these two sizes, while the disc and its check mark sit at fixed
// offsets computed from them; a change here needs the disc moved as well.
constexpr float kBadgeWidth = 110;
constexpr float kBadgeHeight = 112;
constexpr std::string_view kBadgeCheckMarkup = "<path d='m6 12.5 4 4L18 8' stroke-width='3'/>";

vyx::ThemedColor wizard_black(float alpha) { return vyx::ThemedColor(vyx::Color::rgba_f(0, 0, 0, alpha)); }

}  // namespace

// Unlike the activation keys of a focusable element, this binding does not depend on which item
// has the focus.
void first_join_focus_bindings(std::string_view key, std::string_view modifiers, vyx::Sender<UiAction> sender,
                               UiAction action) {
  // The parser takes one text, so "shift" and "tab" become "shift+tab"; without modifiers the key
  // stands alone.
  std::string name = modifiers.empty() ? std::string(key) : std::string(modifiers) + "+" + std::string(key);
  Expected<vyx::KeyChord, std::string> chord = vyx::parse_key_chord(name);
  // Key names are fixed in the code, so a name that does not parse is a programming error and
  // stops the process with the parser's reason on stderr.
  if (!chord) {
    std::fprintf(stderr, "on_key: %s cannot be bound: %s\n", name.c_str(), chord.error().c_str());
    std::abort();
  }
  vyx::EngineContext* engine = vyx::EngineContext::current();
  // Without a current engine there is no binding list to add to, and the call has no effect. The
  // name has been checked by then, so a bad one aborts even here.
  if (!engine) return;
  vyx::push_key_binding(
      engine->key_bindings(), *chord, std::move(name),
      [sender = std::move(sender), action = std::move(action)] { view::post_ui_action(sender, action); }, 0, 0);
}

void invite_focus_bindings(vyx::Sender<UiAction> sender) {
  first_join_focus_bindings("escape", "", std::move(sender),
                            workflow::ui_action::Carried{workflow::command::CloseInvite{}});
}

// The Escape binding is made as part of building the dialog, so it belongs to the scope that
// builds it. The sender is copied for that binding and moved into the button at the end.
vyx::Element notice_dialog(std::string title, std::string message, const view::Palette& palette,
                           vyx::Sender<UiAction> sender) {
  const UiAction dismiss = workflow::ui_action::Carried{workflow::command::DismissRoleNotice{}};
  first_join_focus_bindings("escape", "", sender, dismiss);
  vyx::Styles card = vyx::Styles()
                         .width(260)
                         .padding(16)
                         .gap(10)
                         .items_center()
                         .corner_radius(12)
                         .background(palette.raised_background)
                         .border(1, palette.panel_border);
  // The shadow is optional: if the preset lookup yields nothing, the card is drawn without one.
  if (std::optional<vyx::Shadow> lg = vyx::shadow_preset("lg")) card.shadow(*lg);
  vyx::Element message_text = view::styled_paragraph(std::move(message), 400, palette.text_primary, 11);
  message_text.styles().text_align(2);
  vyx::Element title_text = view::styled_text(std::move(title), 700, palette.text_primary, 13);
  title_text.styles().text_align(2);
  view::ButtonSpec ok{dismiss, "OK", std::nullopt, palette.blue, std::nullopt};
  return vyx::column(vyx::Styles()
                         .absolute()
                         .left(0)
                         .top(0)
                         .width_percent(100)
                         .height_percent(100)
                         .items_center()
                         .justify_center()
                         .background(wizard_black(0.18f)))
      .id("role-notice")
      .child(vyx::column(std::move(card))
                 .child(std::move(title_text))
                 .child(std::move(message_text))
                 .child(vyx::column(vyx::Styles().align_self(vyx::Align::Stretch))
                            .child(view::action_button(std::move(ok), std::move(sender), false))));
}

// Half of the space left over goes on each side: a ring of 88 gets left (110 - 88) / 2 = 11 and
// top (112 - 88) / 2 = 12.
vyx::Element halo_ring(vyx::ThemedColor accent, float diameter, float opacity) {
  return vyx::view(vyx::Styles()
                       .absolute()
                       .left((kBadgeWidth - diameter) / 2)
                       .top((kBadgeHeight - diameter) / 2)
                       .size(diameter, diameter)
                       .corner_radius(9999)
                       .border(1, accent.scaled_alpha(opacity)));
}

vyx::Element success_badge(const view::Palette& palette) {
  const vyx::ThemedColor white(vyx::Color::rgb(255, 255, 255));
  // Children are added from back to front, the rings first and the disc over them. The disc's
  // offsets centre 64 px in the box: (110 - 64) / 2 = 23 and (112 - 64) / 2 = 24.
  return vyx::view(vyx::Styles().size(kBadgeWidth, kBadgeHeight).no_shrink())
      .id("success-badge")
      .child(halo_ring(palette.blue, 110, 0.14f))
      .child(halo_ring(palette.blue, 88, 0.30f))
      .child(vyx::column(vyx::Styles()
                             .absolute()
                             .left(23)
                             .top(24)
                             .size(64, 64)
                             .corner_radius(9999)
                             .items_center()
                             .justify_center()
                             .background(palette.blue)
                             .shadow(vyx::Shadow{palette.blue.scaled_alpha(0.5f), 0, 6, 32, 0}))
                 .child(inline_stroke_icon(kBadgeCheckMarkup, white, 30)));
}

// The circle refuses to shrink, while the content row may shrink down to zero width and wrap. A
// long step therefore breaks into lines beside the number instead of squeezing it.
vyx::Element numbered_step(uint8_t number, vyx::ThemedColor colour, std::vector<vyx::Element> content) {
  return vyx::row(vyx::Styles().gap(9).items_center())
      .child(vyx::column(
                 vyx::Styles().size(17, 17).corner_radius(9999).no_shrink().items_center().justify_center().background(
                     colour.scaled_alpha(0.09f)))
                 .child(view::styled_text(std::to_string(number), 600, colour, 10.5f)))
      .child(vyx::row(vyx::Styles().items_center().flex_wrap().shrink(1).min_width(0)).children(std::move(content)));
}

// The label serves as accessible name, visible text and focus key, so two links with the same
// label under one focus root would share the focus.
vyx::Element text_link_button(vyx::ThemedColor colour, std::string label, std::function<void()> on_click) {
  vyx::Element link = vyx::row(vyx::Styles().items_center())
                          .role("button")
                          .label(label)
                          .on_press(on_click)
                          .child(view::styled_text(label, 400, colour, 12));
  // Enter is added to Space by the focus code. Where no focus root is provided, the element comes
  // back as it was and answers to presses alone.
  return key_focus::make_focusable(std::move(link), std::move(label), std::move(on_click), {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);
}

vyx::Element joined_headline(std::vector<HeadlinePiece> pieces) {
  // Across its column, so that it knows how much room the page has; a
  // piece longer than the page takes a line of its own and wraps there.
  vyx::Element row = vyx::row(
      vyx::Styles().flex_wrap().items_center().justify_center().gap(6).align_self(vyx::Align::Stretch));
  // The pieces are taken by reference because their texts are moved out; the vector is the
  // function's own copy.
  for (HeadlinePiece& piece : pieces) {
    vyx::Element text = view::styled_text(std::move(piece.text), 700, piece.colour, 17);
    text.styles().text_align(2);
    row.child(std::move(text));
  }
  return row;
}

vyx::Element svg_text_image(std::string svg, vyx::Styles styles) {
  // The theme flag is ignored, so the same text is drawn in light and dark.
  return vyx::svg([svg = std::move(svg)](bool) { return svg; }, std::move(styles));
}

}  // namespace corvanta::app::invite_view
