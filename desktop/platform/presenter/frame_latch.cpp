/*
 * Parks one action under a mutex while armed; the first release disarms, takes it out and runs it
 * unlocked.
 */
#include "desktop/platform/presenter/frame_latch.hpp"

#include <utility>

namespace corvanta::viewer {

void FrameLatch::run_or_defer(std::function<void()> action) {
  auto boxed = std::make_shared<const std::function<void()>>(std::move(action));
  Action dropped;  // freed after the lock: its captures may be heavy
  {
    std::lock_guard lock(parked_->mutex);
    // Checked under the lock: release() disarms before locking, so an action parked here is still
    // there to collect.
    if (armed_->load(std::memory_order_acquire)) {
      dropped = std::exchange(parked_->action, std::move(boxed));
      return;
    }
  }
  if (*boxed) (*boxed)();
}

void FrameLatch::release() {
  if (!armed_->exchange(false, std::memory_order_acq_rel)) return;
  Action action;
  {
    std::lock_guard lock(parked_->mutex);
    action = std::exchange(parked_->action, nullptr);
  }
  if (action && *action) (*action)();
}

}  // namespace corvanta::viewer
