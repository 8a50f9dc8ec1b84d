/*
 * Keeps one transition length per thread and filters reads of it through hooks linked from the
 * inner owner outwards, so one holding hook turns the answer into 0 while the stored value stays.
 */
#include "vyx/animation/transition_time.hpp"

#include <memory>
#include <utility>

#include "vyx/reactive/scope.hpp"

namespace vyx {
namespace {

// Each engine runs on its own thread, so each has its own transition.
thread_local uint64_t current_transition_time = 0;

struct TransitionHook {
  std::shared_ptr<const std::function<bool()>> held;
  std::shared_ptr<const TransitionHook> outer;
};

bool transition_held(const TransitionHook& hook) {
  for (const TransitionHook* at = &hook; at; at = at->outer.get()) {
    // Untracked, so a caller that reads the time does not subscribe to the signals `held` reads.
    if (untrack([&] { return (*at->held)(); })) return true;
  }
  return false;
}

}  // namespace

uint64_t transition_time() {
  if (current_transition_time == 0) return 0;
  if (std::optional<TransitionHook> hook = use_context<TransitionHook>()) {
    if (transition_held(*hook)) return 0;
  }
  return current_transition_time;
}

void set_transition_time(uint64_t engine_ms) { current_transition_time = engine_ms; }

void provide_transition_hook(std::function<bool()> held) {
  // Looked up before the new hook is provided, so that `outer` links to the enclosing one.
  std::optional<TransitionHook> outer = use_context<TransitionHook>();
  provide_context(TransitionHook{std::make_shared<const std::function<bool()>>(std::move(held)),
                                 outer ? std::make_shared<const TransitionHook>(std::move(*outer)) : nullptr});
}

}  // namespace vyx
