#pragma once
// A one-shot latch that defers an action until it is released: the viewer
// window parks the clearing of its old picture here until the new picture's
// first frame is up, so the window never flashes empty in between.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace corvanta::viewer {

class FrameLatch {
 public:
  using Action = std::shared_ptr<const std::function<void()>>;

  // Armed: parks the action (dropping one parked before, unrun); released:
  // runs it at once.
  void run_or_defer(std::function<void()> action);
  // Disarms once; runs the parked action, if any, with no lock held.
  void release();

  bool armed() const { return armed_->load(std::memory_order_acquire); }

 private:
  struct Parked {
    std::mutex mutex;
    Action action;
  };
  std::shared_ptr<std::atomic<bool>> armed_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Parked> parked_ = std::make_shared<Parked>();
};

inline void release_frame_latch(FrameLatch& latch) { latch.release(); }

}  // namespace corvanta::viewer
