#pragma once
// Test and benchmark support: a file of desktop records as framed on the
// wire (kind byte, 32-bit big-endian length, payload), read back in order.
// A truncated last record is left out.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "desktop/core/wire_bytes.hpp"

namespace corvanta::desktop::testing {

inline std::vector<std::pair<uint8_t, Bytes>> read_framed_records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<uint8_t, Bytes>> records;
  size_t at = 0;
  while (at + 5 <= bytes.size()) {
    const uint8_t kind = bytes[at];
    const size_t length = (size_t{bytes[at + 1]} << 24) | (size_t{bytes[at + 2]} << 16) | (size_t{bytes[at + 3]} << 8) |
                          size_t{bytes[at + 4]};
    at += 5;
    if (at + length > bytes.size()) break;
    records.emplace_back(kind, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length)));
    at += length;
  }
  return records;
}

}  // namespace corvanta::desktop::testing
