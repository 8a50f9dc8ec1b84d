#pragma once
// RFC 4648 base64 with the standard alphabet and "=" padding.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

std::string base64_encode(std::span<const unsigned char> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Canonical text only: padding required, no white space, no characters
// outside the alphabet, and the unused bits of the last symbol zero. A text
// has at most one accepted spelling, so a signature or key read from it
// cannot be altered without changing its bytes.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace corvanta
