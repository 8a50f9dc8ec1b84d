#pragma once
// Controls that open something over the page: a select whose option list is
// a navigation layer, and a tooltip shown while the pointer is over its
// target.

#include <cstddef>
#include <string>
#include <vector>

#include "vyx/components/control_theme.hpp"
#include "vyx/element/element.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {

// A trigger showing the selected option; a press opens the list, a press on
// an option selects it and closes the list, and back or Escape closes it
// without a change. `open`, when given, mirrors the list's open state.
Element select(std::vector<std::string> options, Signal<std::size_t> selected,
               std::optional<Signal<bool>> open = std::nullopt, bool disabled = false);

// `target` with `text` in a bubble under it while the pointer is over it.
Element with_tooltip(Element target, std::string text);

// `target` inside a container styled `wrapper`, with `content` shown under it
// while the pointer is over the container; `content` brings its own look.
Element with_tooltip(Element target, Element content, Styles wrapper);

}  // namespace vyx
