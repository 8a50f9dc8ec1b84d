#pragma once
// What the X server shows of a widget, read back from the screen: the test
// display has no compositor, so the root window holds exactly what a user
// would see there. The X server itself composes windows whose visual differs
// from the root's (GTK's are 32-bit) onto the root; one read of the root's
// area is what the screen holds, while a screenshot tool that pieces the
// picture together window by window (xwd) can miss a popup over its window.

#include <gtk/gtk.h>

#include <optional>

#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer::testing {

// The widget's area of the screen as RGBA; nothing when the widget is not
// shown on an X11 display.
std::optional<vyx::host::testing::Pixels> grab_widget_from_screen(GtkWidget* widget);

// The same area of the screen as the X window of `surface` holds it: only
// what was drawn into that window (the server keeps a 32-bit window's
// drawing apart and composes it onto the screen). Nothing when the area is
// not wholly inside that window.
std::optional<vyx::host::testing::Pixels> grab_widget_from_surface(GtkWidget* widget, GdkSurface* surface);

// The widget's native surface's place and size on the screen, and the
// screen's size; nothing off X11.
struct ScreenPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int screen_width = 0;
  int screen_height = 0;
};
std::optional<ScreenPlace> native_place_on_screen(GtkWidget* widget);

}  // namespace corvanta::viewer::testing
