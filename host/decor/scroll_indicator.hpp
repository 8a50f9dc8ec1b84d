#pragma once
// Where a scroll container's indicator is drawn, in the container's own
// coordinates.

#include <gtk/gtk.h>

#include <optional>

#include "host/scroll/scroll_state.hpp"
#include "vyx/protocol/scroll_model.hpp"

namespace vyx::host {

// The thumb along the container's axis for a viewport of width x height;
// none when the indicator is off, scrolling is off or nothing scrolls.
std::optional<vyx::ScrollThumb> scroll_indicator_thumb(const ScrollState& s, float width, float height);
// The thumb's bar: against the right edge of a vertical container, the
// bottom edge of a horizontal one.
std::optional<graphene_rect_t> scroll_indicator_rect(const ScrollState& s, float width, float height);

}  // namespace vyx::host
