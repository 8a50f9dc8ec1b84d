#pragma once
// A single-thread cell lent out for one step at a time: any number of shared
// borrows, or one exclusive borrow. Overlapping an exclusive borrow means some
// code re-entered a state it was already changing; the host cannot recover
// from that, so it aborts with the cell's name.

#include <cstdint>
#include <utility>

namespace vyx::host {

[[noreturn]] void abort_overlapping_borrow(const char* cell, bool exclusive_requested);

template <typename T>
class StateCell {
 public:
  class Shared {
   public:
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { --cell_->readers_; }

   private:
    friend class StateCell;
    explicit Shared(const StateCell* cell) : cell_(cell) { ++cell_->readers_; }
    const StateCell* cell_;
  };

  class Exclusive {
   public:
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    ~Exclusive() { cell_->writer_ = false; }

   private:
    friend class StateCell;
    explicit Exclusive(StateCell* cell) : cell_(cell) { cell_->writer_ = true; }
    StateCell* cell_;
  };

  explicit StateCell(const char* name, T value = T()) : name_(name), value_(std::move(value)) {}
  StateCell(const StateCell&) = delete;
  StateCell& operator=(const StateCell&) = delete;

  Shared borrow() const {
    if (writer_) abort_overlapping_borrow(name_, false);
    return Shared(this);
  }
  Exclusive borrow_mut() {
    if (writer_ || readers_ != 0) abort_overlapping_borrow(name_, true);
    return Exclusive(this);
  }
  // For callers that skip their work while the state is busy (signal
  // handlers and tick callbacks, which may run inside a step).
  bool exclusively_borrowed() const { return writer_; }
  bool borrowed() const { return writer_ || readers_ != 0; }

 private:
  const char* name_;
  mutable uint32_t readers_ = 0;
  bool writer_ = false;
  T value_;
};

}  // namespace vyx::host
