/*
 * Publishes and reads the sleep state under one mutex, so a reader gets the counter and value of
 * the same change, even when the value repeats.
 */
#include "desktop/platform/session/session_sleep.hpp"

namespace corvanta::viewer {

uint64_t set_session_state(SleepState& state, uint8_t value) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(state.mutex);
    generation = ++state.generation;
    state.value = value;
  }
  state.changed.notify_all();
  return generation;
}

std::pair<uint64_t, uint8_t> session_state(SleepState& state) {
  std::lock_guard lock(state.mutex);
  return {state.generation, state.value};
}

}  // namespace corvanta::viewer
