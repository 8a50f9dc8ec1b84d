/*
 * Finds the view that takes input at a point and picks the cursor a view shows. The hit test walks
 * down from the given view, topmost child first, converting the point into each child's
 * coordinates, and settles on the view itself only when no child accepts. The cursor choice looks
 * the other way, up through the parent views, for text and selection settings. A view's state is
 * read in a short scope that ends before another view is visited.
 */
#include "host/view/hit_testing.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstring>

#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

// Both flags are the widget's own; hidden ancestors are ruled out by the walk, which never goes
// below a widget that fails here.
bool targetable(GtkWidget* widget) { return gtk_widget_get_visible(widget) && gtk_widget_get_can_target(widget); }

bool clips(const ViewState& s) {
  switch (s.kind) {
    case ViewKind::Image:
    case ViewKind::ScrollContainer:
    case ViewKind::TextInput:
    case ViewKind::NavigationContainer: return true;
    default: return s.style->clip;
  }
}

corvanta::glib::ObjectPtr<GtkWidget> ref_widget(GtkWidget* widget) {
  return corvanta::glib::ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(widget)));
}

// Null also when the parent is a plain GTK widget, so a walk up the views ends there.
VyxView* parent_view(VyxView* view) {
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
  return parent && VYX_IS_VIEW(parent) ? VYX_VIEW(parent) : nullptr;
}

// Null leaves the cursor to be inherited. A set mode wins, then clickable, then text; a selectable
// setting of 2 counts only with a flagged ancestor.
const char* chosen_cursor(VyxView* view, bool clickable) {
  uint8_t mode;
  bool has_text;
  uint8_t setting = 0;
  {
    auto s = view_state(view);
    mode = s->style->cursor;
    has_text = s->text != nullptr;
    if (has_text) setting = s->text->selectable;
  }
  if (mode != 0) return cursor_name(mode);
  if (clickable) return "pointer";
  if (has_text) {
    const bool selectable = setting == 1 || (setting == 2 && outermost_flagged_ancestor(view));
    return selectable ? "text" : nullptr;
  }
  // A plain view inside selectable text shows the arrow, not the text cursor
  // it would inherit from the text.
  VyxView* parent = parent_view(view);
  if (!parent) return nullptr;
  uint8_t parent_selectable;
  {
    auto p = view_state(parent);
    if (p->style->cursor != 0 || !p->text) return nullptr;
    parent_selectable = p->text->selectable;
  }
  if (parent_selectable == 1 || (parent_selectable == 2 && outermost_flagged_ancestor(parent))) return "default";
  return nullptr;
}

}  // namespace

HitResult hit_test(VyxView* view, float x, float y) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (!targetable(widget)) return {};
  bool descend;
  bool in_slop;
  PointerEvents mode;
  {
    auto s = view_state(view);
    mode = s->props->pointer_events;
    if (s->style->hidden || mode == PointerEvents::None) return {};
    const bool clip = clips(*s);
    // The root's size comes from its allocation, never from a frame.
    const bool root = s->node_id == 1;
    const float width = root ? static_cast<float>(gtk_widget_get_width(widget)) : s->frame.width;
    const float height = root ? static_cast<float>(gtk_widget_get_height(widget)) : s->frame.height;
    const EdgeInsets& slop = s->props->hit_slop;
    const bool inside = 0 <= x && x < width && 0 <= y && y < height;
    // The slop widens the box: with a width of 100 and a slop of 10 on the left and right, x
    // counts from -10 up to, but not including, 110.
    in_slop = -slop.left <= x && x < width + slop.right && -slop.top <= y && y < height + slop.bottom;
    // Children may stick out of a view that doesn't clip, so only a clipping view stops the
    // descent at its edges.
    descend = clip ? inside : true;
    if (!root && (s->kind == ViewKind::Plain || s->kind == ViewKind::Text) && !clip && !in_slop) {
      const auto& b = s->descendant_bounds;
      descend = b && b->x <= x && x < b->x + b->width && b->y <= y && y < b->y + b->height;
      // Neither the slop nor the descendants' bounds hold the point, so the whole subtree is
      // skipped; absent bounds count as a miss.
      if (!descend) return {};
    }
  }
  if (descend && mode != PointerEvents::BoxOnly) {
    // GTK draws later siblings on top, so the last child is asked first.
    for (GtkWidget* child = gtk_widget_get_last_child(widget); child; child = gtk_widget_get_prev_sibling(child)) {
      if (!targetable(child)) continue;
      graphene_point_t at;
      const graphene_point_t point = GRAPHENE_POINT_INIT(x, y);
      if (!gtk_widget_compute_point(widget, child, &point, &at)) continue;
      if (VYX_IS_VIEW(child)) {
        HitResult found = hit_test(VYX_VIEW(child), at.x, at.y);
        if (found.view) return found;
      } else if (GtkWidget* picked = gtk_widget_pick(child, at.x, at.y, GTK_PICK_DEFAULT)) {
        return {ref_view(view), ref_widget(picked)};
      }
    }
  }
  // No child took the point. A BoxNone view leaves it to whatever lies behind.
  if (mode != PointerEvents::BoxNone && in_slop) return {ref_view(view), {}};
  return {};
}

const char* cursor_name(uint8_t mode) {
  static constexpr std::array<const char*, 18> kNames = {
      "default", "pointer", "text",      "wait",       "progress",   "help",
      "crosshair", "move",  "grab",      "grabbing",   "not-allowed", "zoom-in",
      "zoom-out", "col-resize", "row-resize", "none",  "nwse-resize", "nesw-resize",
  };
  // Mode 1 gives "default" and 18 gives "nesw-resize"; 0 and 19 give null.
  return mode >= 1 && mode <= kNames.size() ? kNames[mode - 1] : nullptr;
}

void set_view_cursor(VyxView* view, bool clickable) {
  const char* name = chosen_cursor(view, clickable);
  GtkWidget* widget = GTK_WIDGET(view);
  GdkCursor* current = gtk_widget_get_cursor(widget);
  const char* current_name = current ? gdk_cursor_get_name(current) : nullptr;
  if (!name && !current) return;
  if (name && current_name && std::strcmp(name, current_name) == 0) return;
  if (name) {
    gtk_widget_set_cursor_from_name(widget, name);
  } else {
    gtk_widget_set_cursor(widget, nullptr);
  }
}

VyxView* outermost_flagged_ancestor(VyxView* view) {
  VyxView* found = nullptr;
  for (VyxView* v = view; v; v = parent_view(v)) {
    // Overwritten on the way up, so the farthest match remains; the view itself can be it.
    if (view_state(v)->props->allows_text_selection) found = v;
  }
  return found;
}

}  // namespace vyx::host
