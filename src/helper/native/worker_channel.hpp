#pragma once
// The channels between session threads and a namespace worker: a one-slot
// reply channel per request, and an unbounded request queue that closes when
// the last sending handle is dropped.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace corvanta::helper::native {

template <typename T>
class ReplySlot {
 public:
  // False when the receiver has gone; the value is then dropped.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    value_.emplace(std::move(value));
    ready_.notify_all();
    return true;
  }

  // Ends the sender's side without a value.
  void abandon_sender() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    ready_.notify_all();
  }

  // Waits up to `limit` (forever when empty). Gives up the slot on return, so
  // a late answer is dropped by its sender.
  std::optional<T> receive(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    auto arrived = [&] { return value_.has_value() || sender_gone_; };
    if (limit) {
      ready_.wait_for(lock, *limit, arrived);
    } else {
      ready_.wait(lock, arrived);
    }
    receiver_gone_ = true;
    std::optional<T> value = std::move(value_);
    value_.reset();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool receiver_gone_ = false;
  bool sender_gone_ = false;
};

template <typename T>
class RequestQueue {
 public:
  bool push(T request) {
    std::lock_guard lock(mutex_);
    if (closed_ || ended_) return false;
    queue_.push_back(std::move(request));
    ready_.notify_all();
    return true;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

  // The receiver has ended; later sends fail at once.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
  }

  // The next request in order, or nothing once closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    T request = std::move(queue_.front());
    queue_.pop_front();
    return request;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
  bool ended_ = false;
};

}  // namespace corvanta::helper::native
