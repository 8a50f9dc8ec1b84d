#pragma once
// Asynchronous multi-producer channels, safe to use from any thread, whose
// receiving end a task on the engine thread can await. A bounded channel
// refuses a send while it is full (a capacity-1 channel coalesces wake-ups);
// an unbounded one never refuses while a receiver exists.
//
// The channel closes for receivers when the last sender is dropped and for
// senders when the last receiver is dropped.

#include <coroutine>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vyx/engine/task.hpp"
#include "vyx/engine/waker.hpp"

namespace vyx {

enum class SendResult { Sent, Full, Closed };

template <typename T>
class Receiver;

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  std::size_t receivers = 0;
  // A task waiting in recv(): the value is handed straight into its slot and
  // counts against the capacity until the task has resumed and taken it.
  std::optional<T>* waiting_slot = nullptr;
  bool* waiting_handed = nullptr;
  Waker waiting_waker;
  std::size_t in_flight = 0;
  // Told of each queued value and of the close, on the sending thread.
  std::shared_ptr<std::function<void()>> listener;

  void clear_waiting() {
    waiting_slot = nullptr;
    waiting_handed = nullptr;
    waiting_waker = nullptr;
  }
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never blocks: a full bounded channel answers Full, a channel without
  // receivers Closed; in both cases the value is dropped.
  SendResult try_send(T value) const {
    if (!state_) return SendResult::Closed;
    Waker wake;
    std::shared_ptr<std::function<void()>> listener;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return SendResult::Closed;
      if (state_->capacity != 0 && state_->queue.size() + state_->in_flight >= state_->capacity) {
        return SendResult::Full;
      }
      if (state_->waiting_slot) {
        *state_->waiting_slot = std::move(value);
        *state_->waiting_handed = true;
        ++state_->in_flight;
        wake = std::move(state_->waiting_waker);
        state_->clear_waiting();
      } else {
        state_->queue.push_back(std::move(value));
        listener = state_->listener;
      }
    }
    if (wake) wake();
    if (listener) (*listener)();
    return SendResult::Sent;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }

  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    Waker wake;
    std::shared_ptr<std::function<void()>> listener;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) {
        listener = state_->listener;
        if (state_->waiting_slot) {
          wake = std::move(state_->waiting_waker);
          state_->clear_waiting();
        }
      }
    }
    if (wake) wake();
    if (listener) (*listener)();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : state_(other.state_) { add(); }
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // The next queued value, if any, without waiting.
  std::optional<T> try_recv() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // For a receiver outside the engine (a GUI main loop): `listener` runs on
  // the sending thread after each value is queued and when the last sender
  // goes, and once now if values are already waiting or the channel is
  // closed. It should only schedule a drain with try_recv() on its own
  // thread. An empty function removes it; one listener per channel.
  void set_listener(std::function<void()> listener) const {
    if (!state_) return;
    std::shared_ptr<std::function<void()>> now;
    {
      std::lock_guard lock(state_->mutex);
      state_->listener = listener ? std::make_shared<std::function<void()>>(std::move(listener)) : nullptr;
      if (state_->listener && (!state_->queue.empty() || state_->senders == 0)) now = state_->listener;
    }
    if (now) (*now)();
  }

  // True once every sender is gone and nothing is left to receive.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  // Awaitable inside a task: yields the next value, or none once the channel
  // is closed and empty. One task awaits a receiver at a time.
  class RecvAwaiter {
   public:
    explicit RecvAwaiter(const Receiver& receiver) : state_(receiver.state_) {}
    RecvAwaiter(const RecvAwaiter&) = delete;
    RecvAwaiter& operator=(const RecvAwaiter&) = delete;
    ~RecvAwaiter() {
      // A task destroyed while waiting must not leave its slot behind.
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      if (state_->waiting_slot == &slot_) state_->clear_waiting();
      settle_locked();
    }

    bool await_ready() {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return take_locked();
    }
    bool await_suspend(std::coroutine_handle<>) {
      std::lock_guard lock(state_->mutex);
      if (take_locked()) return false;
      if (state_->waiting_slot) {
        std::fprintf(stderr, "vyx: two tasks await one channel\n");
        std::abort();
      }
      state_->waiting_slot = &slot_;
      state_->waiting_handed = &handed_;
      state_->waiting_waker = current_waker();
      return true;
    }
    std::optional<T> await_resume() {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        settle_locked();
      }
      return std::move(slot_);
    }

   private:
    // A handed value stops counting against the capacity once taken.
    void settle_locked() {
      if (handed_) --state_->in_flight;
      handed_ = false;
    }
    bool take_locked() {
      if (!state_->queue.empty()) {
        slot_ = std::move(state_->queue.front());
        state_->queue.pop_front();
        return true;
      }
      return state_->senders == 0;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    std::optional<T> slot_;
    bool handed_ = false;
  };

  RecvAwaiter recv() const { return RecvAwaiter(*this); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }

  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->receivers == 0) state_->queue.clear();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity 0 makes the channel unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return make_channel<T>(0);
}

}  // namespace vyx
