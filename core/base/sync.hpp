#pragma once
// A mutex around its data that records a holder that failed: when a guard is
// destroyed by an exception unwinding through it, the lock is poisoned and
// later lockers can see that the data may be half-changed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace corvanta {

template <typename T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // Marks the data as left inconsistent by this holder.
    void poison() { owner_->poisoned_ = true; }

   private:
    friend class Mutex;
    explicit Guard(Mutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Mutex* owner_;
    int exceptions_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Locks even when poisoned; callers that can repair or ignore the state use this.
  Guard lock_ignoring_poison() {
    mutex_.lock();
    return Guard(this);
  }

  // Locks, and ends the process with a message when a previous holder failed:
  // continuing on half-changed shared state would be worse.
  Guard lock(const char* what = "shared state") {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      std::fprintf(stderr, "corvanta: lock poisoned: %s\n", what);
      std::abort();
    }
    return Guard(this);
  }

  // Locks unless a previous holder failed; nothing when the lock is poisoned,
  // for callers that report poisoning instead of ending the process.
  std::optional<Guard> lock_unless_poisoned() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  void clear_poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = false;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace corvanta
