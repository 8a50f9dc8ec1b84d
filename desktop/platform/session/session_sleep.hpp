#pragma once
// Whether the computer is about to sleep or has resumed, as the logind sleep
// watch last heard; the viewer engine reads it and acts when the change
// counter has moved.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace corvanta::viewer {

inline constexpr uint8_t kSleepStarting = 0;
inline constexpr uint8_t kSleepResumed = 1;
inline constexpr uint8_t kSleepUnavailable = 3;  // no sleep tracking, or the watch has ended
inline constexpr uint8_t kSleepUnknown = 255;    // nothing reported yet

struct SleepState {
  // Nothing that can throw runs under this lock, so it cannot be left broken.
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
  uint8_t value = kSleepUnknown;
};

// Stores the value, moves the counter on and wakes every waiter; returns the new counter.
uint64_t set_session_state(SleepState& state, uint8_t value);
// (change counter, value).
std::pair<uint64_t, uint8_t> session_state(SleepState& state);

}  // namespace corvanta::viewer
