#include "src/update/cancel_signal.hpp"

#include <algorithm>

namespace corvanta::update {

CancelSignal::Waker& CancelSignal::Waker::operator=(Waker&& other) noexcept {
  if (this != &other) {
    reset();
    signal_ = std::exchange(other.signal_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelSignal::Waker::reset() {
  if (signal_) signal_->remove(id_);
  signal_ = nullptr;
  id_ = 0;
}

void CancelSignal::raise() {
  raised_.store(true, std::memory_order_release);
  // Under the mutex, so a waker being unregistered is either called before
  // its owner goes on or not at all.
  std::lock_guard lock(mutex_);
  for (const auto& [id, wake] : wakers_) wake();
}

CancelSignal::Waker CancelSignal::on_raise(std::function<void()> wake) const {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  wakers_.emplace_back(id, std::move(wake));
  return Waker(this, id);
}

void CancelSignal::remove(uint64_t id) const {
  std::lock_guard lock(mutex_);
  std::erase_if(wakers_, [id](const auto& entry) { return entry.first == id; });
}

CancelFlag new_cancel_flag() { return std::make_shared<CancelSignal>(); }

}  // namespace corvanta::update
