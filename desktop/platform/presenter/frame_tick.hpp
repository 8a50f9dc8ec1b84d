#pragma once
// The per-frame work of the viewer: pump the sessions' events, present at
// most one frame per host, then drain the revocations the presentation may
// have left. Driven by the viewer widget's frame clock, and by the frame task
// that the media worker wakes only while no picture is mapped: frames are
// presented once per frame the screen shows, and no more often than half of
// the GTK thread's time allows when drawing them is slow (GL drawn in
// software): the media worker keeps the newest frame, the rest are dropped.

#include <cstdint>
#include <functional>
#include <memory>

#include "desktop/platform/presenter/frame_presenter.hpp"
#include "common/cell/borrow_cell.hpp"

typedef struct _GtkWidget GtkWidget;

namespace corvanta::viewer {

// The viewer's drawing, weighed against the GTK thread's time: a frame costs
// what passed from the tick that presented it to the end of its clock's
// paint, and counts twice that against the clock. A frame is presented while
// the count is at most one frame's cost ahead of now, so the viewer's drawing
// keeps about half of the GTK thread when it is slow (GL drawn in software),
// the frame rate falls smoothly with the cost rather than in whole ticks,
// and the other windows' work waits at most one of its frames.
struct DrawingBudget {
  // A cost counts at most this much (µs): a paint long after its tick (a
  // window hidden meanwhile) must not hold the picture back for as long.
  static constexpr int64_t kLongestCost = 200'000;

  int64_t presented_at = 0;  // monotonic µs of the presenting tick, until its paint ends
  int64_t spent_until = 0;   // monotonic µs up to which the drawing so far, counted twice, reaches
  int64_t last_cost = 0;     // µs the last frame drawn cost

  // Whether a tick at `now` may present a frame.
  bool allows(int64_t now) const { return now + last_cost >= spent_until; }
  // A tick at `now` presented a frame.
  void presented(int64_t now) { presented_at = now; }
  // A paint of the picture's clock ended at `now`.
  void drawn(int64_t now);
};

// What one tick borrows; neither cell may be borrowed when a tick runs.
struct FrameTickEngine {
  BorrowCell<FramePresenter*> presenter{"frame presenter"};
  BorrowCell<ViewerOwner*> owner{"viewer owner"};
  // The engine's step before presenting; empty: the owner's pump alone.
  std::function<void()> advance;
  DrawingBudget drawing;
};

// Pumps, presents (unless `present` is false) and drains; answers the number
// of frames committed.
size_t viewer_frame_tick(FrameTickEngine& engine, bool present = true);

struct FrameTickHandle {
  std::shared_ptr<void> widget;  // a weak reference to the widget
  unsigned callback_id = 0;
};

// Ticks while the engine lives; the callback removes itself once it is gone.
FrameTickHandle install_frame_tick(GtkWidget* widget, std::weak_ptr<FrameTickEngine> engine);

}  // namespace corvanta::viewer
