/*
 * Checks the override storage through its public calls. The first test replays frames on one
 * object, so each expected mask depends on the frame before it and the order of the list matters.
 * The second covers bitwise comparison, the independence of copies and slots out of range.
 */
#include "host/view/view_overrides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vyx::host {
namespace {

OverrideValues frame_of(std::initializer_list<std::pair<int, AnimatedValue>> slots) {
  OverrideValues values;
  for (const auto& [slot, value] : slots) values.put(slot, value);
  return values;
}

uint32_t bit(int slot) { return uint32_t{1} << slot; }

// Frames replayed in order on one view: what each reports as changed and
// what the view holds after it, across one slot inline, several boxed and
// back.
TEST(ViewOverrides, FramesReplaceEverySlotAndReportWhatChanged) {
  const AnimatedValue half = AnimatedValue::number(0.5f);
  const AnimatedValue red = AnimatedValue::color(0xFF0000FF);
  struct Frame {
    const char* name;
    OverrideValues values;
    uint32_t changed;
  };
  // The list moves from one inline value to two boxed ones, back to a different single slot and
  // then to none, so both storage switches are crossed.
  const std::vector<Frame> frames = {
      {"first value", frame_of({{0, half}}), bit(0)},
      {"the same again", frame_of({{0, half}}), 0},
      {"a second slot", frame_of({{0, half}, {19, red}}), bit(19)},
      {"one of two changes", frame_of({{0, AnimatedValue::number(0.75f)}, {19, red}}), bit(0)},
      {"same bits, now a colour", frame_of({{0, AnimatedValue::color(std::bit_cast<uint32_t>(0.75f))}, {19, red}}),
       bit(0)},
      {"back to one other slot", frame_of({{5, half}}), bit(0) | bit(5) | bit(19)},
      {"none", OverrideValues{}, bit(5)},
      {"none again", OverrideValues{}, 0},
  };
  ViewOverrides stored;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(stored.replace(f.values), f.changed);
    // Reads every slot, not just the changed ones, so a value left over from an earlier frame
    // would show up.
    for (int slot = 0; slot < kAnimatedSlotCount; ++slot) EXPECT_EQ(stored[slot], f.values.get(slot)) << slot;
  }
  EXPECT_FALSE(stored.any());
}

TEST(ViewOverrides, NotANumberAndCopiesKeepTheirBits) {
  ViewOverrides a;
  // NaN never equals itself as a float, so a comparison of numbers would report this slot as
  // changed on every frame.
  a.set(2, AnimatedValue::number(NAN));
  a.set(3, AnimatedValue::number(1));
  // Bits compare equal where the numbers would not.
  EXPECT_EQ(a.replace(frame_of({{2, AnimatedValue::number(NAN)}, {3, AnimatedValue::number(1)}})), 0u);
  ViewOverrides b = a;
  EXPECT_EQ(a, b);
  // Takes the copy from two slots to one, which drops its box; the original must still hold slot 3
  // afterwards.
  b.set(3, std::nullopt);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(std::isnan(*b[2]->as_number()));
  EXPECT_EQ(a[3], AnimatedValue::number(1));
  // The first index past the end and a negative one must read as absent.
  EXPECT_FALSE(b[kAnimatedSlotCount].has_value());
  EXPECT_FALSE(b[-1].has_value());
}

}  // namespace
}  // namespace vyx::host
