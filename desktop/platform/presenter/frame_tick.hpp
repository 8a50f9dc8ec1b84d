#pragma once
// The per-frame work of the viewer: pump the sessions' events, present at
// most one frame per host, then drain the revocations the presentation may
// have left. Driven by the viewer widget's frame clock, and by the frame task
// that the media worker wakes only while no picture is mapped: frames are
// presented once per frame the screen shows.

#include <functional>
#include <memory>

#include "desktop/platform/presenter/frame_presenter.hpp"
#include "common/cell/borrow_cell.hpp"

typedef struct _GtkWidget GtkWidget;

namespace corvanta::viewer {

// What one tick borrows; neither cell may be borrowed when a tick runs.
struct FrameTickEngine {
  BorrowCell<FramePresenter*> presenter{"frame presenter"};
  BorrowCell<ViewerOwner*> owner{"viewer owner"};
  // The engine's step before presenting; empty: the owner's pump alone.
  std::function<void()> advance;
};

// Answers the number of frames committed.
size_t viewer_frame_tick(FrameTickEngine& engine);

struct FrameTickHandle {
  std::shared_ptr<void> widget;  // a weak reference to the widget
  unsigned callback_id = 0;
};

// Ticks while the engine lives; the callback removes itself once it is gone.
FrameTickHandle install_frame_tick(GtkWidget* widget, std::weak_ptr<FrameTickEngine> engine);

}  // namespace corvanta::viewer
