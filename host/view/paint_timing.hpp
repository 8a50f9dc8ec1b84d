#pragma once
// Paint-time accounting of the GTK thread for frame timing: the time spent
// snapshotting the views of the current frame, and in drawing canvases.

#include <chrono>

namespace vyx::host {

struct PaintTiming {
  bool on = false;  // set once a surface records frame timing; never cleared
  std::chrono::nanoseconds paint{0};
  std::chrono::nanoseconds canvas{0};
};

// The calling thread's accumulators.
PaintTiming& paint_timing();

}  // namespace vyx::host
