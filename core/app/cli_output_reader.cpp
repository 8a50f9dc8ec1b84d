#include "core/app/cli_output_reader.hpp"

#include <limits>

namespace corvanta::app {

std::optional<json::Value> read_single_object(std::string_view output) {
  // JSON's own white space is exactly these four; a byte-order mark is not.
  auto value = json::parse(output, {.refuse_byte_order_mark = true});
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<uint32_t> read_u32(const json::Value& value) {
  auto number = value.as_u64();
  if (!number || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

}  // namespace corvanta::app
