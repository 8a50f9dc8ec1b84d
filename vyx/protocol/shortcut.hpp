/*
 * Plain data describing a key press by modifier flags and a key kind, with an id and two options;
 * equality compares every field, so function_number and character count whatever key_kind is set.
 */
#pragma once
// One keyboard shortcut of the list the engine gives the host.

#include <cstdint>

namespace vyx {

enum class KeyKind : uint8_t {
  Character = 0,
  Return = 1,
  Escape = 2,
  Tab = 3,
  BackSpace = 4,
  Delete = 5,
  Insert = 6,
  Up = 7,
  Down = 8,
  Left = 9,
  Right = 10,
  Home = 11,
  End = 12,
  PageUp = 13,
  PageDown = 14,
  Function = 15,
};

struct ShortcutSpec {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  KeyKind key_kind = KeyKind::Character;
  uint8_t function_number = 0;
  char32_t character = 0;
  uint32_t id = 0;
  bool allow_in_text = false;
  bool repeat = false;
  friend bool operator==(const ShortcutSpec&, const ShortcutSpec&) = default;
};

}  // namespace vyx
