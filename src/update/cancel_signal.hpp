#pragma once
// The flag that stops one update job: raised once by any thread, never
// lowered. A job that waits on the network registers a waker while it waits,
// so a raise ends the wait at once instead of at its next time-out.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvanta::update {

class CancelSignal {
 public:
  // Unregisters its waker when dropped; after that the waker is never called.
  class Waker {
   public:
    Waker() = default;
    Waker(Waker&& other) noexcept
        : signal_(std::exchange(other.signal_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    Waker& operator=(Waker&& other) noexcept;
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    ~Waker() { reset(); }
    void reset();

   private:
    friend class CancelSignal;
    Waker(const CancelSignal* signal, uint64_t id) : signal_(signal), id_(id) {}
    const CancelSignal* signal_ = nullptr;
    uint64_t id_ = 0;
  };

  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
  // Sets the flag, then calls every registered waker (on this thread).
  void raise();

  // `wake` must be quick and safe to call from any thread. A waker registered
  // after the raise is not called: callers test `raised()` after registering.
  [[nodiscard]] Waker on_raise(std::function<void()> wake) const;

 private:
  void remove(uint64_t id) const;

  std::atomic<bool> raised_{false};
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<uint64_t, std::function<void()>>> wakers_;
  mutable uint64_t next_id_ = 1;
};

// Each job has its own.
using CancelFlag = std::shared_ptr<CancelSignal>;
CancelFlag new_cancel_flag();

}  // namespace corvanta::update
