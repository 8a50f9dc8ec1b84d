/*
 * Pins the exact spelling that normalisation yields, first for single strings, then for the
 * default endpoint, then for a whole settings record. The table rows are compared as complete
 * strings, so a change to trimming, scheme or port handling shows up as a changed row. The record
 * test relies on the template needing nothing but the three field names it touches.
 */
#include "core/rules/mesh_address.hpp"

#include <gtest/gtest.h>

namespace corvanta::rules {
namespace {

TEST(MeshAddress, NormalizeEndpoint) {
  struct Case {
    const char* input;
    uint16_t default_port;
    const char* expected;
  };
  // Rows that must keep their port matter as much as those that lose it: 6801 differs from the
  // default, "06800" differs as text, and in "mesh-a/x:6800" the digits belong to the path.
  const Case cases[] = {
      {"  QUIC://mesh-a:6800  ", 6800, "corvanta://mesh-a"},
      {"mesh-a:6801", 6800, "corvanta://mesh-a:6801"},
      {"mesh-a:06800", 6800, "corvanta://mesh-a:06800"},
      {"mesh-a:6900/relay", 6900, "corvanta://mesh-a/relay"},
      {"mesh-a/x:6800", 6800, "corvanta://mesh-a/x:6800"},
      {"[fd00::1]:6800", 6800, "corvanta://[fd00::1]"},
      {"[fd00::1]:6800/x", 6800, "corvanta://[fd00::1]/x"},
      {"[fd00::1]", 6800, "corvanta://[fd00::1]"},
      {"[fd00::1]x:6800", 6800, "corvanta://[fd00::1]x:6800"},
      {"fe80::6800", 6800, "corvanta://fe80:"},
      {"h:6800:6800", 6800, "corvanta://h:6800"},
      {"https://mesh-a", 6800, "corvanta://https://mesh-a"},
      {"quic://corvanta://mesh-a", 6800, "corvanta://corvanta://mesh-a"},
      {"PyLoR://Mesh-A", 6800, "corvanta://Mesh-A"},
      {"corvanta://", 6800, "corvanta://"},
      {"/only-path:6800", 6800, "corvanta:///only-path:6800"},
      {"", 6800, ""},
      {" \t\u00a0", 6800, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_endpoint(c.input, c.default_port), c.expected) << c.input;
}

TEST(MeshAddress, DefaultRendezvous) {
  EXPECT_TRUE(is_default_rendezvous(kDefaultRendezvousEndpoint));
  // The bare text still carries ":6800", so the next line exercises scheme folding and port
  // removal together.
  std::string bare(strip_endpoint_scheme(kDefaultRendezvousEndpoint));
  EXPECT_TRUE(is_default_rendezvous("QUIC://" + bare));
  EXPECT_FALSE(is_default_rendezvous(""));
  EXPECT_FALSE(is_default_rendezvous("   "));
  EXPECT_FALSE(is_default_rendezvous("mesh-a"));
}

struct Settings {
  std::vector<std::string> rendezvous_endpoints;
  std::optional<std::string> rendezvous_dial_url;
  std::vector<std::string> relay_endpoints;
};

TEST(MeshAddress, NormalizeConfigEndpoints) {
  // The same blank entries go into both lists: the rendezvous list keeps its length of 3, the
  // relay list shrinks to 1. The dial URL is present but empty, and must stay present.
  Settings settings{{"", " ", "mesh-r"}, std::string(), {"", " ", "mesh-r:6900"}};
  normalize_config_endpoints(settings);
  EXPECT_EQ(settings.rendezvous_endpoints, (std::vector<std::string>{"", "", "corvanta://mesh-r"}));
  EXPECT_EQ(settings.rendezvous_dial_url, std::optional<std::string>(""));
  EXPECT_EQ(settings.relay_endpoints, std::vector<std::string>{"corvanta://mesh-r"});

  Settings same{{"mesh-a", "quic://mesh-a:6800", "CORVANTA://mesh-a"}, "mesh-a:6800", {}};
  normalize_config_endpoints(same);
  EXPECT_EQ(same.rendezvous_endpoints, std::vector<std::string>(3, "corvanta://mesh-a"));
  EXPECT_EQ(same.rendezvous_dial_url, "corvanta://mesh-a");

  // An absent dial URL must not turn into an empty one.
  Settings absent{{}, std::nullopt, {}};
  normalize_config_endpoints(absent);
  EXPECT_EQ(absent.rendezvous_dial_url, std::nullopt);
}

}  // namespace
}  // namespace corvanta::rules
