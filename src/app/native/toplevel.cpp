/*
 * Two helpers without state that climb from a widget to its GtkNative and work with the surface
 * there, giving up quietly when a link in that chain is missing.
 */
#include "src/app/native/toplevel.hpp"

namespace corvanta::app::native {

void widget_native_window(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return;
  GdkSurface* surface = gtk_native_get_surface(native);
  if (surface && GDK_IS_TOPLEVEL(surface)) gdk_toplevel_restore_system_shortcuts(GDK_TOPLEVEL(surface));
}

// A surface position of (30, 40) with a transform of (14, 12) gives the native point (16, 28),
// which is then mapped down into the widget.
std::optional<std::pair<double, double>> widget_point_in_native(GtkWidget* widget, GdkEvent* event) {
  double x = 0;
  double y = 0;
  if (!gdk_event_get_position(event, &x, &y)) return std::nullopt;
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return std::nullopt;
  double tx = 0;
  double ty = 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  // The surface's position less the native's own offset (its shadow and
  // frame) is the position in the native's coordinates.
  graphene_point_t in_native = GRAPHENE_POINT_INIT(static_cast<float>(x - tx), static_cast<float>(y - ty));
  graphene_point_t in_widget;
  if (!gtk_widget_compute_point(GTK_WIDGET(native), widget, &in_native, &in_widget)) return std::nullopt;
  return std::make_pair(static_cast<double>(in_widget.x), static_cast<double>(in_widget.y));
}

}  // namespace corvanta::app::native
