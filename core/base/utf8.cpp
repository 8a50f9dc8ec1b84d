/*
 * Checks, decodes and encodes UTF-8. The validity rules sit in sequence_length; is_valid and lossy
 * step through a string with it, the first stopping at an ill-formed spot and the second replacing
 * it. decode_sequence does no checks of its own and relies on a length that sequence_length
 * accepted.
 */
#include "core/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace corvanta::utf8 {

// Lengths other than 1 to 3 are read as 4, so the 0 of a failed check must not be passed in.
// Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
char32_t decode_sequence(std::string_view bytes, size_t length) {
  auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Example: U+00E9 takes the two-byte branch, where 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `bytes` must not be empty, as the first byte is read before any size check.
size_t sequence_length(std::string_view bytes, size_t& bad) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  size_t need;
  // Limits for the second byte only. After E0 or F0 a lower value would be an overlong form, and
  // after F4 a higher one would pass U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return 0;
    unsigned char next = byte(i);
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
    // Counts only bytes accepted so far, so the offending byte is looked at afresh: E2 84 'x'
    // reports 2 and 'x' survives.
    bad = i + 1;
  }
  return need;
}

bool is_valid(std::string_view bytes) {
  size_t bad = 0;
  while (!bytes.empty()) {
    // ASCII, the bulk of what is checked, eight bytes at a time.
    while (bytes.size() >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data(), sizeof word);
      // A set top bit in any of the eight bytes means non-ASCII. The mask is the same for each
      // byte, so byte order does not matter.
      if (word & 0x8080808080808080ULL) break;
      bytes.remove_prefix(8);
    }
    if (bytes.empty()) break;
    size_t n = sequence_length(bytes, bad);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad = 0;
  while (!bytes.empty()) {
    size_t n = sequence_length(bytes, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace corvanta::utf8
