/*
 * Checks validation, subnet comparison and the JSON form of the TUN parameters through their
 * public functions. A table of inputs pins which error each bad combination reports, and separate
 * tests look at the values a success returns. Others cover host bits in a cidr, overlap and
 * containment, and which JSON shapes are read or refused. The tests share no state and use fixed
 * literals, so they can run in any order.
 */
#include "src/helper/protocol/tun_params.hpp"

#include <gtest/gtest.h>

namespace corvanta::helper::protocol {
namespace {

// One row of the validation table; a row without an error must be accepted.
struct Case {
  const char* ip;
  const char* cidr;
  uint16_t mtu;
  std::optional<TunParamsError> error;
};

TEST(TunParams, ValidationTable) {
  using E = TunParamsError;
  // Some rows break more than one rule and so pin the order of checks: 1.2.3 with mtu 1 must
  // report InvalidIpv4, not MtuOutOfRange. Prefix 032 is read as decimal 32 and fails the range,
  // while 0024 is too long to parse.
  const Case cases[] = {
      {"10.77.0.5", "10.77.0.0/16", 1400, std::nullopt},
      {"10.77.0.0", "10.77.0.0/16", 1400, E::IpIsNetworkOrBroadcast},
      {"10.77.255.255", "10.77.0.0/16", 1400, E::IpIsNetworkOrBroadcast},
      {"10.77.0.5", "10.77.0.9/16", 1400, std::nullopt},
      {"10.77.0.0", "10.77.0.9/16", 1400, E::IpIsNetworkOrBroadcast},
      {"10.77.255.255", "10.77.0.9/16", 1400, E::IpIsNetworkOrBroadcast},
      {"10.78.0.5", "10.77.0.0/16", 1400, E::IpOutsideCidr},
      {"10.0.0.5", "10.0.0.0/31", 1400, E::PrefixOutOfRange},
      {"10.0.0.5", "10.0.0.0/7", 1400, E::PrefixOutOfRange},
      {"10.0.0.5", "10.0.0.0/032", 1400, E::PrefixOutOfRange},
      {"10.0.0.5", "10.0.0.0/33", 1400, E::InvalidCidr},
      {"10.0.0.5", "10.0.0.0/0024", 1400, E::InvalidCidr},
      {"10.0.0.5", "10.0.0.0", 1400, E::InvalidCidr},
      {"10.0.0.5", "10.0.0.0/16/8", 1400, E::InvalidCidr},
      {"10.0.0.5", "10.0.0/16", 1400, E::InvalidCidr},
      {"1.2.3", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"1.2.3.4.5", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"1.2.3.4.", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"1..3.4", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"256.1.1.1", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"+1.2.3.4", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"1.2.3.4 ", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"0x1.2.3.4", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"1.2.3.0004", "1.2.0.0/16", 1400, E::InvalidIpv4},
      {"010.077.000.005", "10.77.0.0/16", 1400, std::nullopt},
      {"10.77.0.5", "10.77.0.0/16", 575, E::MtuOutOfRange},
      {"10.77.0.5", "10.77.0.0/16", 9001, E::MtuOutOfRange},
      {"10.77.0.5", "10.77.0.0/16", 576, std::nullopt},
      {"10.77.0.5", "10.77.0.0/16", 9000, std::nullopt},
      {"127.0.0.5", "127.0.0.0/8", 1400, E::DenylistedRange},
      {"169.254.4.5", "169.254.4.0/24", 1400, E::DenylistedRange},
      {"0.1.0.5", "0.1.0.0/16", 1400, E::DenylistedRange},
      {"230.0.0.5", "230.0.0.0/8", 1400, E::DenylistedRange},
      {"169.0.0.5", "169.0.0.0/8", 1400, E::DenylistedRange},
      {"100.64.0.5", "100.64.0.0/10", 1400, std::nullopt},
      {"192.168.7.5", "192.168.7.0/24", 1400, std::nullopt},
      {"1.2.3", "10.0.0.0/16", 1, E::InvalidIpv4},
      // Only private and shared address space may carry an overlay.
      {"8.8.8.5", "8.8.8.0/24", 1400, E::DenylistedRange},
      {"11.0.0.5", "11.0.0.0/8", 1400, E::DenylistedRange},
      {"172.15.0.5", "172.15.0.0/16", 1400, E::DenylistedRange},
      {"172.32.0.5", "172.32.0.0/16", 1400, E::DenylistedRange},
      {"100.128.0.5", "100.128.0.0/16", 1400, E::DenylistedRange},
      {"100.64.0.5", "100.64.0.0/9", 1400, E::DenylistedRange},  // reaches below 100.64
      {"192.168.0.5", "192.168.0.0/15", 1400, E::DenylistedRange},
      {"10.0.0.5", "10.0.0.0/8", 1400, std::nullopt},
      {"172.16.0.5", "172.16.0.0/12", 1400, std::nullopt},
      {"172.31.9.5", "172.31.9.0/24", 1400, std::nullopt},
      {"100.127.255.5", "100.127.255.0/24", 1400, std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = validate_tun_params(c.ip, c.cidr, c.mtu);
    SCOPED_TRACE(std::string(c.ip) + " " + c.cidr + " " + std::to_string(c.mtu));
    if (c.error) {
      // A row wrongly accepted ends the whole test here, because error() below may be read only
      // when there is no value.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(name(result.error()), name(*c.error));
    } else {
      // The streamed part is evaluated only when the expectation fails, so error() isn't called on
      // a result that holds a value.
      EXPECT_TRUE(result.has_value()) << name(result.error());
    }
  }
}

TEST(TunParams, ValidatedValues) {
  // Leading zeros must not switch to octal: 010 is 10 rather than 8, and 077 is 77 rather than 63.
  auto plain = validate_tun_params("010.077.000.005", "10.77.0.0/16", 1400);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ip, (Ipv4{10, 77, 0, 5}));
  EXPECT_EQ(plain->network, (Ipv4{10, 77, 0, 0}));
  EXPECT_EQ(plain->prefix, 16);
  EXPECT_EQ(plain->mtu, 1400);
}

// A cidr written with host bits set keeps them in `network`, but its subnet,
// which is what routes and leases are compared by, is the masked one.
TEST(TunParams, HostBitsInCidrCompareAsTheMaskedSubnet) {
  auto written = validate_tun_params("10.77.0.5", "10.77.0.9/16", 1400);
  // The two inputs differ only in the host bits of the cidr, so network differs while subnet()
  // must not.
  auto canonical = validate_tun_params("10.77.0.5", "10.77.0.0/16", 1400);
  ASSERT_TRUE(written && canonical);
  EXPECT_EQ(written->network, (Ipv4{10, 77, 0, 9}));
  EXPECT_EQ(written->subnet(), canonical->subnet());
  EXPECT_EQ(written->subnet().network, (Ipv4{10, 77, 0, 0}));
  // The route the device gets is the ip masked to the prefix.
  EXPECT_EQ(written->subnet(), Ipv4Subnet::of(written->ip, written->prefix));
  EXPECT_EQ(masked_network({10, 77, 0, 9}, 16), (Ipv4{10, 77, 0, 0}));
}

TEST(TunParams, SubnetOverlap) {
  Ipv4Subnet wide = Ipv4Subnet::of({10, 0, 0, 0}, 8);
  Ipv4Subnet inner = Ipv4Subnet::of({10, 77, 3, 1}, 16);
  Ipv4Subnet other = Ipv4Subnet::of({10, 78, 0, 0}, 16);
  EXPECT_TRUE(wide.overlaps(inner));
  EXPECT_TRUE(inner.overlaps(wide));
  EXPECT_FALSE(inner.overlaps(other));
  // Prefix 0 gives a mask of 0, so both sides compare as 0 and overlap whatever their addresses.
  EXPECT_TRUE(Ipv4Subnet::of({1, 2, 3, 4}, 0).overlaps(other));
  EXPECT_TRUE(inner.contains({10, 77, 200, 1}));
  EXPECT_FALSE(inner.contains({10, 78, 0, 1}));
  EXPECT_TRUE(overlaps_denylist({169, 254, 9, 9}, 24));
  EXPECT_TRUE(overlaps_denylist({128, 0, 0, 0}, 1));  // holds the multicast range
  EXPECT_FALSE(overlaps_denylist({10, 0, 0, 0}, 8));
}

TEST(TunParams, JsonForm) {
  TunParams params{"10.77.0.5", "10.77.0.0/16", 1400};
  // Compares the exact text, so a change in key order fails here even though the reader accepts
  // the keys in another order.
  EXPECT_EQ(json::write(encode_tun_params(params)), R"({"ip":"10.77.0.5","cidr":"10.77.0.0/16","mtu":1400})");

  // Each text passed in must be well-formed JSON, since the parse result is dereferenced directly;
  // the refusals tested below come from read_tun_params.
  auto read = [](std::string_view text) { return read_tun_params(*json::parse(text)); };
  auto extra = read(R"({"mtu":1400,"extra":[1],"cidr":"10.77.0.0/16","ip":"10.77.0.5"})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, params);
  auto positional = read(R"(["10.77.0.5","10.77.0.0/16",1400])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, params);
  // Texts are not validated while reading.
  EXPECT_TRUE(read(R"({"ip":"x","cidr":"y","mtu":0})"));
  // In order: mtu missing, ip repeated, mtu one above the uint16_t maximum, mtu negative, mtu
  // written with a fraction, ip as a number, then arrays one value short and one too long.
  for (const char* bad : {R"({"ip":"a","cidr":"b"})", R"({"ip":"a","ip":"a","cidr":"b","mtu":1})",
                          R"({"ip":"a","cidr":"b","mtu":65536})", R"({"ip":"a","cidr":"b","mtu":-1})",
                          R"({"ip":"a","cidr":"b","mtu":1400.0})", R"({"ip":1,"cidr":"b","mtu":1})",
                          R"(["a","b"])", R"(["a","b",1,2])"})
    EXPECT_FALSE(read(bad)) << bad;

  EXPECT_EQ(parse_tun_params(" {\"ip\":\"10.77.0.5\",\"cidr\":\"10.77.0.0/16\",\"mtu\":1400}\n"), params);
  // The object alone would be accepted; the word after it makes the whole text fail.
  EXPECT_FALSE(parse_tun_params(R"({"ip":"10.77.0.5","cidr":"10.77.0.0/16","mtu":1400} trailing)"));
}

}  // namespace
}  // namespace corvanta::helper::protocol
