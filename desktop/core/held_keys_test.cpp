#include "desktop/core/held_keys.hpp"

#include <gtest/gtest.h>

namespace corvanta::desktop {
namespace {

constexpr uint16_t kA = 0x1E;
constexpr uint16_t kLeftShift = 0x2A;
constexpr uint16_t kRightShift = 0x36;
constexpr uint16_t kCtrl = 0x1D;
constexpr uint16_t kAlt = 0x38;
constexpr uint16_t kLeftWindows = 0x5B;
constexpr uint16_t kEscape = 0x01;

using Strokes = std::vector<KeyStroke>;

struct Keyboard {
  HeldKeys held;
  KeyOptions options;
  Strokes down(uint16_t scan, bool extended = false, bool physical = true) {
    return map_key_event(held, options, scan, extended, false, physical);
  }
  Strokes up(uint16_t scan, bool extended = false) { return map_key_event(held, options, scan, extended, true, true); }
};

TEST(HeldKeys, CommandHeldWhileTypingIsReleasedWithItsKeys) {
  Keyboard keys;  // swap off, keep Command on
  EXPECT_EQ(keys.down(kLeftWindows, true), (Strokes{{55, 8, 1, 0}}));
  EXPECT_EQ(keys.down(kA), (Strokes{{0, 8, 1, 1}}));
  EXPECT_EQ(keys.up(kLeftWindows, true), (Strokes{{0, 8, 0, 0}, {55, 0, 0, 0}}));
  EXPECT_TRUE(keys.held.codes.empty());
  EXPECT_TRUE(keys.held.modifiers.empty());
  EXPECT_EQ(keys.up(kA), Strokes{}) << "already released";
}

TEST(HeldKeys, WithoutKeepCommandTheCommandKeysStayOnThisSide) {
  Keyboard keys;
  keys.options.keep_command = false;
  EXPECT_EQ(keys.down(kLeftWindows, true), Strokes{});
  EXPECT_EQ(keys.down(kA), Strokes{});
  EXPECT_EQ(keys.down(kRightShift, true), (Strokes{{60, 1, 1, 0}}));
  EXPECT_EQ(keys.up(kLeftWindows, true), Strokes{}) << "its press was never sent";
  EXPECT_EQ(keys.down(kA, false, false), (Strokes{{0, 1, 1, 0}}));
}

TEST(HeldKeys, SwapMakesCtrlTheCommandKey) {
  Keyboard keys;
  keys.options.swap_control_command = true;
  EXPECT_EQ(keys.down(kCtrl), (Strokes{{55, 8, 1, 0}}));
  EXPECT_EQ(keys.down(kLeftWindows, true), (Strokes{{59, 10, 1, 0}}));
  EXPECT_EQ(keys.down(kA), (Strokes{{0, 10, 1, 1}}));
  EXPECT_EQ(keys.up(kCtrl), (Strokes{{0, 10, 0, 0}, {55, 2, 0, 0}}));
}

TEST(HeldKeys, RepeatsUnknownKeysAndCapsLock) {
  Keyboard keys;
  EXPECT_EQ(keys.down(kCtrl), (Strokes{{59, 2, 1, 0}}));
  EXPECT_EQ(keys.down(kCtrl), Strokes{}) << "key repeat";
  EXPECT_EQ(keys.up(kA), Strokes{}) << "never pressed";
  EXPECT_EQ(keys.down(0x3A), Strokes{}) << "Caps Lock travels as a modifier bit";
  EXPECT_EQ(keys.down(0x5B), Strokes{}) << "0x5B without E0 has no key code";
  keys.options.caps_lock = 1;
  EXPECT_EQ(keys.down(kA), (Strokes{{0, 18, 1, 1}}));
  EXPECT_EQ(keys.up(kA), (Strokes{{0, 18, 0, 0}}));
  EXPECT_EQ(keys.up(kCtrl), (Strokes{{59, 16, 0, 0}}));
}

TEST(HeldKeys, ReleaseAllLetsGoOfKeysThenModifiersInCodeOrder) {
  Keyboard keys;
  keys.options.caps_lock = 1;
  keys.down(kLeftShift);
  keys.down(kLeftWindows, true);
  keys.down(kA);
  EXPECT_EQ(release_all_keys(keys.held, false), (Strokes{{0, 9, 0, 0}, {55, 1, 0, 0}, {56, 0, 0, 0}}));
  EXPECT_TRUE(keys.held.modifiers.empty());
  EXPECT_TRUE(keys.held.codes.empty());
  EXPECT_TRUE(keys.held.modifier_codes.empty());
  EXPECT_EQ(release_all_keys(keys.held, false), Strokes{});
}

TEST(HeldKeys, ReleaseCombinationIsCtrlAltShiftEscape) {
  Keyboard keys;
  keys.down(kLeftShift);
  keys.down(kCtrl, true);
  keys.down(kAlt);
  EXPECT_TRUE(is_release_combination(keys.held, kEscape, false));
  EXPECT_FALSE(is_release_combination(keys.held, kEscape, true));
  EXPECT_FALSE(is_release_combination(keys.held, kA, false));
  keys.up(kAlt);
  keys.down(kLeftWindows, true);
  EXPECT_FALSE(is_release_combination(keys.held, kEscape, false));
  keys.options.swap_control_command = true;
  keys.down(kAlt, true);
  EXPECT_TRUE(is_release_combination(keys.held, kEscape, false)) << "physical keys, whatever the swap";
}

}  // namespace
}  // namespace corvanta::desktop
