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

// `target` inside a container styled `wrapper`, with `content` shown beside
// it while the pointer is over the container; `content` brings its own look.
// Empty content (`empty()`) shows no bubble: a hint can come and go while
// its target stays mounted.
Element with_tooltip(Element target, Element content, Styles wrapper);

// Where the bubbles of the tooltips inside `content` show: over everything
// in the area, letting the pointer through, always wholly inside the area.
// A tooltip outside any area hangs its bubble under its target, where an
// ancestor that clips may cut it.
Element tooltip_area(Element content, Styles styles = {});

// The top-left corner of a bubble of size `bubble` beside `target`, both in
// `bounds`' coordinates: under the target with left edges aligned, above it
// when there is no room below, moved sideways to stay inside. A bubble larger
// than the bounds keeps to their top-left corner.
struct TooltipSpot {
  float x = 0;
  float y = 0;
  friend bool operator==(const TooltipSpot&, const TooltipSpot&) = default;
};
TooltipSpot place_tooltip(Rect target, Rect bubble, Rect bounds);

// Where a select's list of size `list` opens for its trigger `target`: as a
// tooltip does, except that a list too wide to start where the trigger
// starts ends where it ends, and moves further only to stay inside.
TooltipSpot place_select_list(Rect target, Rect list, Rect bounds);

}  // namespace vyx
