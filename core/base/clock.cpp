/*
 * Supplies the machine's clocks, a hand-driven clock and a capped millisecond countdown. The
 * hand-driven clock keeps its time and sleep totals under one mutex, and each change of time wakes
 * blocked sleepers to check their deadlines again.
 */
#include "core/base/clock.hpp"

#include <climits>
#include <thread>

namespace corvanta {

void SystemClock::sleep_until(Instant deadline) { std::this_thread::sleep_until(deadline); }

SystemClock& SystemClock::instance() {
  // Never destroyed: a detached worker finishing its last writes may still
  // read the clock while the process runs its static destructors.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

ManualClock::ManualClock(Instant start, WallTime wall_start) : now_(start), wall_(wall_start), origin_(start) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  // Wall time follows the steady one: after advance(5s) it reads wall_start plus 5 s.
  return wall_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - origin_);
}

void ManualClock::sleep_until(Instant deadline) {
  std::unique_lock lock(mutex_);
  // Counted before the early return, so a past deadline raises the count but adds nothing to
  // slept_.
  ++sleeps_;
  if (deadline <= now_) return;
  slept_ += deadline - now_;
  if (blocking_) {
    advanced_.wait(lock, [&] { return now_ >= deadline || !blocking_; });
    // Still short of the deadline only when blocking was switched off mid-wait; the sleep then
    // jumps ahead as in the other branch.
    if (now_ < deadline) now_ = deadline;
  } else {
    now_ = deadline;
  }
  advanced_.notify_all();
}

void ManualClock::advance(Duration duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  advanced_.notify_all();
}

void ManualClock::set_blocking(bool blocking) {
  {
    std::lock_guard lock(mutex_);
    blocking_ = blocking;
  }
  advanced_.notify_all();
}

Clock::Duration ManualClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

int ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

int Deadline::remaining_ms() const {
  using std::chrono::milliseconds;
  auto left = remaining();
  if (left <= Clock::Duration::zero()) return 0;
  // Rounds up: 1.2 ms left gives 2.
  auto ms = std::chrono::ceil<milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace corvanta
