#pragma once
// Access levels: which devices of a mesh may use a facility this computer shares.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"

namespace corvanta::json {
class Value;
}

namespace corvanta {

// A larger code is a wider level.
enum class AccessLevel : uint8_t { Off = 0, Owner = 1, Admin = 2, Member = 3 };

// The words of the levels, indexed by their codes.
inline constexpr std::array<std::string_view, 4> kAccessLevelWords = {"off", "owner", "admin", "member"};

// "off", "owner", "admin" or "member".
std::string_view access_level_word(AccessLevel level);

// The level of one of the four words, compared byte for byte.
std::optional<AccessLevel> access_level_from_word(std::string_view word);

}  // namespace corvanta

namespace corvanta::rules {

// Strict reading for the JSON caches: anything but one of the four words is an error.
Expected<AccessLevel, std::string> parse_access_level(const json::Value& value);

// The label under which the pages show one sharing category (0 to 4).
std::string sharing_feature_label(bool view_only, int category);

}  // namespace corvanta::rules
