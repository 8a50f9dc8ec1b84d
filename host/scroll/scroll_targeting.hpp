#pragma once
// Around the scroll containers: which container a wheel or touchpad gesture
// moves, revealing the widget that takes keyboard focus, and sticky children
// pinned at their container's leading edge within their range.

#include <cstdint>
#include <memory>
#include <vector>

#include "host/view/view_registry.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vyx::host {

class Surface;

// The view and each view parent up the chain, innermost first.
std::vector<ViewPtr> widget_ancestors(VyxView* view);

// The widget itself when it is a view, else its nearest view ancestor.
VyxView* nearest_view(GtkWidget* widget);

// The container that a delta (dx, dy) at root point (x, y) scrolls; none when
// no container can move that way, or when a native GTK scroller (or a web
// view) under the pointer scrolls by itself.
ViewPtr scroll_target_at(Surface& surface, float x, float y, float dx, float dy);

// Scrolls the enclosing containers, with short animations, so that the
// widget shows with a margin.
void scroll_into_view(Surface& surface, GtkWidget* widget);

// Connects the root's realization to `hook_window_focus`: the window it is
// realized in gets the scroll key handler and reveals its focus widget.
void watch_root_window(const std::shared_ptr<Surface>& surface);

// Pins a container's sticky children at the current offset.
void update_sticky_children(Surface& surface, VyxView* container);
// After a layout pass: every container the layout tree lists as sticky.
void update_scroll_containers(Surface& surface);

}  // namespace vyx::host
