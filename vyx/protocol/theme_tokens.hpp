#pragma once
// The application's theme tokens, as pages send them with the Tokens command:
// named colours (one value for the light theme, one for the dark), named
// numbers and named font family lists. The command carries them as a
// framework value of this shape:
//   {"colors": {name: rgba | {"light": rgba, "dark": rgba}},
//    "numbers": {name: number}, "fonts": {name: text}}
// with every colour a 0xRRGGBBAA whole number. A missing group is empty.

#include <map>
#include <optional>
#include <string>

#include "vyx/protocol/value.hpp"
#include "vyx/protocol/color.hpp"

namespace vyx {

struct Tokens {
  std::map<std::string, ThemedColor, std::less<>> colors;
  std::map<std::string, double, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> fonts;
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// A colour that is the same in both themes is written as one number.
Value tokens_value(const Tokens& tokens);
// None when the value is not of the shape above: a group that is not an
// object, or an entry of the wrong type (a colour that is no whole number
// from 0 to 0xFFFFFFFF, a number that is not finite, a font that is no text).
std::optional<Tokens> read_tokens(const Value& value);

}  // namespace vyx
