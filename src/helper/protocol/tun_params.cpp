/*
 * Turns the ip, cidr and mtu of a TUN interface from text into checked binary values, and moves
 * the same three fields to and from JSON. Reading JSON yields plain texts; validate_tun_params
 * then parses them, tests them in a fixed order and returns either the values or the first error
 * met. Addresses are compared as 32-bit integers under a prefix mask, and Ipv4Subnet::of is the
 * step that clears host bits before subnets are compared.
 */
#include "src/helper/protocol/tun_params.hpp"

#include "core/base/error.hpp"

namespace corvanta::helper::protocol {

uint32_t ipv4_bits(Ipv4 address) {
  return (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) | (uint32_t{address[2]} << 8) |
         uint32_t{address[3]};
}

Ipv4 ipv4_from_bits(uint32_t bits) {
  return {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits)};
}

uint32_t prefix_mask(unsigned prefix) {
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 must not reach the shift below. Prefix
  // 16 gives 0xFFFF0000.
  if (prefix == 0) return 0;
  if (prefix >= 32) return UINT32_MAX;
  return UINT32_MAX << (32 - prefix);
}

std::string ipv4_text(Ipv4 address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

Ipv4 masked_network(Ipv4 address, unsigned prefix) { return ipv4_from_bits(ipv4_bits(address) & prefix_mask(prefix)); }

Ipv4Subnet Ipv4Subnet::of(Ipv4 address, unsigned prefix) {
  // Clamped before the narrowing cast, since a prefix of 256 would otherwise become 0 and cover
  // the whole address space.
  unsigned clamped = prefix > 32 ? 32 : prefix;
  return {masked_network(address, clamped), static_cast<uint8_t>(clamped)};
}

// Masks only the argument, so it relies on network having its host bits cleared, as of() leaves
// it; with host bits set there it would match nothing.
bool Ipv4Subnet::contains(Ipv4 address) const {
  return (ipv4_bits(address) & prefix_mask(prefix)) == ipv4_bits(network);
}

bool Ipv4Subnet::overlaps(const Ipv4Subnet& other) const {
  uint32_t mask = prefix_mask(prefix < other.prefix ? prefix : other.prefix);
  return (ipv4_bits(network) & mask) == (ipv4_bits(other.network) & mask);
}

std::string_view name(TunParamsError error) {
  switch (error) {
    case TunParamsError::InvalidIpv4: return "InvalidIpv4";
    case TunParamsError::InvalidCidr: return "InvalidCidr";
    case TunParamsError::PrefixOutOfRange: return "PrefixOutOfRange";
    case TunParamsError::IpOutsideCidr: return "IpOutsideCidr";
    case TunParamsError::IpIsNetworkOrBroadcast: return "IpIsNetworkOrBroadcast";
    case TunParamsError::MtuOutOfRange: return "MtuOutOfRange";
    case TunParamsError::DenylistedRange: return "DenylistedRange";
    case TunParamsError::ContainsDefaultGateway: return "ContainsDefaultGateway";
    case TunParamsError::OverlapsActiveInterfaceSubnet: return "OverlapsActiveInterfaceSubnet";
  }
  return "InvalidIpv4";
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 3 ASCII digits, read as decimal.
std::optional<unsigned> small_decimal(std::string_view digits) {
  // Three digits cap the value at 999, so the sum below can't overflow; 0024 is refused for its
  // length although its value is small.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  Ipv4 address{};
  size_t start = 0;
  for (size_t part = 0; part < 4; ++part) {
    size_t dot = text.find('.', start);
    bool last = part == 3;
    // The first three parts need a dot after them and the fourth must have none, so 1.2.3 fails at
    // the third part and 1.2.3.4.5 at the fourth.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    std::string_view digits = text.substr(start, last ? std::string_view::npos : dot - start);
    std::optional<unsigned> value = small_decimal(digits);
    if (!value || *value > 255) return std::nullopt;
    address[part] = static_cast<uint8_t>(*value);
    start = dot + 1;
  }
  return address;
}

std::optional<Cidr> parse_cidr(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<unsigned> prefix = small_decimal(text.substr(slash + 1));
  if (!prefix || *prefix > 32) return std::nullopt;
  std::optional<Ipv4> address = parse_ipv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  return Cidr{*address, static_cast<uint8_t>(*prefix)};
}

namespace {

struct DenylistedRange {
  Ipv4 network;
  uint8_t prefix;
};

constexpr DenylistedRange kDenylist[] = {
    {{0, 0, 0, 0}, 8},      // the current network
    {{127, 0, 0, 0}, 8},    // loopback
    {{169, 254, 0, 0}, 16}, // link-local
    {{224, 0, 0, 0}, 3},    // multicast and the reserved ranges above it
};

// An overlay range comes from the mesh's configuration, which a mesh owner on
// another machine chooses; outside private and shared address space it would
// take routes to public hosts away from the machine's own uplink.
constexpr DenylistedRange kOverlaySpace[] = {
    {{10, 0, 0, 0}, 8},
    {{172, 16, 0, 0}, 12},
    {{192, 168, 0, 0}, 16},
    {{100, 64, 0, 0}, 10},  // shared address space
};

}  // namespace

bool within_overlay_space(Ipv4 network, unsigned prefix) {
  for (const DenylistedRange& range : kOverlaySpace) {
    if (prefix >= range.prefix && Ipv4Subnet::of(network, range.prefix) == Ipv4Subnet::of(range.network, range.prefix))
      return true;
  }
  return false;
}

bool overlaps_denylist(Ipv4 network, unsigned prefix) {
  Ipv4Subnet subnet = Ipv4Subnet::of(network, prefix);
  for (const DenylistedRange& range : kDenylist)
    if (subnet.overlaps(Ipv4Subnet::of(range.network, range.prefix))) return true;
  return false;
}

Expected<ValidatedTunParams, TunParamsError> validate_tun_params(std::string_view ip, std::string_view cidr,
                                                                 uint16_t mtu) {
  std::optional<Ipv4> address = parse_ipv4(ip);
  if (!address) return std::unexpected(TunParamsError::InvalidIpv4);
  std::optional<Cidr> parsed = parse_cidr(cidr);
  if (!parsed) return std::unexpected(TunParamsError::InvalidCidr);
  // parse_cidr has already refused anything above 32, so 33 is InvalidCidr while 31 is
  // PrefixOutOfRange. A /30 is the smallest subnet let through, with two addresses between network
  // and broadcast.
  if (parsed->prefix < 8 || parsed->prefix > 30) return std::unexpected(TunParamsError::PrefixOutOfRange);
  Ipv4Subnet subnet = Ipv4Subnet::of(parsed->address, parsed->prefix);
  if (!subnet.contains(*address)) return std::unexpected(TunParamsError::IpOutsideCidr);
  uint32_t mask = prefix_mask(parsed->prefix);
  uint32_t bits = ipv4_bits(*address);
  uint32_t network_bits = ipv4_bits(parsed->address);
  if (bits == (network_bits & mask) || bits == (network_bits | ~mask))
    return std::unexpected(TunParamsError::IpIsNetworkOrBroadcast);
  if (mtu < 576 || mtu > 9000) return std::unexpected(TunParamsError::MtuOutOfRange);
  if (overlaps_denylist(parsed->address, parsed->prefix) || !within_overlay_space(parsed->address, parsed->prefix))
    return std::unexpected(TunParamsError::DenylistedRange);
  return ValidatedTunParams{*address, parsed->address, parsed->prefix, mtu};
}

json::Value encode_tun_params(const TunParams& params) {
  return json::Value::object({{"ip", params.ip}, {"cidr", params.cidr}, {"mtu", params.mtu}});
}

namespace {
// The order matters: read_tun_params picks fields by index, and the values of a JSON array are
// matched by position.
constexpr std::string_view kTunParamsFields[] = {"ip", "cidr", "mtu"};
}

Expected<TunParams, DecodeError> read_tun_params(const json::Value& value) {
  auto fields = TRY(record_fields(value, kTunParamsFields, UnknownKeys::Ignore));
  TunParams params;
  params.ip = TRY(read_string(*fields[0], "ip"));
  params.cidr = TRY(read_string(*fields[1], "cidr"));
  params.mtu = TRY(read_u16(*fields[2], "mtu"));
  return params;
}

Expected<TunParams, DecodeError> parse_tun_params(std::string_view text) {
  json::Value value = TRY(parse_payload(text));
  return read_tun_params(value);
}

}  // namespace corvanta::helper::protocol
