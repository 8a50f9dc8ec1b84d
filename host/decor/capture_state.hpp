#pragma once
// Where a rendering of a view tree into a texture stops. A capture paints the
// tree up to (not including) its target widget and nothing after it; normal
// painting runs in mode Idle.

#include <gtk/gtk.h>

#include "common/glib/glib_ptr.hpp"
#include "common/cell/borrow_cell.hpp"

namespace vyx::host {

enum class CaptureMode : uint8_t { Capturing, TargetReached, Idle };

struct CaptureState {
  corvanta::glib::ObjectPtr<GtkWidget> target;
  CaptureMode mode = CaptureMode::Idle;
};

// The calling thread's capture state.
corvanta::BorrowCell<CaptureState>& capture_state();
CaptureMode capture_mode();

// Runs one capture for its lifetime: target (or none) and Capturing at
// construction, no target and Idle at destruction.
class CaptureScope {
 public:
  explicit CaptureScope(GtkWidget* target);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
};

}  // namespace vyx::host
