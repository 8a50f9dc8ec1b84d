#pragma once
// A one-shot timer for tasks on the engine's executor: `co_await
// OneShotTimer(delay)` resumes the task once `delay` has passed. The engine
// loop waits for the earliest timer together with its mailbox; a timer
// dropped before it fires (its task ended) leaves nothing behind.

#include <chrono>
#include <coroutine>
#include <cstdint>

#include "vyx/engine/waker.hpp"

namespace vyx {

using TimerClock = std::chrono::steady_clock;

class OneShotTimer {
 public:
  // Starts counting now; needs the engine of the calling thread.
  explicit OneShotTimer(std::chrono::milliseconds delay);
  ~OneShotTimer();
  OneShotTimer(OneShotTimer&& other) noexcept;
  OneShotTimer& operator=(OneShotTimer&&) = delete;
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // True once the delay has passed; until then `waker` (replacing an
  // earlier one) is called when it passes.
  bool poll(Waker waker);
  bool fired() const;

  struct Awaiter {
    OneShotTimer& timer;
    bool await_ready() const { return timer.fired(); }
    bool await_suspend(std::coroutine_handle<>);
    void await_resume() const {}
  };
  Awaiter operator co_await() { return Awaiter{*this}; }

 private:
  void cancel();
  TimerClock::time_point deadline_;
  uint64_t registered_ = 0;  // the engine's entry while a waker waits
};

}  // namespace vyx
