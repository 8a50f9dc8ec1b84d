#pragma once
// The order in which a person lists names: runs of digits count by their
// value ("Device 2" before "Device 10"), letters without regard to case, and
// accents as the user's collation locale weighs them (under the C locale,
// which has no such rules, a letter with an accent sorts with its base
// letter). Names equal that way are told apart by the locale's full order,
// then by their bytes; a stable sort keeps names equal even then in place.

#include <string>
#include <string_view>

namespace corvanta::app {

// One name's place in that order, as bytes that compare in it.
class NameOrderKey {
 public:
  friend bool operator<(const NameOrderKey& a, const NameOrderKey& b) { return a.bytes_ < b.bytes_; }

 private:
  friend class NameOrder;
  std::string bytes_;
};

// Reads the collation locale once; keys made by one NameOrder compare
// with each other.
class NameOrder {
 public:
  NameOrder();
  // With or without the rules of a collation locale, whatever the locale is.
  explicit NameOrder(bool locale_rules) : locale_rules_(locale_rules) {}
  NameOrderKey key(std::string_view name) const;

 private:
  bool locale_rules_ = false;  // false: the C locale, whose order is the code points'
};

}  // namespace corvanta::app
