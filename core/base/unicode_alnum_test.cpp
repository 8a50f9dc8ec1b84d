/*
 * Samples the letter-or-number check across scripts and number kinds, and on characters it has to
 * refuse.
 */
#include "core/base/unicode_alnum.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(UnicodeAlnum, LettersAndNumbersOfEveryScriptButNoPunctuation) {
  for (char32_t yes : {U'a', U'Z', U'0', U'9', U'é', U'ß', U'Ж', U'中', U'ー', U'٣', U'½', U'²', U'Ⅻ', U'𝔸', U'𐐀'}) {
    EXPECT_TRUE(is_unicode_alphanumeric(yes)) << static_cast<uint32_t>(yes);
  }
  // Besides punctuation and spaces, this covers a combining mark (U+0301), an unassigned code
  // point (U+0378) and a noncharacter (U+10FFFF).
  for (char32_t no : {U'_', U' ', U'-', U'*', U'\u2019', U'、', U'\u00a0', U'\u0301', U'€', U'\u0378', U'\U0010FFFF',
                      char32_t{0}}) {
    EXPECT_FALSE(is_unicode_alphanumeric(no)) << static_cast<uint32_t>(no);
  }
}

}  // namespace
}  // namespace corvanta
