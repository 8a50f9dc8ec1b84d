/*
 * Implements an awaitable deadline on top of the engine's timer list. Awaiting polls the timer,
 * which either reports that the deadline has passed or registers the task's waker with the engine;
 * destruction withdraws a registration still held.
 */
#include "vyx/engine/one_shot_timer.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "vyx/engine/engine.hpp"
#include "vyx/engine/task.hpp"

namespace vyx {
namespace {

EngineContext& timer_engine() {
  EngineContext* engine = EngineContext::current();
  if (!engine) {
    std::fprintf(stderr, "vyx: a timer was used on a thread without an engine\n");
    std::abort();
  }
  return *engine;
}

}  // namespace

OneShotTimer::OneShotTimer(std::chrono::milliseconds delay) : deadline_(TimerClock::now() + delay) {}

OneShotTimer::~OneShotTimer() { cancel(); }

// Zeroing the source hands over the registration, so the moved-from timer's destructor cancels
// nothing.
OneShotTimer::OneShotTimer(OneShotTimer&& other) noexcept
    : deadline_(other.deadline_), registered_(std::exchange(other.registered_, 0)) {}

bool OneShotTimer::fired() const { return TimerClock::now() >= deadline_; }

bool OneShotTimer::poll(Waker waker) {
  if (fired()) {
    cancel();
    return true;
  }
  // Dropping the earlier entry first keeps at most one registration per timer.
  cancel();
  registered_ = timer_engine().add_timer(deadline_, std::move(waker));
  return false;
}

void OneShotTimer::cancel() {
  if (registered_ == 0) return;
  if (EngineContext* engine = EngineContext::current()) engine->cancel_timer(registered_);
  registered_ = 0;
}

// If the deadline passes after await_ready said no, poll answers true and this returns false,
// which resumes the coroutine at once.
bool OneShotTimer::Awaiter::await_suspend(std::coroutine_handle<>) { return !timer.poll(current_waker()); }

}  // namespace vyx
