#pragma once
// The twenty animated-value overrides of a view (slot 1 is index 0), kept
// compact: most views never have one, and an animated view usually has one
// at a time. A single set slot lives inline; two or more move the values to
// a box of their own, dropped again when the view has one or none. The
// layout pass compares a frame's values by which slots are set first, so a
// frame that changes one slot reads the view's own few bytes.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

#include "vyx/protocol/view.hpp"

namespace vyx::host {

using vyx::AnimatedValue;
using vyx::kAnimatedSlotCount;

// One frame's values of a view, as the layout pass builds them.
struct OverrideValues {
  uint32_t set = 0;     // bit i: slot i is set
  uint32_t colors = 0;  // bit i: slot i holds a colour (else a number)
  std::array<uint32_t, kAnimatedSlotCount> bits{};

  void put(int slot, AnimatedValue value);
  std::optional<AnimatedValue> get(int slot) const;
};

// Bits of the slots from `first` (0-based) on, `count` of them.
constexpr uint32_t slot_mask(int first, int count) { return ((uint32_t{1} << count) - 1) << first; }

class ViewOverrides {
 public:
  ViewOverrides() = default;
  ViewOverrides(const ViewOverrides& other);
  ViewOverrides& operator=(const ViewOverrides& other);
  ViewOverrides(ViewOverrides&&) noexcept = default;
  ViewOverrides& operator=(ViewOverrides&&) noexcept = default;

  // The slot's value; absent when not set.
  std::optional<AnimatedValue> operator[](int slot) const;
  bool any() const { return set_ != 0; }
  bool any_of(uint32_t mask) const { return (set_ & mask) != 0; }

  // Replaces every slot with the frame's values; answers the slots that
  // changed (set or cleared, or a different kind or value).
  uint32_t replace(const OverrideValues& values);
  // Sets or clears one slot, the others kept.
  void set(int slot, std::optional<AnimatedValue> value);

  friend bool operator==(const ViewOverrides& a, const ViewOverrides& b);

 private:
  uint32_t stored_bits(int slot) const;

  uint32_t set_ = 0;
  uint32_t colors_ = 0;
  // The value of the one set slot; unused with more than one.
  uint32_t single_ = 0;
  // Every slot's value while two or more are set, else null.
  std::unique_ptr<std::array<uint32_t, kAnimatedSlotCount>> many_;
};

}  // namespace vyx::host
