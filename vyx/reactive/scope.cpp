/*
 * Creates scope and effect nodes in the current runtime and hands back handles that hold their
 * ids; clean-ups go to that same runtime.
 */
#include "vyx/reactive/scope.hpp"

namespace vyx {

Scope create_scope(const std::function<void()>& build) {
  Scope scope(Runtime::current().create_node(detail::NodeKind::Scope, nullptr, {}));
  if (build) scope.run(build);
  return scope;
}

void on_cleanup(std::function<void()> fn) { Runtime::current().add_cleanup(std::move(fn)); }

Effect create_effect(std::function<void()> fn) {
  Runtime& rt = Runtime::current();
  NodeId id = rt.create_node(detail::NodeKind::Effect, nullptr,
                             [fn = std::move(fn)](detail::ValueBox*) {
                               fn();
                               // An effect keeps no value, so it reports no change.
                               return false;
                             });
  rt.start_effect(id);
  return Effect(id);
}

}  // namespace vyx
