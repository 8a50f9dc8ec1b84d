#pragma once
// RFC 4648 base32 encoding.

#include <span>
#include <string>

namespace corvanta {

// Lower-case alphabet, no padding.
std::string base32_lower_unpadded(std::span<const unsigned char> bytes);

}  // namespace corvanta
