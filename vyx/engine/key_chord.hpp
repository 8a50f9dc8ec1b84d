#pragma once
// Key chords and the parser of key names such as "tab", "shift+tab",
// "space", "enter", "ctrl+s" or "f5".

#include <cstdint>
#include <string>
#include <string_view>

#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/shortcut.hpp"

namespace vyx {

struct KeyChord {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  KeyKind kind = KeyKind::Character;
  uint8_t function_number = 0;  // for KeyKind::Function
  char32_t character = 0;       // for KeyKind::Character
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Parses modifiers joined with '+' followed by one key. On Linux the
// platform's primary modifier ("mod", "cmd") is Control. Names are not case
// sensitive; a single character stands for itself (letters in lower case).
Expected<KeyChord, std::string> parse_key_chord(std::string_view name);

}  // namespace vyx
