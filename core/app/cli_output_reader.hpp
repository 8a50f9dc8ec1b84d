#pragma once
// Strict reading of the one JSON object that a daemon-program run prints.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/json.hpp"

namespace corvanta::app {

// The object, when the text is exactly one JSON object with only space, tab,
// line feed or carriage return around it.
std::optional<json::Value> read_single_object(std::string_view output);

// An unsigned 32-bit integer, written without fraction or exponent.
std::optional<uint32_t> read_u32(const json::Value& value);

}  // namespace corvanta::app
