#pragma once
// Turns PC scan codes into key strokes with modifier bits and remembers what
// is down on the host, so that everything pressed can be let go again.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "desktop/core/stream_codes.hpp"

namespace corvanta::desktop {

// The eight PC modifier keys.
enum class ModifierKind : uint8_t {
  LeftShift = 0,
  RightShift = 1,
  LeftCtrl = 2,
  RightCtrl = 3,
  LeftAlt = 4,
  RightAlt = 5,
  LeftWindows = 6,
  RightWindows = 7,
};

struct HeldKeys {
  std::set<ModifierKind> modifiers;            // modifier keys that are down
  std::map<uint16_t, uint8_t> codes;           // key code → 0 ordinary key, 1 modifier key
  std::map<ModifierKind, uint16_t> modifier_codes;  // the code sent for a modifier's press
};

struct KeyOptions {
  bool swap_control_command = false;
  bool keep_command = true;
  uint8_t caps_lock = 0;  // 1 when Caps Lock is on
};

struct KeyStroke {
  uint16_t key_code = 0;
  uint16_t modifiers = 0;
  uint8_t pressed = 0;
  uint8_t extra = 0;  // the caller's physical flag on presses of ordinary keys
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

std::vector<KeyStroke> map_key_event(HeldKeys& held, const KeyOptions& options, uint16_t scan_code, bool extended,
                                     bool release, bool physical);

// Lets go of every held ordinary key, in code order, with `modifiers`.
std::vector<KeyStroke> release_ordinary_keys(HeldKeys& held, uint16_t modifiers);

// Lets go of everything and empties `held`.
std::vector<KeyStroke> release_all_keys(HeldKeys& held, bool swap_control_command);

// Ctrl+Alt+Shift+Escape, by the physical keys whatever the swap.
bool is_release_combination(const HeldKeys& held, uint16_t scan_code, bool extended);

}  // namespace corvanta::desktop
