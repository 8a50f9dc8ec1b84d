#pragma once
// The TUN parameters a mesh states for its interface, and their validation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"
#include "src/helper/protocol/record_reader.hpp"

namespace corvanta::helper::protocol {

struct TunParams {
  std::string ip;    // dotted quad, e.g. 10.77.0.5
  std::string cidr;  // address "/" prefix length, e.g. 10.77.0.0/16
  uint16_t mtu = 0;
  friend bool operator==(const TunParams&, const TunParams&) = default;
};

using Ipv4 = std::array<uint8_t, 4>;

uint32_t ipv4_bits(Ipv4 address);  // big-endian reading
Ipv4 ipv4_from_bits(uint32_t bits);
uint32_t prefix_mask(unsigned prefix);  // the `prefix` high bits set; 0..32
std::string ipv4_text(Ipv4 address);

// An IPv4 subnet whose address has its host bits cleared. A cidr may be written
// with host bits set (10.77.0.9/16); every comparison of subnets, routes and
// leases goes through this form so that 10.77.0.9/16 and 10.77.0.0/16 are the
// same subnet.
struct Ipv4Subnet {
  Ipv4 network{};
  uint8_t prefix = 0;

  static Ipv4Subnet of(Ipv4 address, unsigned prefix);
  bool contains(Ipv4 address) const;
  // Agreement on the first min(prefix) bits: containment either way overlaps.
  bool overlaps(const Ipv4Subnet& other) const;
  friend bool operator==(const Ipv4Subnet&, const Ipv4Subnet&) = default;
};

// `address` with its bits past `prefix` cleared.
Ipv4 masked_network(Ipv4 address, unsigned prefix);

struct ValidatedTunParams {
  Ipv4 ip{};
  Ipv4 network{};  // the address part of cidr as written, host bits kept
  uint8_t prefix = 0;
  uint16_t mtu = 0;

  // The subnet with host bits cleared; compare this, never `network`.
  Ipv4Subnet subnet() const { return Ipv4Subnet::of(network, prefix); }
  friend bool operator==(const ValidatedTunParams&, const ValidatedTunParams&) = default;
};

enum class TunParamsError : uint8_t {
  InvalidIpv4,
  InvalidCidr,
  PrefixOutOfRange,
  IpOutsideCidr,
  IpIsNetworkOrBroadcast,
  MtuOutOfRange,
  DenylistedRange,
  ContainsDefaultGateway,
  OverlapsActiveInterfaceSubnet,
};

std::string_view name(TunParamsError error);

// Four parts of 1 to 3 decimal digits, each at most 255; leading zeros read
// as decimal.
std::optional<Ipv4> parse_ipv4(std::string_view text);

struct Cidr {
  Ipv4 address{};  // as written, host bits kept
  uint8_t prefix = 0;  // 0..32
};
std::optional<Cidr> parse_cidr(std::string_view text);

bool overlaps_denylist(Ipv4 network, unsigned prefix);
// Whether the subnet lies wholly inside 10/8, 172.16/12, 192.168/16 or 100.64/10.
bool within_overlay_space(Ipv4 network, unsigned prefix);

Expected<ValidatedTunParams, TunParamsError> validate_tun_params(std::string_view ip, std::string_view cidr,
                                                                 uint16_t mtu);
inline Expected<ValidatedTunParams, TunParamsError> validate_tun_request(const TunParams& params) {
  return validate_tun_params(params.ip, params.cidr, params.mtu);
}

// The JSON object {"ip","cidr","mtu"} in that order.
json::Value encode_tun_params(const TunParams& params);
// Unknown keys are ignored; a missing or repeated key fails; texts are not
// validated here.
Expected<TunParams, DecodeError> read_tun_params(const json::Value& value);
// The same reader over a whole text, such as the daemon program's output:
// nothing but white space may surround the value.
Expected<TunParams, DecodeError> parse_tun_params(std::string_view text);

}  // namespace corvanta::helper::protocol
