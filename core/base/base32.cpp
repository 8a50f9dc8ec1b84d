/*
 * Encodes bytes as base32 by shifting them into a bit buffer and taking five bits at a time from
 * its top.
 */
#include "core/base/base32.hpp"

#include <cstdint>

namespace corvanta {

std::string base32_lower_unpadded(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 0x1F]);
    }
  }
  // Zeros fill the last symbol: "f" leaves 110, which becomes 11000, or "y".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

}  // namespace corvanta
