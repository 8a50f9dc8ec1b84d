/*
 * Converts IPv4 addresses between bytes and a host integer, where masks and subnet comparisons
 * become plain bit operations.
 */
#include "src/helper/native/ipv4_net.hpp"

#include <algorithm>

namespace corvanta::helper::native {

uint32_t ipv4_value(const Ipv4& address) {
  // Each byte is widened first; shifting 192 left by 24 as an int would overflow.
  return (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) | (uint32_t{address[2]} << 8) |
         uint32_t{address[3]};
}

Ipv4 ipv4_from_value(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

uint32_t prefix_mask(uint8_t prefix) {
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 24 gives
  // 0xffffff00.
  if (prefix == 0) return 0;
  if (prefix >= 32) return 0xffffffffu;
  return ~uint32_t{0} << (32 - prefix);
}

Ipv4 masked(const Ipv4& address, uint8_t prefix) {
  return ipv4_from_value(ipv4_value(address) & prefix_mask(prefix));
}

bool subnet_contains(const Ipv4& network, uint8_t prefix, const Ipv4& address) {
  uint32_t mask = prefix_mask(prefix);
  return (ipv4_value(network) & mask) == (ipv4_value(address) & mask);
}

bool subnets_overlap(const Ipv4& a, uint8_t a_prefix, const Ipv4& b, uint8_t b_prefix) {
  return subnet_contains(a, std::min(a_prefix, b_prefix), b);
}

std::string dotted(const Ipv4& address) {
  std::string text;
  for (size_t i = 0; i < address.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(address[i]);
  }
  return text;
}

}  // namespace corvanta::helper::native
