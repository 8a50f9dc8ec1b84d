#pragma once
// Controls that open something over the page: the select (select.hpp),
// whose option list is a navigation layer, and a tooltip shown while the
// pointer is over its target.

#include <cstddef>
#include <string>
#include <vector>

#include "vyx/components/control_theme.hpp"
#include "vyx/components/select.hpp"
#include "vyx/element/element.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {

// `target` with `text` in a bubble under it while the pointer is over it.
Element with_tooltip(Element target, std::string text);

// `target` inside a container styled `wrapper`, with `content` shown under it
// while the pointer is over the container; `content` brings its own look.
Element with_tooltip(Element target, Element content, Styles wrapper);

}  // namespace vyx
