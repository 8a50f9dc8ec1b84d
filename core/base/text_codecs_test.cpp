/*
 * Pins down the hex digit, encode and decode helpers and the exact escapes of TOML quoting,
 * including the results for malformed hex.
 */
#include <gtest/gtest.h>

#include "core/base/hex.hpp"
#include "core/base/toml_quote.hpp"

namespace corvanta {
namespace {

TEST(Hex, DigitsOfEitherCaseAndEncoding) {
  EXPECT_EQ(hex::digit_value('0'), 0);
  EXPECT_EQ(hex::digit_value('f'), 15);
  EXPECT_EQ(hex::digit_value('F'), 15);
  EXPECT_EQ(hex::digit_value('g'), -1);
  // '/' comes right before '0' and 'g' right after 'f', so these two cases catch a range check
  // that is off by one.
  EXPECT_EQ(hex::digit_value('/'), -1);
  EXPECT_EQ(hex::lower_digit_value('a'), 10);
  EXPECT_EQ(hex::lower_digit_value('A'), -1);
  // The length is given because the literal starts with a NUL byte, where a view made from the
  // pointer alone would end.
  EXPECT_EQ(hex::encode(std::string_view("\x00\x7f\xab", 3)), "007fab");
  EXPECT_EQ(hex::encode(std::string_view("\xab"), hex::Case::Upper), "AB");
  EXPECT_EQ(hex::decode("007fAb"), std::string("\x00\x7f\xab", 3));
  EXPECT_EQ(hex::decode(""), std::string());
  EXPECT_EQ(hex::decode("abc"), std::nullopt);
  EXPECT_EQ(hex::decode("0g"), std::nullopt);
}

TEST(TomlQuote, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(quote_toml_string(""), "\"\"");
  EXPECT_EQ(quote_toml_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_toml_string("\t\n\r\b\f"), "\"\\t\\n\\r\\b\\f\"");
  EXPECT_EQ(quote_toml_string(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001F\\u007F\"");
  EXPECT_EQ(quote_toml_string("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

}  // namespace
}  // namespace corvanta
