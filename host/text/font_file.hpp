#pragma once
// What registering an application font needs of its bytes: the checks of
// face 0's OpenType tables, its family name, and the name of its cache file.

#include <cstdint>
#include <span>
#include <string>

#include "vyx/protocol/expected.hpp"

namespace vyx::host {

// The first typographic or font family name of face 0 that decodes to a
// non-empty text; the error is the reader's or "the font has no family name".
Expected<std::string, std::string> font_family_name(std::span<const uint8_t> data);

// SipHash-1-3 of `data` under the two keys.
uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0 = 0, uint64_t k1 = 0);

// "<16 lower-case hex digits>.ttf": the hash with zero keys over the data's
// length (64-bit little-endian) followed by the data, so equal bytes always
// name the same file.
std::string font_cache_file_name(std::span<const uint8_t> data);

}  // namespace vyx::host
