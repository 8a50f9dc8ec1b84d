/*
 * Pins which names pass and which are refused, at the edges of the length limits and for bytes
 * outside the identifier set.
 */
#include "src/helper/protocol/names.hpp"

#include <gtest/gtest.h>

namespace corvanta::helper::protocol {
namespace {

TEST(HelperNames, InstanceAndInterfaceRules) {
  EXPECT_TRUE(is_helper_instance_name("default"));
  EXPECT_TRUE(is_helper_instance_name("Work-mesh_2"));
  EXPECT_TRUE(is_helper_instance_name(std::string(64, 'a')));
  // The accented letter is two bytes above 0x7F, and neither falls in an accepted range.
  for (std::string_view bad : {"", "my.mesh", "a b", "a/b", "caf\xc3\xa9", "a\n"})
    EXPECT_FALSE(is_helper_instance_name(bad)) << bad;
  EXPECT_FALSE(is_helper_instance_name(std::string(65, 'a')));

  // 13 and 15 bytes pass; the 16-byte name below is one too long.
  EXPECT_EQ(interface_name("cvt00000000ab"), "cvt00000000ab");
  EXPECT_EQ(interface_name("fifteen-chars-x"), "fifteen-chars-x");
  for (std::string_view bad : {"", "sixteen-chars-xx", "tun0.1", "tun%d"})
    EXPECT_EQ(failure_kind(interface_name(bad)), HelperErrorKind::InterfaceName) << bad;
}

}  // namespace
}  // namespace corvanta::helper::protocol
