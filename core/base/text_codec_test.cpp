/*
 * Checks the unpadded lower-case Base32 encoder against known vectors, and the white-space
 * trimmers on ASCII, multi-byte and all-blank input.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base/base32.hpp"
#include "core/base/unicode_space.hpp"

namespace corvanta {
namespace {

std::string b32(std::string_view text) {
  return base32_lower_unpadded({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

TEST(Base32, Rfc4648VectorsLowerCaseWithoutPadding) {
  EXPECT_EQ(b32(""), "");
  EXPECT_EQ(b32("f"), "my");
  EXPECT_EQ(b32("fo"), "mzxq");
  EXPECT_EQ(b32("foo"), "mzxw6");
  EXPECT_EQ(b32("foob"), "mzxw6yq");
  EXPECT_EQ(b32("fooba"), "mzxw6ytb");
  EXPECT_EQ(b32("foobar"), "mzxw6ytboi");
  // 32 bytes are 256 bits; at five bits a digit, 51 digits hold 255 of them and a 52nd carries the
  // last bit.
  EXPECT_EQ(b32(std::string(32, '\xff')).size(), 52u);
}

TEST(UnicodeSpace, TrimsAsciiAndWideSpacesOnly) {
  EXPECT_EQ(trim_unicode_space(" \t\r\n a b \x0b\x0c"), "a b");
  // U+00A0, U+3000 and U+2028 are white space; U+00E9 is not.
  EXPECT_EQ(trim_unicode_space("\xc2\xa0x\xe3\x80\x80\xe2\x80\xa8"), "x");
  // U+00E9 ends in the byte 0xA9, so trimming has to judge decoded characters rather than single
  // bytes.
  EXPECT_EQ(trim_unicode_space("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space_start("  x "), "x ");
  EXPECT_EQ(trim_unicode_space_end("  x "), "  x");
}

}  // namespace
}  // namespace corvanta
