#include "core/control/record_fields.hpp"

#include <algorithm>

namespace corvanta::control {

Decoded<RecordFields> RecordFields::of(const json::Value& value, std::span<const std::string_view> keys,
                                       std::string_view record) {
  RecordFields fields(keys, record);
  fields.slots_.reserve(keys.size());
  if (value.is_object()) {
    auto reader = json::ObjectReader::of(value);
    if (!reader) return std::unexpected(DecodeError{std::string(record) + ": " + json::describe(reader.error())});
    for (std::string_view key : keys) {
      auto slot = reader->optional_non_null(key);
      if (!slot) return std::unexpected(DecodeError{std::string(record) + ": " + json::describe(slot.error())});
      fields.slots_.push_back(*slot);
    }
    return fields;
  }
  if (const json::Array* items = value.as_array()) {
    if (items->size() != keys.size()) {
      return std::unexpected(DecodeError{std::string(record) + ": array of " + std::to_string(items->size()) +
                                         " values, expected " + std::to_string(keys.size())});
    }
    for (const json::Value& item : *items) fields.slots_.push_back(item.is_null() ? nullptr : &item);
    return fields;
  }
  return std::unexpected(DecodeError{std::string(record) + ": expected an object or an array"});
}

const json::Value* RecordFields::get(std::string_view key) const {
  auto at = std::ranges::find(keys_, key);
  if (at == keys_.end()) return nullptr;  // a key the record does not have
  return slots_[static_cast<size_t>(at - keys_.begin())];
}

DecodeError RecordFields::wrong_type(std::string_view key) const {
  return DecodeError{std::string(record_) + ": invalid type for `" + std::string(key) + "`"};
}

DecodeError RecordFields::missing(std::string_view key) const {
  return DecodeError{std::string(record_) + ": missing field `" + std::string(key) + "`"};
}

Decoded<std::optional<std::string>> RecordFields::text(std::string_view key) const {
  const json::Value* value = get(key);
  if (!value) return std::nullopt;
  const std::string* text = value->as_string();
  if (!text) return std::unexpected(wrong_type(key));
  return *text;
}

Decoded<std::optional<bool>> RecordFields::boolean(std::string_view key) const {
  const json::Value* value = get(key);
  if (!value) return std::nullopt;
  std::optional<bool> flag = value->as_bool();
  if (!flag) return std::unexpected(wrong_type(key));
  return flag;
}

Decoded<std::optional<uint64_t>> RecordFields::unsigned_int(std::string_view key, uint64_t max) const {
  const json::Value* value = get(key);
  if (!value) return std::nullopt;
  // Negative, fractional and exponent numbers are not unsigned integers.
  std::optional<uint64_t> number = value->as_u64();
  if (!number || *number > max) return std::unexpected(wrong_type(key));
  return number;
}

Decoded<std::optional<std::vector<std::string>>> RecordFields::text_list(std::string_view key) const {
  const json::Value* value = get(key);
  if (!value) return std::nullopt;
  const json::Array* items = value->as_array();
  if (!items) return std::unexpected(wrong_type(key));
  std::vector<std::string> texts;
  texts.reserve(items->size());
  for (const json::Value& item : *items) {
    const std::string* text = item.as_string();
    if (!text) return std::unexpected(wrong_type(key));
    texts.push_back(*text);
  }
  return texts;
}

Decoded<std::optional<TextMap>> RecordFields::text_map(std::string_view key) const {
  const json::Value* value = get(key);
  if (!value) return std::nullopt;
  const json::Object* members = value->as_object();
  if (!members) return std::unexpected(wrong_type(key));
  TextMap map;
  for (const auto& [name, member] : *members) {
    const std::string* text = member.as_string();
    if (!text) return std::unexpected(wrong_type(key));
    map.insert_or_assign(name, *text);
  }
  return map;
}

Decoded<json::Value> parse_line(std::string_view line) {
  // Only white space may come before the value; a byte-order mark is not.
  auto value = json::parse(line, {.refuse_byte_order_mark = true});
  if (!value) return std::unexpected(DecodeError{"not one JSON value: " + value.error().message});
  return std::move(*value);
}

}  // namespace corvanta::control
