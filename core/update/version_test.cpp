/*
 * Checks parse_version at the edges of its accepted ranges, and the order in which versions
 * compare.
 */
#include "core/update/version.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

TEST(Version, ParsesOnlyThreeCanonicalPiecesWithinRange) {
  EXPECT_EQ(parse_version("0.3.4"), (Version{0, 3, 4}));
  EXPECT_EQ(parse_version("255.255.65535"), (Version{255, 255, 65535}));
  EXPECT_EQ(parse_version("0.0.0"), (Version{0, 0, 0}));
  EXPECT_EQ(parse_version("10.20.30")->text(), "10.20.30");
  // 1.2.123456 is refused for its length before a digit is read, while 0.0.65536 passes the length
  // check and exceeds the maximum.
  for (const char* text : {"0.3", "0.3.4.1", "0.3.4.", ".0.3", "0..3", "", "00.3.4", "0.03.4", "+1.2.3", "1.2.-3",
                           "256.0.0", "0.256.0", "0.0.65536", "1.2.123456", "1.2.3 ", " 1.2.3", "1.2.x", "1.2.000001"}) {
    EXPECT_EQ(parse_version(text), std::nullopt) << text;
  }
}

TEST(Version, OrdersByMajorThenMinorThenPatch) {
  // Compared as text, 0.10.0 would sort before 0.9.9; the pieces compare as numbers.
  EXPECT_GT(*parse_version("0.10.0"), *parse_version("0.9.9"));
  EXPECT_GT(*parse_version("1.0.0"), *parse_version("0.255.65535"));
  EXPECT_GT(*parse_version("0.3.5"), *parse_version("0.3.4"));
  EXPECT_EQ(*parse_version("0.3.4"), (Version{0, 3, 4}));
}

}  // namespace
}  // namespace corvanta::update
