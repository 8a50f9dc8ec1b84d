#pragma once
// Two small toplevel utilities: giving the desktop its keyboard shortcuts
// back on a widget's toplevel, and an event's position in a widget's own
// coordinates. GTK main thread only.

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace corvanta::app::native {

// Restores the system shortcuts of the toplevel showing `widget`; nothing
// when it is not in a window or its surface is not a toplevel.
void widget_native_window(GtkWidget* widget);

// The event's position in the widget's coordinates; none without a
// position, a native ancestor or a common ancestor.
std::optional<std::pair<double, double>> widget_point_in_native(GtkWidget* widget, GdkEvent* event);

}  // namespace corvanta::app::native
