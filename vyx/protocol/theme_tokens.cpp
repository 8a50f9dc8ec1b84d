/*
 * Translates theme tokens to a framework value and back. Writing goes through the three maps in
 * name order; reading passes each group to read_group with a function that checks one entry and
 * stores it. The first entry that does not fit ends the reading, and the result is then empty
 * rather than partly filled.
 */
#include "vyx/protocol/theme_tokens.hpp"

#include <cmath>

namespace vyx {
namespace {

std::optional<Color> read_color(const Value* value) {
  std::optional<double> n = value ? value->as_number() : std::nullopt;
  // Written as a negated range so that NaN, for which both comparisons are false, is rejected
  // before the cast.
  if (!n || !(*n >= 0 && *n <= 4294967295.0) || *n != std::floor(*n)) return std::nullopt;
  return Color{static_cast<uint32_t>(*n)};
}

// A double holds each 32-bit whole number exactly, so the colour survives the round trip.
Value color_value(Color c) { return Value(static_cast<double>(c.rgba)); }

// Reads every field of an optional object group with `entry`; false when the
// group or one of its entries does not fit.
template <typename Entry>
bool read_group(const Value& tokens, std::string_view name, Entry entry) {
  const Value* group = tokens.field(name);
  // An absent or none group succeeds without calling entry, which leaves its map empty.
  if (!group || group->is_none()) return true;
  const ValueObject* fields = group->as_object();
  if (!fields) return false;
  for (const auto& [key, value] : *fields) {
    if (!entry(key, value)) return false;
  }
  return true;
}

}  // namespace

Value tokens_value(const Tokens& tokens) {
  ValueObject colors;
  for (const auto& [name, color] : tokens.colors) {
    // A pair of equal colours shrinks to one number, which read_tokens expands to both themes
    // again.
    if (color.light == color.dark) {
      colors.emplace_back(name, color_value(color.light));
    } else {
      colors.emplace_back(name, Value(ValueObject{{"light", color_value(color.light)}, {"dark", color_value(color.dark)}}));
    }
  }
  ValueObject numbers;
  for (const auto& [name, number] : tokens.numbers) numbers.emplace_back(name, Value(number));
  ValueObject fonts;
  for (const auto& [name, family] : tokens.fonts) fonts.emplace_back(name, Value(family));
  return Value(ValueObject{{"colors", Value(std::move(colors))},
                           {"numbers", Value(std::move(numbers))},
                           {"fonts", Value(std::move(fonts))}});
}

std::optional<Tokens> read_tokens(const Value& value) {
  if (!value.as_object()) return std::nullopt;
  Tokens tokens;
  const bool fits =
      read_group(value, "colors",
                 [&](const std::string& name, const Value& entry) {
                   // A plain number is tried first; anything else must supply both light and dark,
                   // as a single theme's colour is not enough.
                   if (auto both = read_color(&entry)) {
                     tokens.colors[name] = ThemedColor(*both);
                     return true;
                   }
                   auto light = read_color(entry.field("light"));
                   auto dark = read_color(entry.field("dark"));
                   if (!light || !dark) return false;
                   tokens.colors[name] = ThemedColor(*light, *dark);
                   return true;
                 }) &&
      read_group(value, "numbers",
                 [&](const std::string& name, const Value& entry) {
                   std::optional<double> n = entry.as_number();
                   if (!n || !std::isfinite(*n)) return false;
                   // Assignment lets a later entry with the same name replace an earlier one.
                   tokens.numbers[name] = *n;
                   return true;
                 }) &&
      read_group(value, "fonts", [&](const std::string& name, const Value& entry) {
        const std::string* family = entry.as_text();
        if (!family) return false;
        tokens.fonts[name] = *family;
        return true;
      });
  // Tokens may already hold entries read before the failure, so it is dropped whole.
  if (!fits) return std::nullopt;
  return tokens;
}

}  // namespace vyx
