/*
 * Checks the lease rules with a table of snapshots and the interface name with fixed byte arrays,
 * without touching the kernel. Each table row pairs parameters with a snapshot that mostly holds
 * one obstacle, so a wrong result points to a single rule.
 */
#include "src/helper/native/route_conflicts.hpp"

#include <gtest/gtest.h>

#include "src/helper/native/tun_device.hpp"

namespace corvanta::helper::native {
namespace {

using protocol::TunParamsError;

Ipv4Subnet subnet(Ipv4 address, uint8_t prefix) { return Ipv4Subnet::of(address, prefix); }

TEST(RouteConflicts, ChecksInTheirOrder) {
  // Every row is checked against this key. The instance name is compared with case and together
  // with the uid, so neither {"home", 1001} nor {"Home", 1000} takes it.
  const LeaseKey key{"home", 1000};
  struct Case {
    const char* name;
    TunParams params;
    NamespaceSnapshot snapshot;
    // An empty value means that the lease must be accepted.
    std::optional<HelperError> error;
  };
  Case cases[] = {
      {"empty namespace", {"10.9.0.5", "10.9.0.0/24", 1400}, {}, std::nullopt},
      {"same instance and uid", {"10.9.0.5", "10.9.0.0/24", 1400}, {.lease_keys = {{"home", 1000}}},
       HelperErrorKind::LeaseConflict},
      {"taken instance wins over bad parameters", {"bad", "10.9.0.0/24", 1400}, {.lease_keys = {{"home", 1000}}},
       HelperErrorKind::LeaseConflict},
      {"same instance, other uid", {"10.9.0.5", "10.9.0.0/24", 1400}, {.lease_keys = {{"home", 1001}, {"Home", 1000}}},
       std::nullopt},
      {"invalid parameters", {"10.9.0.5", "10.9.0.0/24", 100}, {}, HelperError::from(TunParamsError::MtuOutOfRange)},
      {"default gateway inside", {"192.168.0.5", "192.168.0.0/16", 1400}, {.default_gateways = {{192, 168, 1, 1}}},
       HelperError::from(TunParamsError::ContainsDefaultGateway)},
      {"broader interface subnet", {"10.1.2.5", "10.1.2.0/25", 1400},
       {.interface_addresses = {subnet({10, 1, 2, 3}, 24)}},
       HelperError::from(TunParamsError::OverlapsActiveInterfaceSubnet)},
      {"narrower interface subnet", {"10.1.0.5", "10.1.0.0/16", 1400},
       {.interface_addresses = {subnet({10, 1, 2, 3}, 24)}}, std::nullopt},
      {"address without prefix", {"10.1.0.5", "10.1.0.0/16", 1400}, {.interface_addresses = {subnet({1, 2, 3, 4}, 0)}},
       HelperError::from(TunParamsError::OverlapsActiveInterfaceSubnet)},
      {"broader route", {"10.9.0.5", "10.9.0.0/24", 1400}, {.routes = {subnet({10, 0, 0, 0}, 8)}},
       HelperErrorKind::RouteConflict},
      {"equal route", {"10.9.0.5", "10.9.0.0/24", 1400}, {.routes = {subnet({10, 9, 0, 0}, 24)}},
       HelperErrorKind::RouteConflict},
      {"narrower route", {"10.9.0.5", "10.9.0.0/24", 1400}, {.routes = {subnet({10, 9, 0, 128}, 25)}}, std::nullopt},
      {"default route", {"10.9.0.5", "10.9.0.0/24", 1400}, {.routes = {subnet({0, 0, 0, 0}, 0)}}, std::nullopt},
      {"host bits in the subnet", {"10.9.0.5", "10.9.0.9/24", 1400}, {.routes = {subnet({10, 9, 0, 0}, 24)}},
       HelperErrorKind::RouteConflict},
      {"narrower lease subnet", {"10.7.0.5", "10.7.0.0/16", 1400}, {.lease_subnets = {subnet({10, 7, 3, 0}, 24)}},
       HelperErrorKind::LeaseConflict},
      {"disjoint lease subnet", {"10.8.0.5", "10.8.0.0/16", 1400}, {.lease_subnets = {subnet({10, 7, 3, 0}, 24)}},
       std::nullopt},
  };
  for (Case& c : cases) {
    auto result = check_new_lease(key, c.params, c.snapshot);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      // Comparing the whole error also tells apart the reasons that share the parameter refusal.
      EXPECT_EQ(result.error(), *c.error) << c.name << ": " << result.error().text();
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
    }
  }
}

// The first five bytes are read as a little-endian number, so 01 02 03 04 ab gives ab04030201, and
// the last three bytes have no effect. The zero case shows that leading zeros are kept. The name
// is then 13 characters long, within the 15 that Linux allows.
TEST(TunInterfaceName, IsCvtAndTenHexDigitsOfFortyBits) {
  EXPECT_EQ(tun_interface_name({0x01, 0x02, 0x03, 0x04, 0xab, 0xff, 0xff, 0xff}), "cvtab04030201");
  EXPECT_EQ(tun_interface_name({0, 0, 0, 0, 0, 9, 9, 9}), "cvt0000000000");
}

}  // namespace
}  // namespace corvanta::helper::native
