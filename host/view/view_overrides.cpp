/*
 * Stores a view's animated overrides as raw 32-bit values, with one mask for the slots that are
 * set and one for those that hold colours. A frame is gathered in an OverrideValues and handed to
 * replace, which compares it with what is held, switches between inline and boxed storage and
 * reports the changed slots. Setting a single slot goes through the same path, so the storage
 * rules live in one place.
 */
#include "host/view/view_overrides.hpp"

namespace vyx::host {

namespace {

// A number is kept as its bit pattern, so 0.5 becomes 0x3F000000; only the colour mask tells it
// from a colour with the same bits.
uint32_t bits_of(AnimatedValue value) {
  if (auto color = value.as_color()) return *color;
  return std::bit_cast<uint32_t>(value.as_number().value_or(0));
}

AnimatedValue value_of(bool color, uint32_t bits) {
  return color ? AnimatedValue::color(bits) : AnimatedValue::number(std::bit_cast<float>(bits));
}

bool valid_slot(int slot) { return slot >= 0 && slot < kAnimatedSlotCount; }

}  // namespace

void OverrideValues::put(int slot, AnimatedValue value) {
  if (!valid_slot(slot)) return;
  const uint32_t bit = uint32_t{1} << slot;
  set |= bit;
  if (value.tag() == AnimatedValue::Tag::Color) {
    colors |= bit;
  } else {
    colors &= ~bit;
  }
  bits[slot] = bits_of(value);
}

std::optional<AnimatedValue> OverrideValues::get(int slot) const {
  if (!valid_slot(slot) || !(set & (uint32_t{1} << slot))) return std::nullopt;
  return value_of(colors & (uint32_t{1} << slot), bits[slot]);
}

ViewOverrides::ViewOverrides(const ViewOverrides& other)
    : set_(other.set_),
      colors_(other.colors_),
      single_(other.single_),
      many_(other.many_ ? std::make_unique<std::array<uint32_t, kAnimatedSlotCount>>(*other.many_) : nullptr) {}

ViewOverrides& ViewOverrides::operator=(const ViewOverrides& other) {
  if (this != &other) *this = ViewOverrides(other);
  return *this;
}

// Valid only for a set slot: the inline value doesn't record which slot it belongs to, so callers
// check the mask first.
uint32_t ViewOverrides::stored_bits(int slot) const { return many_ ? (*many_)[slot] : single_; }

std::optional<AnimatedValue> ViewOverrides::operator[](int slot) const {
  if (!valid_slot(slot) || !(set_ & (uint32_t{1} << slot))) return std::nullopt;
  return value_of(colors_ & (uint32_t{1} << slot), stored_bits(slot));
}

uint32_t ViewOverrides::replace(const OverrideValues& values) {
  const uint32_t set = values.set & slot_mask(0, kAnimatedSlotCount);
  const uint32_t both = set_ & set;
  // Slots set on one side only, or set on both with another kind, have changed without a look at
  // their values. With slot 0 held and slots 0 and 19 in the frame, this gives bit 19, and only
  // slot 0 is left to compare.
  uint32_t changed = (set_ ^ set) | ((colors_ ^ values.colors) & both);
  // Each step clears the lowest set bit. The comparison must finish before the members below are
  // overwritten.
  for (uint32_t rest = both & ~changed; rest != 0; rest &= rest - 1) {
    const int slot = std::countr_zero(rest);
    if (stored_bits(slot) != values.bits[slot]) changed |= uint32_t{1} << slot;
  }
  if (changed == 0) return 0;
  set_ = set;
  colors_ = values.colors & set;
  // More than one bit set.
  if ((set & (set - 1)) != 0) {
    if (!many_) many_ = std::make_unique<std::array<uint32_t, kAnimatedSlotCount>>();
    *many_ = values.bits;
    single_ = 0;
  } else {
    many_.reset();
    single_ = set ? values.bits[std::countr_zero(set)] : 0;
  }
  return changed;
}

void ViewOverrides::set(int slot, std::optional<AnimatedValue> value) {
  if (!valid_slot(slot)) return;
  OverrideValues values;
  // Starts from a frame of the slots already held, since replace clears whatever the frame leaves
  // out.
  for (uint32_t rest = set_; rest != 0; rest &= rest - 1) {
    const int s = std::countr_zero(rest);
    values.put(s, *(*this)[s]);
  }
  if (value) {
    values.put(slot, *value);
  } else {
    values.set &= ~(uint32_t{1} << slot);
    values.colors &= ~(uint32_t{1} << slot);
  }
  replace(values);
}

bool operator==(const ViewOverrides& a, const ViewOverrides& b) {
  if (a.set_ != b.set_ || a.colors_ != b.colors_) return false;
  for (uint32_t rest = a.set_; rest != 0; rest &= rest - 1) {
    const int slot = std::countr_zero(rest);
    if (a.stored_bits(slot) != b.stored_bits(slot)) return false;
  }
  return true;
}

}  // namespace vyx::host
