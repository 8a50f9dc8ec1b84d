#pragma once
// Field readers shared by the decoders of the feed's and the store's records:
// the object reader's errors become the record's error text.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/expected.hpp"
#include "core/base/json.hpp"

namespace corvanta::update::record_fields {

template <typename T>
using Read = Expected<T, std::string>;

template <typename T>
Read<T> lift(Expected<T, json::ObjectReader::Error> result) {
  if (!result) return std::unexpected(json::describe(result.error()));
  return std::move(*result);
}

inline Read<uint32_t> read_u32(const json::ObjectReader& object, std::string_view key) {
  uint64_t value = TRY(lift(object.required_u64(key)));
  if (value > std::numeric_limits<uint32_t>::max())
    return std::unexpected("field `" + std::string(key) + "` is out of range for an unsigned 32-bit integer");
  return static_cast<uint32_t>(value);
}

}  // namespace corvanta::update::record_fields
