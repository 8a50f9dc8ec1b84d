#pragma once
// Values that many holders keep, read and compare but rarely change: a
// mesh's peer rows travel from the daemon's reply through the model, its
// snapshots and the projections into the window and the viewer. Every copy
// of a `SharedValue` shares one immutable value, so copying costs a
// reference count, and two copies of one value compare equal without
// looking inside; values that are only equal are compared in full. `edit`
// copies the value first unless this holder is its only one, so a change is
// never seen through another copy.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace corvanta {

template <typename T>
class SharedValue {
 public:
  SharedValue() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a value becomes shared where it is stored.
  SharedValue(T value) : value_(std::make_shared<T>(std::move(value))) {}

  const T& get() const { return value_ ? *value_ : fallback(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  T& edit() {
    if (!value_) {
      value_ = std::make_shared<T>();
    } else if (value_.use_count() > 1) {
      value_ = std::make_shared<T>(*value_);
    }
    return *value_;
  }

  // Whether both hold the very same value (not merely an equal one).
  bool shares(const SharedValue& other) const { return value_ == other.value_; }

  friend bool operator==(const SharedValue& a, const SharedValue& b) { return a.shares(b) || a.get() == b.get(); }

 private:
  // An untouched holder has no value of its own: it reads as T's default.
  static const T& fallback() {
    static const T none{};
    return none;
  }

  std::shared_ptr<T> value_;
};

// A shared immutable list with the reading side of a vector.
template <typename T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using const_reference = const T&;
  using reference = const T&;

  SharedList() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a built list becomes shared where it is stored.
  SharedList(std::vector<T> rows) : rows_(std::move(rows)) {}
  SharedList(std::initializer_list<T> rows) : rows_(std::vector<T>(rows)) {}
  template <std::input_iterator It>
  SharedList(It first, It last) : rows_(std::vector<T>(first, last)) {}

  const std::vector<T>& rows() const { return rows_.get(); }
  // NOLINTNEXTLINE(google-explicit-constructor): read wherever a vector is read.
  operator const std::vector<T>&() const { return rows(); }

  const_iterator begin() const { return rows().begin(); }
  const_iterator end() const { return rows().end(); }
  const_iterator cbegin() const { return rows().begin(); }
  const_iterator cend() const { return rows().end(); }
  size_type size() const { return rows().size(); }
  bool empty() const { return rows().empty(); }
  const T& operator[](size_type i) const { return rows()[i]; }
  const T& at(size_type i) const { return rows().at(i); }
  const T& front() const { return rows().front(); }
  const T& back() const { return rows().back(); }

  std::vector<T>& edit() { return rows_.edit(); }
  bool shares(const SharedList& other) const { return rows_.shares(other.rows_); }

  friend bool operator==(const SharedList& a, const SharedList& b) { return a.rows_ == b.rows_; }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.rows() == b; }

 private:
  SharedValue<std::vector<T>> rows_;
};

}  // namespace corvanta
