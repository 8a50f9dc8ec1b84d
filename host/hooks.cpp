/*
 * Supplies the painting a view falls back on, which draws its children in sibling order, and a
 * variant that first notes node ids; view_hooks chooses between a view's own hooks and the
 * fallback.
 */
#include "host/hooks.hpp"

#include <gtk/gtk.h>

#include "host/view/vyx_view.hpp"

namespace vyx::host {


void PlainHooks::paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) {
  GtkWidget* widget = GTK_WIDGET(view);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    gtk_widget_snapshot_child(widget, child, snapshot);
  }
}

void RecordingHooks::paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) {
  // Noted before the children are drawn, so a parent's id precedes those its children add.
  painted.push_back(view_state(view)->node_id);
  PlainHooks::paint_view_decoration(view, snapshot);
}

void RecordingHooks::invalidate_backdrops(VyxView* view) { backdrops_invalidated.push_back(view_state(view)->node_id); }

Hooks& view_hooks(VyxView* view) {
  // Stateless, so one shared instance serves every bare view.
  static PlainHooks children_only;
  Hooks* hooks = view_hooks_of(view);
  return hooks ? *hooks : children_only;
}

}  // namespace vyx::host
