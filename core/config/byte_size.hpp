#pragma once

#include <cstdint>
#include <string>

namespace corvanta::config {

// A byte count in decimal units for the meter: "9.9 MB", "12 GB", "1000 KB".
std::string format_byte_size(uint64_t bytes);

}  // namespace corvanta::config
