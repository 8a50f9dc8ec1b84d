#include "core/base/unicode_space.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(UnicodeSpace, TrimsEveryWhiteSpaceKind) {
  EXPECT_EQ(trim_unicode_space(" \t\u00a0\u3000a b\u2028\n\r "), "a b");
  EXPECT_EQ(trim_unicode_space("\u200b x"), "\u200b x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space("  "), "");
  EXPECT_EQ(trim_unicode_space("é\u00a0"), "é");
}

TEST(UnicodeSpace, BlanksKeepLineBreaks) {
  EXPECT_EQ(trim_blanks(" 22\r\n "), "22\r\n");
  EXPECT_EQ(trim_blanks("\n 80\t"), "\n 80");
  EXPECT_EQ(trim_blanks("\u2003x\u2003"), "x");
}

TEST(UnicodeSpace, InvalidBytesStopTrimming) {
  EXPECT_EQ(trim_unicode_space(" \xff "), "\xff");
  EXPECT_EQ(trim_unicode_space("\xc2"), "\xc2");
}

}  // namespace
}  // namespace corvanta
