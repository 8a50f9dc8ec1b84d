#pragma once
// What the X server shows of a widget, read back from the screen: the test
// display has no compositor, so the root window holds exactly what a user
// would see there.

#include <gtk/gtk.h>

#include <optional>

#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer::testing {

// The widget's area of the screen as RGBA; nothing when the widget is not
// shown on an X11 display.
std::optional<vyx::host::testing::Pixels> grab_widget_from_screen(GtkWidget* widget);

}  // namespace corvanta::viewer::testing
