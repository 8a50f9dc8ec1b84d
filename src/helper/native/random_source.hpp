#pragma once
// Reads of the kernel's random source.

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::helper::native {

// n random bytes from getrandom; the error is an I/O error text
// ("empty CSPRNG read" when the source returns nothing).
Expected<std::vector<uint8_t>, std::string> random_bytes(size_t n);

}  // namespace corvanta::helper::native
