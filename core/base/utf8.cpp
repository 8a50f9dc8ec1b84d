#include "core/base/utf8.hpp"

#include <cstdint>

namespace corvanta {
namespace {

// Length of the valid sequence at `i`, or 0 with `invalid` set to the number
// of bytes of the maximal invalid subpart.
size_t valid_sequence(std::string_view s, size_t i, size_t& invalid) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  invalid = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  uint8_t low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      invalid = k;
      return 0;
    }
    uint8_t b = byte(i + k);
    uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      invalid = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, invalid = 0;
  while (i < bytes.size()) {
    size_t n = valid_sequence(bytes, i, invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, invalid = 0;
  while (i < bytes.size()) {
    size_t n = valid_sequence(bytes, i, invalid);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace corvanta
