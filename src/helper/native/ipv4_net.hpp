#pragma once
// IPv4 addresses as 4 bytes in network order, and the subnet arithmetic the
// device and conflict checks share. Subnets are always compared on their
// masked network, so a subnet written with host bits set behaves like its
// network.

#include <array>
#include <cstdint>
#include <string>

namespace corvanta::helper::native {

using Ipv4 = std::array<uint8_t, 4>;

uint32_t ipv4_value(const Ipv4& address);
Ipv4 ipv4_from_value(uint32_t value);
// The high `prefix` bits set; prefix is 0..32.
uint32_t prefix_mask(uint8_t prefix);
Ipv4 masked(const Ipv4& address, uint8_t prefix);
// Whether `address` lies in network/prefix.
bool subnet_contains(const Ipv4& network, uint8_t prefix, const Ipv4& address);
// Whether two subnets share an address: they agree on min(a, b) leading bits.
bool subnets_overlap(const Ipv4& a, uint8_t a_prefix, const Ipv4& b, uint8_t b_prefix);
std::string dotted(const Ipv4& address);

// The parameters of one TUN device, already validated by the protocol layer:
// the address, the subnet's network as written, its prefix length and the MTU.
struct TunConfig {
  Ipv4 ip{};
  Ipv4 network{};
  uint8_t prefix = 0;
  uint16_t mtu = 0;

  // The subnet's network with the host bits cleared.
  Ipv4 network_address() const { return masked(network, prefix); }
  friend bool operator==(const TunConfig&, const TunConfig&) = default;
};

}  // namespace corvanta::helper::native
