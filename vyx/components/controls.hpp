#pragma once
// The stock controls: button, checkbox, switch, text field, scroll area.
// Each returns an element; state lives in the signals the caller passes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vyx/components/control_theme.hpp"
#include "vyx/element/element.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {

struct ButtonProps {
  std::string label;
  std::function<void()> on_press;
  bool disabled = false;
  // Read out with the label while the button is disabled.
  std::optional<std::string> disabled_reason;
  std::optional<ThemedColor> colour;  // the theme's accent when absent
  float min_height = 26;
  float padding_horizontal = 9;
  float font_size = 12;
  std::optional<Element> icon;  // shown before the label
  ElementRef ref;
};

// A pressable box: tinted background, a border that darkens on hover, dimmed
// while disabled (a disabled button takes no presses).
Element button(ButtonProps props);

// A box with a check mark and a label; a press flips `checked`.
Element checkbox(Signal<bool> checked, std::string label, bool disabled = false);

// A track with a sliding thumb and a label; a press flips `on`.
Element toggle_switch(Signal<bool> on, std::string label, bool disabled = false);

struct TextFieldOptions {
  std::string placeholder;
  std::function<void(const std::string&)> on_submit;
  std::function<void()> on_focus;
  std::function<void()> on_blur;
  ElementRef ref;
  float width = 0;  // 0: as the layout gives
  bool secure = false;
  bool multiline = false;
  std::optional<uint32_t> max_length;
};

// A text input bound to `value`: edits write the signal, and a changed signal
// changes the input's text (also right after the user typed).
Element text_field(Signal<std::string> value, TextFieldOptions options = {});

// A vertically (or horizontally) scrolling container of `content`.
Element scroll_area(std::vector<Element> content, ElementRef ref = {}, bool horizontal = false,
                    Styles styles = {});

}  // namespace vyx
