#pragma once
// The select: a trigger that opens a list of options in a layer under it.
// The caller holds the value: choosing an option calls `on_change` with the
// option's value, and the trigger shows whatever value the next render gives.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vyx/element/element.hpp"
#include "vyx/reactive/signal.hpp"
#include "vyx/style/style.hpp"

namespace vyx {

struct SelectOption {
  std::string value;
  std::string label;
  bool disabled = false;  // shown, but it cannot be chosen
  friend bool operator==(const SelectOption&, const SelectOption&) = default;
};

// Draws an option of the open list; `current` is true for the option whose
// value is the select's value. The row around it takes presses and carries
// the option class.
using SelectRowRenderer = std::function<Element(const SelectOption& option, bool current)>;

struct SelectProps {
  std::vector<SelectOption> options;
  std::optional<std::string> value;  // none: no option is current
  // Called with the chosen option's value (also when it is the current one).
  std::function<void(const std::string& value)> on_change;
  // What the closed select shows; the stock field with the current label
  // when absent. The select makes it pressable and reads it out as a combo
  // box labelled with the current option.
  std::optional<Element> trigger;
  // What a screen reader names the select by (a row's label); the current
  // option is then read as its value. Without it the current option names it.
  std::optional<std::string> accessible_label;
  SelectRowRenderer render_option;  // the label when empty
  // Utility classes of each option row (see style_classes.hpp), e.g.
  // "rounded-md focus:bg-black/8 dark:focus:bg-white/8 disabled:opacity-50":
  // the focus state is the row the keys or the pointer are on. The stock
  // rows' look when empty; a class that cannot be read is reported in the
  // fault log and leaves the rows plain.
  std::string option_class;
  // The list's look (padding, corners, background, border, width); where it
  // opens is the select's: under the trigger, or above it where there is no
  // room below, moved sideways so that the window never cuts it.
  std::optional<Styles> list_style;
  // Mirrors the list's open state; the caller may also open or close it.
  std::optional<Signal<bool>> open;
  bool disabled = false;
  std::optional<float> width;  // a fixed width that does not shrink
  ElementRef trigger_ref;
};

// While the list is open, Up and Down move over the enabled options, Enter
// chooses the one they are on, Escape, back or a press beside the list
// closes it without a choice.
Element select(SelectProps props);

// Options by label, the selection by index.
Element select(std::vector<std::string> options, Signal<std::size_t> selected,
               std::optional<Signal<bool>> open = std::nullopt, bool disabled = false);

}  // namespace vyx
