#pragma once
// Which view receives input at a point, which cursor a view shows, and the
// outermost ancestor that allows text selection. Hit testing follows the
// framework's styles (hidden views, pointer-events modes, slop, clipping,
// descendant bounds) rather than GTK's picking.

#include "host/view/view_registry.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vyx::host {

struct HitResult {
  ViewPtr view;
  // The native GTK widget that GTK's picking found inside `view`, if any.
  corvanta::glib::ObjectPtr<GtkWidget> widget;
};

// The view under (x, y), given in `view`'s coordinates: callers with root
// coordinates pass the root view. No view when nothing accepts the point.
HitResult hit_test(VyxView* view, float x, float y);

// GTK's cursor name of a cursor mode (1 to 18), else null.
const char* cursor_name(uint8_t mode);

// Sets the view's cursor from its cursor mode and text; `clickable` says
// whether the view reacts to presses. An unchanged cursor leaves the widget
// alone.
void set_view_cursor(VyxView* view, bool clickable);

// Of the view and its view ancestors, the farthest up whose props allow
// text selection.
VyxView* outermost_flagged_ancestor(VyxView* view);

}  // namespace vyx::host
