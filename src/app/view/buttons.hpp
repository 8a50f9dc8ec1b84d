#pragma once
// The application's button, and the button that posts a fixed action to the
// window shell.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "src/app/workflow/ui_action.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::view {

using workflow::UiAction;

enum class ButtonSize : uint8_t { Mini = 0, Small = 1, Medium = 2, Large = 3 };

struct ButtonMeasures {
  float min_height;
  float label_size;
  float icon_size;
  float padding_horizontal;
};
ButtonMeasures button_measures(ButtonSize size);

struct ButtonSpec {
  std::optional<UiAction> action;  // none: the button is disabled
  std::string label;
  std::optional<std::string> icon;
  vyx::ThemedColor colour;
  std::optional<std::string> disabled_reason;
  ButtonSize size = ButtonSize::Medium;
  // Whether a disabled reason also shows as the button's hover hint; false
  // where the caller hangs its own hint, or none, on the button.
  bool reason_hint = true;
};

// Posts without waiting; a closed channel drops the action.
void post_ui_action(const vyx::Sender<UiAction>& sender, UiAction action);

// The accessible label: "Label. Reason" for a disabled button with a reason,
// else the label.
std::string button_accessible_label(const std::string& label, bool enabled,
                                    const std::optional<std::string>& disabled_reason);

// An enabled button is focusable under its label: a default button takes the
// focus when created and keeps Tab among the modal items while it lives. A
// disabled button with a reason shows the reason while the pointer is over
// it (with `reason_hint`), in a bubble with the id "help:<reason>".
vyx::Element labeled_button(std::string label, std::optional<std::string> icon, vyx::ThemedColor colour,
                            ButtonSize size, bool enabled, std::optional<std::string> disabled_reason,
                            std::function<void()> on_click, bool default_button, bool reason_hint = true);

vyx::Element action_button(ButtonSpec spec, vyx::Sender<UiAction> sender, bool default_button);

}  // namespace corvanta::app::view
