#pragma once
// A completion that a timer finishes: the sharing page holds its views out
// of the entrance transition until the transition's time has passed.

#include <coroutine>
#include <memory>
#include <optional>

#include "vyx/engine/one_shot_timer.hpp"
#include "vyx/engine/task.hpp"

namespace corvanta::app::invite_view {

// Completed once; a task may wait for it.
class CompletionCell {
 public:
  bool complete() const { return complete_; }
  // Marks it complete and wakes the task that waits, if one does.
  void finish();

  struct Awaiter {
    CompletionCell& cell;
    bool await_ready() const { return cell.complete_; }
    void await_suspend(std::coroutine_handle<>) { cell.waiter_ = vyx::current_waker(); }
    void await_resume() const {}
  };
  Awaiter wait() { return Awaiter{*this}; }

 private:
  bool complete_ = false;
  std::optional<vyx::Waker> waiter_;
};

// Finishes `cell` once `timer` has fired. Spawned on the engine's executor;
// dropped with its owner before that, it leaves the cell as it was.
vyx::Task deferred_callback(vyx::OneShotTimer timer, std::shared_ptr<CompletionCell> cell);

}  // namespace corvanta::app::invite_view
