/*
 * Keeps one capture state per thread behind a borrow cell, which CaptureScope switches to
 * Capturing with a referenced target and back to Idle.
 */
#include "host/decor/capture_state.hpp"

namespace vyx::host {

corvanta::BorrowCell<CaptureState>& capture_state() {
  static thread_local corvanta::BorrowCell<CaptureState> state{"capture state"};
  return state;
}

CaptureMode capture_mode() { return capture_state().borrow()->mode; }

CaptureScope::CaptureScope(GtkWidget* target) {
  auto state = capture_state().borrow_mut();
  state->target.reset(target ? GTK_WIDGET(g_object_ref(target)) : nullptr);
  state->mode = CaptureMode::Capturing;
}

CaptureScope::~CaptureScope() {
  // Outlives the inner block, so the widget reference is released after the borrow ends; a last
  // unref can run teardown code.
  corvanta::glib::ObjectPtr<GtkWidget> dropped;
  {
    auto state = capture_state().borrow_mut();
    dropped = std::move(state->target);
    state->mode = CaptureMode::Idle;
  }
}

}  // namespace vyx::host
