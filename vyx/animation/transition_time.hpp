#pragma once
// How long, in milliseconds, the view transition of the batch being built
// on this engine thread lasts; 0 when none runs. A batch that carries a
// layout animation sets it (EngineContext::animate_batch) until it goes
// out; a view that animates its entry reads it when it is built, and code
// that swaps a whole view sets it back to 0 so the new view starts afresh.

#include <cstdint>
#include <functional>

namespace vyx {

// The transition as code under the current reactive owner sees it: 0
// while a transition hook above it holds.
uint64_t transition_time();
void set_transition_time(uint64_t engine_ms);

// Registers on the current reactive owner an ambient hook that passes the
// transition time through to what is built and changed inside it only
// while `held` answers false. Hooks nest: any holding one hides it.
void provide_transition_hook(std::function<bool()> held);

}  // namespace vyx
