/*
 * Builds buttons as a row of an optional icon and a label, all tinted from one themed colour.
 * action_button turns a ButtonSpec into a click callback that posts the action through
 * post_ui_action, then hands over to labeled_button, which does the drawing for both. There the
 * measures come from the size and the spoken text from the label and reason. An enabled button is
 * then wrapped for keyboard focus, while a disabled one returns earlier, with or without a
 * tooltip.
 */
#include "src/app/view/buttons.hpp"

#include <memory>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/components/popups.hpp"

namespace corvanta::app::view {

ButtonMeasures button_measures(ButtonSize size) {
  switch (size) {
    case ButtonSize::Mini:
      return {20, 11, 13, 9};
    case ButtonSize::Small:
      return {24, 12, 14, 9};
    case ButtonSize::Medium:
      return {26, 12, 14, 9};
    case ButtonSize::Large:
      // Large leaves the switch, so the final return also covers a value outside the enum.
      break;
  }
  return {34, 13, 15, 16};
}

void post_ui_action(const vyx::Sender<UiAction>& sender, UiAction action) { sender.try_send(std::move(action)); }

std::string button_accessible_label(const std::string& label, bool enabled,
                                    const std::optional<std::string>& disabled_reason) {
  // With "Start" and the reason "No mesh", a disabled button reads "Start. No mesh"; an enabled
  // one ignores the reason.
  if (enabled || !disabled_reason) return label;
  return label + ". " + *disabled_reason;
}

vyx::Element labeled_button(std::string label, std::optional<std::string> icon, vyx::ThemedColor colour,
                            ButtonSize size, bool enabled, std::optional<std::string> disabled_reason,
                            std::function<void()> on_click, bool default_button, bool reason_hint) {
  ButtonMeasures m = button_measures(size);
  vyx::Element content = vyx::row(vyx::Styles().items_center().gap(6));
  if (icon) content.child(icon_svg(std::move(*icon), colour, m.icon_size));
  // The label is copied here because the accessible label and the focus wrapper below still need
  // it.
  content.child(vyx::text(label, vyx::Styles()
                                     .font_family(kFontStack)
                                     .font_size(m.label_size)
                                     .font_weight(600)
                                     .color(colour)));

  vyx::Element button = vyx::row(vyx::Styles()
                                     .items_center()
                                     .justify_center()
                                     .no_shrink()
                                     .min_height(m.min_height)
                                     .padding_horizontal(m.padding_horizontal)
                                     .corner_radius(7)
                                     .background(colour.scaled_alpha(0.14f))
                                     .border(1, colour.scaled_alpha(0.32f))
                                     .hovered(vyx::Decoration().border(colour))
                                     .disabled(vyx::Decoration().alpha(0.45f)));
  button.role("button")
      .label(button_accessible_label(label, enabled, disabled_reason))
      .disabled(!enabled)
      .child(std::move(content));
  if (!enabled) {
    if (!reason_hint || !disabled_reason) return button;
    // A sighted user learns why from the pointer, as a reader does from the label.
    vyx::Element hint = hint_row("help:" + *disabled_reason, *disabled_reason, theme_palette());
    // The tooltip wrapper takes the button's place in the parent row, so it needs no_shrink of its
    // own.
    return vyx::with_tooltip(std::move(button), std::move(hint), vyx::Styles().no_shrink());
  }
  // A disabled button runs nothing and is left out of the focus order.
  button.on_press(on_click);
  if (default_button) {
    // Enter is bound for the default button only; a plain button answers to space alone.
    return key_focus::make_focusable(std::move(button), std::move(label), std::move(on_click), {"space", "enter"},
                                     key_focus::never_captures(), key_focus::FocusVariant::Default);
  }
  return key_focus::make_focusable(std::move(button), std::move(label), std::move(on_click), {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);
}

vyx::Element action_button(ButtonSpec spec, vyx::Sender<UiAction> sender, bool default_button) {
  bool enabled = spec.action.has_value();
  std::function<void()> click;
  if (enabled) {
    struct ClickState {
      UiAction action;
      vyx::Sender<UiAction> sender;
    };
    // std::function needs a copyable callable, and labeled_button copies it again. Sharing one
    // const state keeps a single stored action, from which each click posts a fresh copy.
    auto state = std::make_shared<const ClickState>(ClickState{std::move(*spec.action), std::move(sender)});
    click = [state] { post_ui_action(state->sender, state->action); };
  }
  // Without an action the callback is empty, which is fine because labeled_button returns before
  // using it.
  return labeled_button(std::move(spec.label), std::move(spec.icon), spec.colour, spec.size, enabled,
                        std::move(spec.disabled_reason), std::move(click), default_button, spec.reason_hint);
}

}  // namespace corvanta::app::view
