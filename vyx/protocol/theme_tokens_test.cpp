/*
 * Checks that theme tokens survive a trip through tokens_value and read_tokens, and that
 * read_tokens refuses malformed values instead of guessing.
 */
#include "vyx/protocol/theme_tokens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vyx {
namespace {

Value object(ValueObject fields) { return Value(std::move(fields)); }

TEST(ThemeTokens, RoundTripWritesASharedColourAsOneNumber) {
  Tokens tokens;
  tokens.colors["accent"] = ThemedColor(Color{0xff0000ff}, Color{0x00ff00ff});
  // A themed colour built from one colour is expected as a plain number, while the two-colour
  // accent becomes an object whose dark field is read below.
  tokens.colors["surface"] = ThemedColor(Color{0xffffffff});
  tokens.numbers["radius"] = 6.5;
  tokens.fonts["body"] = "Inter, sans-serif";
  const Value value = tokens_value(tokens);
  EXPECT_EQ(value.field("colors")->field("surface")->as_number(), 4294967295.0);
  EXPECT_EQ(value.field("colors")->field("accent")->field("dark")->as_number(), double(0x00ff00ffu));
  EXPECT_EQ(read_tokens(value), tokens);
  EXPECT_EQ(read_tokens(object({})), Tokens{}) << "every group may be left out";
}

TEST(ThemeTokens, ValuesOfAnotherShapeAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each entry breaks one rule. The colour numbers sit just outside a whole 32-bit value: below
  // zero, one past 4294967295, and a fraction; a colour object lacking dark is refused too.
  const Value cases[] = {
      Value("tokens"),
      object({{"colors", Value(ValueList{})}}),
      object({{"colors", object({{"a", Value(-1.0)}})}}),
      object({{"colors", object({{"a", Value(4294967296.0)}})}}),
      object({{"colors", object({{"a", Value(1.5)}})}}),
      object({{"colors", object({{"a", object({{"light", Value(1.0)}})}})}}),
      object({{"numbers", object({{"n", Value(nan)}})}}),
      object({{"numbers", object({{"n", Value("1")}})}}),
      object({{"fonts", object({{"f", Value(1.0)}})}}),
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(read_tokens(cases[i])) << "case " << i;
}

}  // namespace
}  // namespace vyx
