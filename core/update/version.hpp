#pragma once
// A dotted release version: major.minor.patch.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::update {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;

  // Major, then minor, then patch; "newer" is strictly greater.
  friend auto operator<=>(const Version&, const Version&) = default;
  std::string text() const;
};

// Exactly three decimal pieces without leading zeros; the first two at most
// 255, the third at most 65535.
std::optional<Version> parse_version(std::string_view text);

}  // namespace corvanta::update
