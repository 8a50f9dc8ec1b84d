#include "src/helper/native/route_conflicts.hpp"

#include <gtest/gtest.h>

#include "src/helper/native/tun_device.hpp"

namespace corvanta::helper::native {
namespace {

TunConfig config(Ipv4 network, uint8_t prefix) {
  Ipv4 ip = network;
  ip[3] = static_cast<uint8_t>(ip[3] | 5);
  return TunConfig{ip, network, prefix, 1400};
}

TEST(RouteConflicts, ChecksInTheirOrder) {
  const LeaseKey key{"home", 1000};
  struct Case {
    const char* name;
    TunConfig config;
    NamespaceSnapshot snapshot;
    std::optional<NativeError> error;
  };
  Case cases[] = {
      {"empty namespace", config({10, 9, 0, 0}, 24), {}, std::nullopt},
      {"same instance and uid", config({10, 9, 0, 0}, 24), {.lease_keys = {{"home", 1000}}}, NativeError::LeaseConflict},
      {"same instance, other uid", config({10, 9, 0, 0}, 24), {.lease_keys = {{"home", 1001}, {"Home", 1000}}},
       std::nullopt},
      {"default gateway inside", config({192, 168, 0, 0}, 16), {.default_gateways = {{192, 168, 1, 1}}},
       NativeError::ContainsDefaultGateway},
      {"broader interface subnet", config({10, 1, 2, 0}, 25), {.interface_addresses = {{{10, 1, 2, 3}, 24}}},
       NativeError::OverlapsActiveInterfaceSubnet},
      {"narrower interface subnet", config({10, 1, 0, 0}, 16), {.interface_addresses = {{{10, 1, 2, 3}, 24}}},
       std::nullopt},
      {"address without prefix", config({10, 1, 0, 0}, 16), {.interface_addresses = {{{1, 2, 3, 4}, 0}}},
       NativeError::OverlapsActiveInterfaceSubnet},
      {"broader route", config({10, 9, 0, 0}, 24), {.routes = {{{10, 0, 0, 0}, 8}}}, NativeError::RouteConflict},
      {"equal route", config({10, 9, 0, 0}, 24), {.routes = {{{10, 9, 0, 0}, 24}}}, NativeError::RouteConflict},
      {"narrower route", config({10, 9, 0, 0}, 24), {.routes = {{{10, 9, 0, 128}, 25}}}, std::nullopt},
      {"default route", config({10, 9, 0, 0}, 24), {.routes = {{{0, 0, 0, 0}, 0}}}, std::nullopt},
      {"host bits in the subnet", config({10, 9, 0, 9}, 24), {.routes = {{{10, 9, 0, 0}, 24}}},
       NativeError::RouteConflict},
      {"narrower lease subnet", config({10, 7, 0, 0}, 16), {.lease_subnets = {{{10, 7, 3, 0}, 24}}},
       NativeError::LeaseConflict},
      {"disjoint lease subnet", config({10, 8, 0, 0}, 16), {.lease_subnets = {{{10, 7, 3, 0}, 24}}}, std::nullopt},
  };
  for (Case& c : cases) {
    auto result = check_new_lease(key, c.config, c.snapshot);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
  }
}

TEST(TunInterfaceName, IsCvtAndTenHexDigitsOfFortyBits) {
  EXPECT_EQ(tun_interface_name({0x01, 0x02, 0x03, 0x04, 0xab, 0xff, 0xff, 0xff}), "cvtab04030201");
  EXPECT_EQ(tun_interface_name({0, 0, 0, 0, 0, 9, 9, 9}), "cvt0000000000");
  EXPECT_TRUE(valid_interface_name("cvtab04030201"));
  EXPECT_FALSE(valid_interface_name(""));
  EXPECT_FALSE(valid_interface_name("sixteen-chars-xx"));
  EXPECT_FALSE(valid_interface_name("eth0.1"));
}

TEST(Ipv4Net, MasksAndComparesSubnets) {
  EXPECT_EQ(masked({10, 77, 0, 9}, 16), (Ipv4{10, 77, 0, 0}));
  EXPECT_EQ(masked({10, 77, 0, 9}, 0), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(masked({10, 77, 0, 9}, 32), (Ipv4{10, 77, 0, 9}));
  EXPECT_TRUE(subnets_overlap({10, 7, 0, 0}, 16, {10, 7, 3, 0}, 24));
  EXPECT_FALSE(subnets_overlap({10, 8, 0, 0}, 16, {10, 7, 3, 0}, 24));
  EXPECT_EQ(dotted({192, 168, 1, 10}), "192.168.1.10");
}

}  // namespace
}  // namespace corvanta::helper::native
