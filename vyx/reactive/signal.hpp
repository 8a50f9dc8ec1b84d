#pragma once
// Reactive values: signals (written by code), memos (derived, cached) and the
// helpers that shape tracking: untrack and batch.

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vyx/reactive/runtime.hpp"

namespace vyx {

// How a write compares the new value with the current one; an empty function
// means every write notifies.
template <typename T>
using Equality = std::function<bool(const T&, const T&)>;

// Equality by operator==: a write of an equal value notifies nobody.
template <typename T>
Equality<T> by_value() {
  return [](const T& a, const T& b) { return a == b; };
}

namespace detail {

template <typename T>
struct TypedBox : ValueBox {
  template <typename... A>
  explicit TypedBox(A&&... args) : value(std::forward<A>(args)...) {}
  std::optional<T> value;
  Equality<T> equal;
};

template <typename T>
TypedBox<T>& box_of(NodeId id) {
  return static_cast<TypedBox<T>&>(*Runtime::current().node(id).value);
}

}  // namespace detail

template <typename T>
class Signal {
 public:
  Signal() = default;

  // A tracked read: the running effect or memo re-runs when this changes.
  T get() const {
    return with([](const T& v) { return v; });
  }
  T get_untracked() const {
    return with_untracked([](const T& v) { return v; });
  }
  template <typename F>
  decltype(auto) with(F&& f) const {
    Runtime::current().track(id_);
    return with_untracked(std::forward<F>(f));
  }
  template <typename F>
  decltype(auto) with_untracked(F&& f) const {
    return std::forward<F>(f)(static_cast<const T&>(*detail::box_of<T>(id_).value));
  }

  // Writes and notifies, unless the signal's equality says nothing changed.
  void set(T value) const {
    auto& box = detail::box_of<T>(id_);
    if (box.equal && box.equal(*box.value, value)) return;
    *box.value = std::move(value);
    Runtime::current().notify_changed(id_);
  }
  // Changes the value in place and notifies.
  template <typename F>
  void update(F&& f) const {
    std::forward<F>(f)(*detail::box_of<T>(id_).value);
    Runtime::current().notify_changed(id_);
  }
  // Changes the value in place without telling anyone.
  template <typename F>
  void update_untracked(F&& f) const {
    std::forward<F>(f)(*detail::box_of<T>(id_).value);
  }

  bool is_alive() const { return Runtime::current().alive(id_); }
  void dispose() const { Runtime::current().dispose(id_); }
  NodeId id() const { return id_; }

  friend bool operator==(const Signal& a, const Signal& b) { return a.id_ == b.id_; }

 private:
  template <typename U>
  friend Signal<U> create_signal(U, Equality<U>);
  explicit Signal(NodeId id) : id_(id) {}
  NodeId id_;
};

// A signal owned by the current scope (disposed with it).
template <typename T>
Signal<T> create_signal(T initial, Equality<T> equal = {}) {
  auto box = std::make_unique<detail::TypedBox<T>>(std::move(initial));
  box->equal = std::move(equal);
  return Signal<T>(Runtime::current().create_node(detail::NodeKind::Signal, std::move(box), {}));
}

template <typename T>
class Memo {
 public:
  Memo() = default;

  T get() const {
    return with([](const T& v) { return v; });
  }
  T get_untracked() const {
    return with_untracked([](const T& v) { return v; });
  }
  template <typename F>
  decltype(auto) with(F&& f) const {
    Runtime::current().refresh(id_);
    Runtime::current().track(id_);
    return std::forward<F>(f)(static_cast<const T&>(*detail::box_of<T>(id_).value));
  }
  template <typename F>
  decltype(auto) with_untracked(F&& f) const {
    Runtime& rt = Runtime::current();
    NodeId saved = rt.observer();
    rt.set_observer(NodeId{});
    rt.refresh(id_);
    rt.set_observer(saved);
    return std::forward<F>(f)(static_cast<const T&>(*detail::box_of<T>(id_).value));
  }

  bool is_alive() const { return Runtime::current().alive(id_); }
  void dispose() const { Runtime::current().dispose(id_); }

 private:
  template <typename U, typename F>
  friend Memo<U> create_memo(F, Equality<U>);
  explicit Memo(NodeId id) : id_(id) {}
  NodeId id_;
};

// A derived value computed on first read and again after its sources change.
// Dependants are told only when the new value differs (by `equal`, which
// defaults to operator== where the type has one).
template <typename T, typename F>
Memo<T> create_memo(F compute, Equality<T> equal) {
  auto box = std::make_unique<detail::TypedBox<T>>();
  box->equal = std::move(equal);
  auto run = [compute = std::move(compute)](detail::ValueBox* raw) mutable {
    auto& b = static_cast<detail::TypedBox<T>&>(*raw);
    T next = compute();
    if (b.value && b.equal && b.equal(*b.value, next)) return false;
    b.value = std::move(next);
    return true;
  };
  return Memo<T>(Runtime::current().create_node(detail::NodeKind::Memo, std::move(box), std::move(run)));
}

template <typename F>
auto create_memo(F compute) {
  using T = std::invoke_result_t<F&>;
  if constexpr (std::equality_comparable<T>) {
    return create_memo<T>(std::move(compute), by_value<T>());
  } else {
    return create_memo<T>(std::move(compute), Equality<T>{});
  }
}

// Runs `f` without recording what it reads.
template <typename F>
decltype(auto) untrack(F&& f) {
  Runtime& rt = Runtime::current();
  struct Restore {
    Runtime& rt;
    NodeId saved;
    ~Restore() { rt.set_observer(saved); }
  } restore{rt, rt.observer()};
  rt.set_observer(NodeId{});
  return std::forward<F>(f)();
}

// Runs `f` with effects held back until it returns; each queued effect then
// runs once, however many of its sources were written.
template <typename F>
decltype(auto) batch(F&& f) {
  Runtime& rt = Runtime::current();
  struct End {
    Runtime& rt;
    ~End() { rt.end_batch(); }
  };
  rt.begin_batch();
  End end{rt};
  return std::forward<F>(f)();
}

}  // namespace vyx
