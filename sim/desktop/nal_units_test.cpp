/*
 * Feeds small handmade Annex-B streams through the splitter and the converter and compares the
 * exact bytes that come out. The unit headers are real type codes, so the role lookup for both
 * codecs is covered too.
 */
#include "sim/desktop/nal_units.hpp"

#include <gtest/gtest.h>

namespace corvanta::sim::desktop {
namespace {

// Building from a list keeps embedded zeros, which a string literal would need an explicit length
// for.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

TEST(NalUnits, SplitsOnThreeAndFourByteStartCodesAndDropsTrailingZeros) {
  std::string stream = bytes({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0x01, 0x00, 0x00});
  auto units = split_annexb(stream);
  // Stops the test here on a wrong count, since the lines below index the vector.
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0], bytes({0x67, 0xAA}));
  EXPECT_EQ(units[1], bytes({0x68, 0xBB}));
  EXPECT_EQ(units[2], bytes({0x65, 0x01}));
}

TEST(NalUnits, AccessUnitKeepsSlicesLengthPrefixedAndFindsParameterSets) {
  // H.264: delimiter, SPS, PPS, IDR slice.
  auto h264 = convert_access_unit(
      Codec::H264, bytes({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88}));
  EXPECT_TRUE(h264.key);
  EXPECT_EQ(h264.sps, bytes({0x67, 0x42}));
  EXPECT_EQ(h264.pps, bytes({0x68, 0xCE}));
  EXPECT_EQ(h264.data, bytes({0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 2, 0x68, 0xCE, 0, 0, 0, 2, 0x65, 0x88}))
      << "the delimiter is dropped";
  // H.265: VPS (type 32), a trailing picture (type 1) is no key.
  auto h265 = convert_access_unit(Codec::H265, bytes({0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x02, 0x01, 0xD0}));
  // The header 0x02 shifted right by one is type 1, outside the key range 16 to 21.
  EXPECT_FALSE(h265.key);
  EXPECT_EQ(h265.vps, bytes({0x40, 0x01, 0x0C}));
  // An IDR_W_RADL (type 19) is a key picture.
  EXPECT_TRUE(convert_access_unit(Codec::H265, bytes({0, 0, 1, 0x26, 0x01, 0xAF})).key);
}

}  // namespace
}  // namespace corvanta::sim::desktop
