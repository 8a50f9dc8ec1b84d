#pragma once
// Ownership in the reactive runtime: scopes own the signals, memos, effects
// and child scopes created under them, run their clean-ups when disposed, and
// carry context values that their subtree looks up by type.

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "vyx/reactive/runtime.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {

class Scope {
 public:
  Scope() = default;

  // Runs `f` with this scope as the owner of what it creates (and of the
  // contexts it provides), without changing what is tracked.
  template <typename F>
  decltype(auto) run(F&& f) const {
    Runtime& rt = Runtime::current();
    struct Restore {
      Runtime& rt;
      NodeId saved;
      ~Restore() { rt.set_owner(saved); }
    } restore{rt, rt.owner()};
    rt.set_owner(id_);
    return std::forward<F>(f)();
  }

  // Runs `f` the way an event or key handler runs: under this scope,
  // untracked, with the effects it causes held back until it returns.
  template <typename F>
  decltype(auto) run_action(F&& f) const {
    return run([&]() -> decltype(auto) {
      return untrack([&]() -> decltype(auto) { return batch(std::forward<F>(f)); });
    });
  }

  // Runs every clean-up, then disposes everything the scope owns.
  void dispose() const { Runtime::current().dispose(id_); }
  bool is_alive() const { return Runtime::current().alive(id_); }
  NodeId id() const { return id_; }

  // The scope that owns the code running now (invalid at the top level).
  static Scope current() { return Scope(Runtime::current().owner()); }

  friend bool operator==(const Scope& a, const Scope& b) { return a.id_ == b.id_; }

 private:
  friend Scope create_scope(const std::function<void()>&);
  explicit Scope(NodeId id) : id_(id) {}
  NodeId id_;
};

// A new scope, child of the current owner, with `build` run inside it.
Scope create_scope(const std::function<void()>& build = {});

// Registers `fn` to run when the current owner is disposed (or, inside an
// effect, before its next run).
void on_cleanup(std::function<void()> fn);

class Effect {
 public:
  Effect() = default;
  void dispose() const { Runtime::current().dispose(id_); }
  bool is_alive() const { return Runtime::current().alive(id_); }

 private:
  friend Effect create_effect(std::function<void()>);
  explicit Effect(NodeId id) : id_(id) {}
  NodeId id_;
};

// Runs `fn` now and again whenever a value it read changes. Each run first
// runs the clean-ups of the previous run and disposes what that run created.
Effect create_effect(std::function<void()> fn);

template <typename T>
void provide_context(T value) {
  Runtime::current().provide(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
}

// The nearest value of type T provided by the current owner or its ancestors.
template <typename T>
std::optional<T> use_context() {
  std::shared_ptr<void> found = Runtime::current().lookup(std::type_index(typeid(T)));
  if (!found) return std::nullopt;
  return *static_cast<T*>(found.get());
}

}  // namespace vyx
