#pragma once
// Time as a service: code that waits or times out takes a Clock so tests can
// drive time by hand instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvanta {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Returns at `deadline` or later.
  virtual void sleep_until(Instant deadline) = 0;
  void sleep_for(Duration duration) { sleep_until(now() + duration); }
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_until(Instant deadline) override;

  // One shared instance for production code.
  static SystemClock& instance();
};

// A clock for tests. By default a sleep moves time forward at once to its
// deadline; with `set_blocking(true)` sleepers wait until another thread
// advances the clock past their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1),
                       WallTime wall_start = WallTime{} + std::chrono::seconds(1'700'000'000));

  Instant now() const override;
  WallTime wall_now() const override;
  void sleep_until(Instant deadline) override;

  void advance(Duration duration);
  void set_blocking(bool blocking);
  // Total time spent in sleep_until by callers, and how many sleeps there were.
  Duration slept() const;
  int sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable advanced_;
  Instant now_;
  WallTime wall_;
  Instant origin_;
  bool blocking_ = false;
  Duration slept_{};
  int sleeps_ = 0;
};

// One deadline fixed at the start of a wait; each step uses what remains.
class Deadline {
 public:
  Deadline(const Clock& clock, Clock::Duration budget) : clock_(&clock), at_(clock.now() + budget) {}
  Deadline(const Clock& clock, Clock::Instant at) : clock_(&clock), at_(at) {}

  Clock::Instant at() const { return at_; }
  bool expired() const { return clock_->now() >= at_; }
  Clock::Duration remaining() const {
    auto left = at_ - clock_->now();
    return left > Clock::Duration::zero() ? left : Clock::Duration::zero();
  }
  // Remaining time in whole milliseconds, rounded up so a poll never spins at 0.
  int remaining_ms() const;

 private:
  const Clock* clock_;
  Clock::Instant at_;
};

}  // namespace corvanta
