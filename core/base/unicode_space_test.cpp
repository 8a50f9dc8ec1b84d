#include "core/base/unicode_space.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(UnicodeSpace, TrimsEveryWhiteSpaceKind) {
  EXPECT_EQ(trim_unicode_space(" \t\u00a0\u3000a b\u2028\n\r "), "a b");
  EXPECT_EQ(trim_unicode_space("\u200b x"), "\u200b x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space("  "), "");
  EXPECT_EQ(trim_unicode_space("é\u00a0"), "é");
  EXPECT_EQ(trim_unicode_space(" \t\r\n a\n b \x0b\x0c"), "a\n b");
  EXPECT_EQ(trim_unicode_space("x\u2008\u2009\u205f\u0085"), "x");  // two-, three-byte spaces at the end
  EXPECT_EQ(trim_unicode_space_start("  x "), "x ");
  EXPECT_EQ(trim_unicode_space_end("  x "), "  x");
}

TEST(UnicodeSpace, BlanksKeepLineBreaks) {
  EXPECT_EQ(trim_blanks(" 22\r\n "), "22\r\n");
  EXPECT_EQ(trim_blanks("\n 80\t"), "\n 80");
  EXPECT_EQ(trim_blanks("\u2003x\u2003"), "x");
}

TEST(UnicodeSpace, InvalidBytesStopTrimming) {
  EXPECT_EQ(trim_unicode_space(" \xff "), "\xff");
  EXPECT_EQ(trim_unicode_space("\xc2"), "\xc2");
  // Byte pairs that only look like a space when their faults are ignored:
  // a non-continuation second byte, and an overlong U+0020.
  EXPECT_EQ(trim_unicode_space("\xc2\x05x"), "\xc2\x05x");
  EXPECT_EQ(trim_unicode_space("x\xc0\xa0"), "x\xc0\xa0");
  EXPECT_EQ(trim_unicode_space_end("x\x85"), "x\x85");  // a lone continuation byte, not U+0085
}

}  // namespace
}  // namespace corvanta
