#pragma once
// How a viewer window is sized: 75 % of its screen at first, then the
// remote desktop's shape once the video's size is known. The arithmetic is
// kept apart from GTK so it can be checked on its own.

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace corvanta::app::native {

using ViewerExtent = std::pair<int, int>;  // width, height in logical pixels

// Halves away from zero, clamped to int; not-a-number is 0.
int viewer_round(double value);

// The monitor of the window's surface, else the display's first monitor.
std::optional<ViewerExtent> monitor_size_for(GtkWindow* window);

// The default size a new window opens at, `bar` being the bar's height.
ViewerExtent initial_viewer_size(std::optional<ViewerExtent> monitor, int bar);

struct ViewerFit {
  ViewerExtent size_request;
  ViewerExtent default_size;
};

// One fit to a video of `video` (both above 0): `current` is the window's
// size, `monitor` the screen (the current size when unknown), `first` whether
// this is the window's first fit.
ViewerFit fit_viewer_size(ViewerExtent video, ViewerExtent current, int bar, ViewerExtent monitor, bool first);

}  // namespace corvanta::app::native
