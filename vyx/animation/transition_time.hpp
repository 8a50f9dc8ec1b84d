#pragma once
// When, in engine milliseconds, the current view transition of this engine
// thread began; 0 when none runs. A view that animates its entry reads it
// when it is built to join a transition already under way, and code that
// swaps a whole view sets it back to 0 so the new view starts afresh.

#include <cstdint>

namespace vyx {

uint64_t transition_time();
void set_transition_time(uint64_t engine_ms);

}  // namespace vyx
