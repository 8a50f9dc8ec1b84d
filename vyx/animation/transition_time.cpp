#include "vyx/animation/transition_time.hpp"

namespace vyx {
namespace {

// Each engine runs on its own thread, so each has its own transition.
thread_local uint64_t current_transition_time = 0;

}  // namespace

uint64_t transition_time() { return current_transition_time; }

void set_transition_time(uint64_t engine_ms) { current_transition_time = engine_ms; }

}  // namespace vyx
