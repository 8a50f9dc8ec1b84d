#include "core/config/byte_size.hpp"

#include <cmath>
#include <cstdio>

namespace corvanta::config {

namespace {

// Whole numbers from ten upwards, one decimal place below.
std::string show(double value, const char* unit) {
  char buffer[64];
  if (value >= 10) {
    std::snprintf(buffer, sizeof buffer, "%.0f %s", std::round(value), unit);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, unit);
  }
  return buffer;
}

// Whether the value still reads below 1000 once rounded for display.
bool fits(double value) {
  double scale = value >= 10 ? 1 : 10;
  return std::round(value * scale) / scale < 1000;
}

}  // namespace

std::string format_byte_size(uint64_t bytes) {
  if (bytes < 1'000'000) return show(static_cast<double>(bytes) / 1000, "KB");
  double megabytes = static_cast<double>(bytes) / 1'000'000;
  if (fits(megabytes)) return show(megabytes, "MB");
  double gigabytes = megabytes / 1000;
  if (fits(gigabytes)) return show(gigabytes, "GB");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f TB", gigabytes / 1000);
  return buffer;
}

}  // namespace corvanta::config
