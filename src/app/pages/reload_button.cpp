/*
 * Builds the settings page's Reload button and wires a pointer press and the Space key to one
 * shared click function. A click first clears the page's local edit state through the two signals
 * in ReloadResets, then posts the stored action to the workflow. Without an action the button is
 * only drawn, dimmed.
 */
#include "src/app/pages/reload_button.hpp"

#include <memory>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"

namespace corvanta::app::pages {

vyx::Element reload_button(std::optional<workflow::UiAction> action, vyx::Sender<workflow::UiAction> sender,
                           const view::Palette& palette, ReloadResets resets) {
  const bool enabled = action.has_value();
  vyx::Element button = vyx::row(vyx::Styles()
                                     .items_center()
                                     .justify_center()
                                     .no_shrink()
                                     .min_height(26)
                                     .padding_horizontal(9)
                                     .corner_radius(7)
                                     .background(palette.teal.scaled_alpha(0.14f))
                                     .border(1, palette.teal.scaled_alpha(0.32f))
                                     .focused(vyx::Decoration().border(palette.teal))
                                     .disabled(vyx::Decoration().alpha(0.45f)))
                            .role("button")
                            .label(kReloadSettingsLabel)
                            .disabled(!enabled)
                            .child(vyx::text("Reload", vyx::Styles()
                                                           .font_family(view::kFontStack)
                                                           .font_size(12)
                                                           .font_weight(600)
                                                           .color(palette.teal)));
  // Returns before the action is dereferenced below, and leaves the button with neither a press
  // handler nor a keyboard focus stop.
  if (!enabled) return button;
  struct ReloadClick {
    workflow::UiAction action;
    vyx::Sender<workflow::UiAction> sender;
    ReloadResets resets;
  };
  // The click function is copied for its two users; the shared state lets both copies use one
  // action and sender.
  auto state = std::make_shared<const ReloadClick>(ReloadClick{std::move(*action), std::move(sender), resets});
  // The rows let go of their edits before the reread can answer.
  std::function<void()> click = [state] {
    state->resets.validation_messages.set(ValidationMessages{});
    // The value itself has no meaning; rows react to its having changed, so each click must move
    // it.
    state->resets.edit_generation.update([](uint64_t& generation) { ++generation; });
    view::post_ui_action(state->sender, state->action);
  };
  // Passes a copy, because the original is moved into the key handler next.
  button.on_press(click);
  return key_focus::make_focusable(std::move(button), "Reload settings", std::move(click), {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);
}

}  // namespace corvanta::app::pages
