/*
 * Checks the encoder against the RFC 4648 vectors, lower-cased and stripped of padding, and checks
 * one longer length.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base/base32.hpp"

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
  // 32 bytes are 256 bits: 51 full symbols and one for the last bit.
  EXPECT_EQ(b32(std::string(32, '\xff')).size(), 52u);
}

}  // namespace
}  // namespace corvanta
