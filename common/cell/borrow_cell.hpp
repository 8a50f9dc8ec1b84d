#pragma once
// A single-thread cell lent out for one step at a time: any number of shared
// borrows, or one exclusive borrow. Overlapping an exclusive borrow means some
// code re-entered a state it was already changing; nothing can recover from
// that, so it aborts with the cell's name rather than aliasing the value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace corvanta {

[[noreturn]] inline void abort_overlapping_borrow(const char* cell, bool exclusive_requested) {
  std::fprintf(stderr, "broken invariant: %s borrow of %s while it is %s (%s already borrowed)\n",
               exclusive_requested ? "exclusive" : "shared", cell,
               exclusive_requested ? "borrowed" : "exclusively borrowed", cell);
  std::abort();
}

template <typename T>
class BorrowCell {
 public:
  class Shared {
   public:
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }
    Shared(Shared&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
      if (cell_) --cell_->readers_;
    }

   private:
    friend class BorrowCell;
    explicit Shared(const BorrowCell* cell) : cell_(cell) { ++cell_->readers_; }
    const BorrowCell* cell_;
  };

  class Exclusive {
   public:
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }
    Exclusive(Exclusive&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive() {
      if (cell_) cell_->writer_ = false;
    }

   private:
    friend class BorrowCell;
    explicit Exclusive(BorrowCell* cell) : cell_(cell) { cell_->writer_ = true; }
    BorrowCell* cell_;
  };

  explicit BorrowCell(const char* name, T value = T()) : name_(name), value_(std::move(value)) {}
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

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

}  // namespace corvanta
