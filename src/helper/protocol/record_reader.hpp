#pragma once
// Reading the helper protocol's records from the strict JSON tree.
//
// A record is an object of its fields or, in the positional form, an array of
// its field values in declaration order. A variant record names its variant
// with a tag key ("op", "result") or, positionally, with the array's first
// element. Every field is required and may appear once; keys a record does
// not have are refused or ignored as the caller says.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"

namespace corvanta::helper::protocol {

// The reader's own failure text; it never reaches the wire.
using DecodeError = std::string;

enum class UnknownKeys { Refuse, Ignore };

// The field values of a plain record, in the order of `names`.
Expected<std::vector<const json::Value*>, DecodeError> record_fields(
    const json::Value& value, std::span<const std::string_view> names, UnknownKeys unknown);

struct VariantShape {
  std::string_view word;
  std::span<const std::string_view> fields;
};

struct VariantFields {
  size_t index = 0;  // into the shapes
  std::vector<const json::Value*> fields;
};

// The variant named by `tag_key` (or the first array element) and its fields.
// A word outside `shapes` fails; words compare case-sensitively.
Expected<VariantFields, DecodeError> variant_fields(const json::Value& value, std::string_view tag_key,
                                                    std::span<const VariantShape> shapes,
                                                    UnknownKeys unknown);

// Integers must be JSON integers without sign, fraction or exponent, within
// the width; every other kind fails.
Expected<uint64_t, DecodeError> read_uint(const json::Value& value, uint64_t max, std::string_view what);
inline Expected<uint64_t, DecodeError> read_u64(const json::Value& value, std::string_view what) {
  return read_uint(value, UINT64_MAX, what);
}
Expected<uint32_t, DecodeError> read_u32(const json::Value& value, std::string_view what);
Expected<uint16_t, DecodeError> read_u16(const json::Value& value, std::string_view what);
Expected<bool, DecodeError> read_bool(const json::Value& value, std::string_view what);
Expected<std::string, DecodeError> read_string(const json::Value& value, std::string_view what);

// Parses a whole payload: one JSON value with only white space around it.
Expected<json::Value, DecodeError> parse_payload(std::string_view payload);

}  // namespace corvanta::helper::protocol
