#include "core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace corvanta::utf8 {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_EQ(lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated sequence is one replacement, then decoding resumes.
  EXPECT_EQ(lossy("\xE2\x84" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  \n"), "");
  EXPECT_EQ(trim_white_space("\t a\n b \r\n"), "a\n b");
  EXPECT_EQ(trim_white_space("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space("\xFF "), "\xFF");
}

}  // namespace
}  // namespace corvanta::utf8
