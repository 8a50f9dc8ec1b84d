/*
 * Reads and changes the GTK widget tree around layout: scale, focus, child order, and the
 * transform and size a child is allocated with.
 */
#include "host/gtk/widget_tree.hpp"

#include <gtk/gtk.h>

#include <climits>
#include <cmath>

#include "host/gtk/gtk_compat.hpp"

namespace vyx::host {

float widget_scale(GtkWidget* widget) {
  if (GtkNative* native = gtk_widget_get_native(widget)) {
    if (GdkSurface* surface = gtk_native_get_surface(native)) return static_cast<float>(compat::surface_scale(surface));
  }
  return static_cast<float>(gtk_widget_get_scale_factor(widget));
}

void release_focus_within(GtkWidget* view) {
  GtkRoot* root = gtk_widget_get_root(view);
  if (!root) return;
  GtkWidget* focus = gtk_root_get_focus(root);
  if (focus && (focus == view || gtk_widget_is_ancestor(focus, view))) gtk_root_set_focus(root, nullptr);
}

void reorder_children(GtkWidget* parent, std::span<GtkWidget* const> ordered) {
  GtkWidget* child = gtk_widget_get_last_child(parent);
  bool in_place = true;
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    // A parent with too few children gives null here and fails the comparison, so the walk stops
    // before asking null for a sibling.
    if (child != *it) {
      in_place = false;
      break;
    }
    child = gtk_widget_get_prev_sibling(child);
  }
  if (in_place) return;
  // Inserting before null appends, so taking them in turn leaves them last and in order, behind
  // children not listed.
  for (GtkWidget* w : ordered) gtk_widget_insert_before(w, parent, nullptr);
}

TransformPtr child_transform(const GskTransform* view_transform, float x, float y, float scale) {
  float sx;
  float sy;
  if (scale > 0) {
    // For x = 10.3 at scale 2, 20.6 rounds to 21 device pixels, which is 10.5.
    sx = std::round(x * scale) / scale;
    sy = std::round(y * scale) / scale;
  } else {
    sx = std::round(x);
    sy = std::round(y);
  }
  graphene_point_t offset = GRAPHENE_POINT_INIT(sx, sy);
  GskTransform* t = gsk_transform_translate(nullptr, &offset);
  // This consumes t but not view_transform, which stays the caller's.
  if (view_transform) t = gsk_transform_transform(t, const_cast<GskTransform*>(view_transform));
  if (gsk_transform_get_category(t) == GSK_TRANSFORM_CATEGORY_2D_TRANSLATE) {
    float dx = 0;
    float dy = 0;
    gsk_transform_to_translate(t, &dx, &dy);
    if (dx == std::trunc(dx) && dy != std::trunc(dy)) {
      graphene_point_t nudge = GRAPHENE_POINT_INIT(1.0f / 256.0f, 0);
      t = gsk_transform_translate(t, &nudge);
    }
  }
  return TransformPtr(t);
}

int allocation_length(float length) {
  if (std::isnan(length) || length <= 0) return 0;
  double up = std::ceil(static_cast<double>(length));
  // Checked before the cast, as converting a double outside int's range is undefined.
  if (up >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(up);
}

}  // namespace vyx::host
