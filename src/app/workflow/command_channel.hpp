#pragma once
// The workflow's unbounded many-to-one channel. Senders never block; a send
// after the receiver went away is refused so the sender can release the value.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/clock.hpp"

namespace corvanta::app::workflow {

template <typename T>
class ChannelState {
 public:
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Waits on the machine's steady clock, which is the Instant of every Clock.
  std::optional<T> receive_until(Clock::Instant deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); });
    return pop_locked();
  }

  // Blocks until a value arrives; none once the channel is closed.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();
    }
    ready_.notify_all();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  bool send(T value) const { return state_->send(std::move(value)); }
  // For a channel with one sender: its receiver sees the end.
  void close() const { state_->close(); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

// Where the loop takes its commands from; tests hand it a scripted source
// that moves a manual clock instead of waiting.
template <typename T>
class Source {
 public:
  virtual ~Source() = default;
  // None once `deadline` has passed with nothing received.
  virtual std::optional<T> receive_until(Clock::Instant deadline) = 0;
};

// The one receiving end; releasing it closes the channel.
template <typename T>
class Receiver final : public Source<T> {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  ~Receiver() override {
    if (state_) state_->close();
  }
  std::optional<T> receive_until(Clock::Instant deadline) override { return state_->receive_until(deadline); }
  std::optional<T> try_receive() { return state_->try_receive(); }
  std::optional<T> receive() { return state_->receive(); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace corvanta::app::workflow
