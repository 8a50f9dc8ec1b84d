#pragma once
// A main-thread cell whose value is reached only through a borrow; the owner
// never nests borrows of one cell, so a second borrow while one is active is a
// broken invariant and ends the process rather than aliasing the value.

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace corvanta::viewer {

template <typename T>
class BorrowCell {
 public:
  class Borrow {
   public:
    Borrow(Borrow&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() {
      if (cell_) cell_->borrowed_ = false;
    }
    T& operator*() { return cell_->value_; }
    T* operator->() { return &cell_->value_; }

   private:
    friend class BorrowCell;
    explicit Borrow(BorrowCell* cell) : cell_(cell) {}
    BorrowCell* cell_;
  };

  BorrowCell() = default;
  explicit BorrowCell(T value) : value_(std::move(value)) {}
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

  Borrow borrow(const char* what = "viewer cell") {
    if (borrowed_) {
      std::fprintf(stderr, "desktop: %s already borrowed\n", what);
      std::abort();
    }
    borrowed_ = true;
    return Borrow(this);
  }

  bool is_borrowed() const { return borrowed_; }

 private:
  T value_{};
  bool borrowed_ = false;
};

}  // namespace corvanta::viewer
