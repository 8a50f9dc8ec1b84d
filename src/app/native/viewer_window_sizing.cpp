/*
 * Turns monitor, bar and video sizes into window sizes. Window heights include the bar, so
 * fit_viewer_size takes it off before working with the video's aspect and adds it back at the end.
 * The aspect arithmetic runs in double, and viewer_round turns the results into ints.
 */
#include "src/app/native/viewer_window_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvanta::app::native {

int viewer_round(double value) {
  // Not-a-number and both clamps are dealt with before the cast, because converting a double
  // outside int's range is undefined.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(rounded);
}

std::optional<ViewerExtent> monitor_size_for(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
  if (surface) monitor = gdk_display_get_monitor_at_surface(display, surface);
  GObject* first = nullptr;
  if (!monitor) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (monitors && g_list_model_get_n_items(monitors) > 0) {
      // g_list_model_get_item hands over a reference, released below once the geometry is copied;
      // a monitor found by surface is borrowed and must not be released.
      first = static_cast<GObject*>(g_list_model_get_item(monitors, 0));
      monitor = GDK_MONITOR(first);
    }
  }
  std::optional<ViewerExtent> size;
  if (monitor) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    size = ViewerExtent{geometry.width, geometry.height};
  }
  if (first) g_object_unref(first);
  return size;
}

ViewerExtent initial_viewer_size(std::optional<ViewerExtent> monitor, int bar) {
  int width = 1280;
  int height = 800;
  if (monitor && monitor->first > 0 && monitor->second > 0) {
    width = viewer_round(0.75 * monitor->first);
    height = viewer_round(0.75 * monitor->second);
  }
  return {width, height + bar};
}

ViewerFit fit_viewer_size(ViewerExtent video, ViewerExtent current, int bar, ViewerExtent monitor, bool first) {
  const double aspect = static_cast<double>(video.first) / static_cast<double>(video.second);
  // Asks for at least 320 px of picture height and 520 px of width: 16:9 gives 569 by 320, while
  // 9:16 would be 180 wide and is raised to 520 by 924.
  const double min_width = std::max(320.0 * aspect, 520.0);
  ViewerFit fit;
  fit.size_request = {viewer_round(min_width), viewer_round(min_width / aspect) + bar};
  const auto [screen_w, screen_h] = monitor;
  const int available_h = screen_h - bar;
  double width = 0;
  double height = 0;
  if (first) {
    double box_w = 1280;
    double box_h = 800;
    if (screen_w > 0 && available_h > 0) {
      box_w = viewer_round(0.75 * screen_w);
      box_h = viewer_round(0.75 * available_h);
    }
    if (box_w / aspect > box_h) {
      width = aspect * box_h;
      height = box_h;
    } else {
      width = box_w;
      height = box_w / aspect;
    }
  } else {
    const int current_w = current.first;
    const int current_h = current.second - bar;
    if (current_w <= 0 || current_h <= 0) {
      fit.default_size = {current_w, current_h + bar};
      return fit;
    }
    width = current_w;
    height = current_w / aspect;
    // Height is capped before width; the width cap only shrinks the picture further, so the height
    // limit still holds after it.
    if (available_h > 0 && height > available_h) {
      width = aspect * available_h;
      height = available_h;
    }
    if (screen_w > 0 && width > screen_w) {
      width = screen_w;
      height = screen_w / aspect;
    }
  }
  fit.default_size = {viewer_round(width), viewer_round(height) + bar};
  return fit;
}

}  // namespace corvanta::app::native
