/*
 * Checks base32 output, key-derived peer ids and overlay addresses against known values and
 * bounds.
 */
#include "sim/mesh/identity.hpp"

#include <gtest/gtest.h>

#include "sim/mesh/mesh_state.hpp"

namespace corvanta::sim {
namespace {

TEST(Identity, Base32MatchesTheStandardVectorsInLowerCaseWithoutPadding) {
  EXPECT_EQ(base32_lower(""), "");
  EXPECT_EQ(base32_lower("f"), "my");
  // The 16 bits split into 01100 11001 10111 and a last 1 padded to 10000: m, z, x, q.
  EXPECT_EQ(base32_lower("fo"), "mzxq");
  EXPECT_EQ(base32_lower("foob"), "mzxw6yq");
  EXPECT_EQ(base32_lower("foobar"), "mzxw6ytboi");
}

TEST(Identity, GeneratedKeyGivesA52CharacterPeerId) {
  auto key = generate_identity_key();
  ASSERT_TRUE(key);
  auto id = peer_id_from_key(*key);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 52u);
  EXPECT_EQ(peer_id_from_key(*key), id) << "stable for one key";
  EXPECT_FALSE(peer_id_from_key("not a key"));
}

TEST(Identity, OverlayAddressesStayInsideTheSubnetAndAvoidItsEnds) {
  for (int i = 0; i < 200; ++i) {
    // A /30 has four addresses, and without the first and last only .1 and .2 remain.
    std::string ip = overlay_ip_for("10.9.8.0/30", simulated_peer_id(std::to_string(i)));
    EXPECT_TRUE(ip == "10.9.8.1" || ip == "10.9.8.2") << ip;
  }
  // Refused for a prefix below 8, then for a missing octet, then for text after the prefix.
  EXPECT_EQ(overlay_ip_for("10.0.0.0/7", "p"), "");
  EXPECT_EQ(overlay_ip_for("10.0.0/16", "p"), "");
  EXPECT_EQ(overlay_ip_for("10.0.0.0/16x", "p"), "");
}

}  // namespace
}  // namespace corvanta::sim
