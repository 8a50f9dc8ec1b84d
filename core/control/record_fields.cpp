#include "core/control/record_fields.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/base/error.hpp"

namespace corvanta::control {

namespace {

// Keys are a few bytes long; comparing them in line beats a call per key.
bool same_record_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.data() == b.data()) return true;  // a decoder asking with the key array's own literal
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The index of `key` in `keys`, or keys.size(). Senders usually follow the
// declared order, leaving out what they do not have, so the search starts at
// `hint` (the slot after the last key found) and wraps around.
size_t key_index(std::span<const std::string_view> keys, std::string_view key, size_t hint) {
  const size_t count = keys.size();
  for (size_t i = std::min(hint, count); i < count; ++i) {
    if (same_record_key(keys[i], key)) return i;
  }
  for (size_t i = 0; i < hint && i < count; ++i) {
    if (same_record_key(keys[i], key)) return i;
  }
  return count;
}

}  // namespace

Decoded<void> RecordFields::read() {
  const std::span<const std::string_view> keys = keys_;
  const std::string_view record = record_;
  const json::Node value = value_;
  if (keys.size() > kMaxRecordKeys) std::abort();  // a record type of our own; never more fields than this
  slots_.fill(0);
  if (value.is_object()) {
    // One pass over the members; a known key seen twice is refused even when
    // one of its values is null.
    std::array<bool, kMaxRecordKeys> seen{};
    size_t hint = 0;
    for (auto [name, member] : value.members()) {
      size_t index = key_index(keys, name, hint);
      if (index == keys.size()) continue;
      hint = index + 1;
      if (seen[index]) {
        return std::unexpected(DecodeError{std::string(record) + ": duplicate field `" + std::string(name) + "`"});
      }
      seen[index] = true;
      if (!member.is_null()) slots_[index] = member.position();
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() != keys.size()) {
      return std::unexpected(DecodeError{std::string(record) + ": array of " + std::to_string(value.size()) +
                                         " values, expected " + std::to_string(keys.size())});
    }
    size_t index = 0;
    for (json::Node item : value.items()) {
      if (!item.is_null()) slots_[index] = item.position();
      ++index;
    }
    return {};
  }
  return std::unexpected(DecodeError{std::string(record) + ": expected an object or an array"});
}

std::optional<json::Node> RecordFields::get(std::string_view key) const {
  size_t index = key_index(keys_, key, next_get_);
  if (index == keys_.size()) return std::nullopt;  // a key the record does not have
  next_get_ = index + 1;
  if (slots_[index] == 0) return std::nullopt;
  return value_.at_position(slots_[index]);
}

DecodeError RecordFields::wrong_type(std::string_view key) const {
  return DecodeError{std::string(record_) + ": invalid type for `" + std::string(key) + "`"};
}

DecodeError RecordFields::missing(std::string_view key) const {
  return DecodeError{std::string(record_) + ": missing field `" + std::string(key) + "`"};
}

Decoded<std::optional<std::string_view>> RecordFields::text_view(std::string_view key) const {
  std::optional<json::Node> value = get(key);
  if (!value) return std::nullopt;
  std::optional<std::string_view> text = value->as_string();
  if (!text) return std::unexpected(wrong_type(key));
  return text;
}

Decoded<std::optional<std::string>> RecordFields::text(std::string_view key) const {
  std::optional<std::string_view> text = TRY(text_view(key));
  if (!text) return std::nullopt;
  return std::string(*text);
}

Decoded<bool> RecordFields::text_into(std::string_view key, std::string& out) const {
  std::optional<std::string_view> text = TRY(text_view(key));
  if (!text) return false;
  out.assign(*text);
  return true;
}

Decoded<void> RecordFields::optional_text_into(std::string_view key, std::optional<std::string>& out) const {
  std::optional<std::string_view> text = TRY(text_view(key));
  if (text) {
    out.emplace(*text);
  } else {
    out.reset();
  }
  return {};
}

Decoded<void> RecordFields::required_text_into(std::string_view key, std::string& out) const {
  if (!TRY(text_into(key, out))) return std::unexpected(missing(key));
  return {};
}

Decoded<std::optional<bool>> RecordFields::boolean(std::string_view key) const {
  std::optional<json::Node> value = get(key);
  if (!value) return std::nullopt;
  std::optional<bool> flag = value->as_bool();
  if (!flag) return std::unexpected(wrong_type(key));
  return flag;
}

Decoded<std::optional<uint64_t>> RecordFields::unsigned_int(std::string_view key, uint64_t max) const {
  std::optional<json::Node> value = get(key);
  if (!value) return std::nullopt;
  // Negative, fractional and exponent numbers are not unsigned integers.
  std::optional<uint64_t> number = value->as_u64();
  if (!number || *number > max) return std::unexpected(wrong_type(key));
  return number;
}

Decoded<std::optional<std::vector<std::string>>> RecordFields::text_list(std::string_view key) const {
  std::optional<json::Node> value = get(key);
  if (!value) return std::nullopt;
  if (!value->is_array()) return std::unexpected(wrong_type(key));
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (json::Node item : value->items()) {
    std::optional<std::string_view> text = item.as_string();
    if (!text) return std::unexpected(wrong_type(key));
    texts.emplace_back(*text);
  }
  return texts;
}

Decoded<std::optional<TextMap>> RecordFields::text_map(std::string_view key) const {
  std::optional<json::Node> value = get(key);
  if (!value) return std::nullopt;
  if (!value->is_object()) return std::unexpected(wrong_type(key));
  TextMap map;
  for (auto [name, member] : value->members()) {
    std::optional<std::string_view> text = member.as_string();
    if (!text) return std::unexpected(wrong_type(key));
    map.insert_or_assign(std::string(name), std::string(*text));
  }
  return map;
}

Decoded<void> parse_line_into(std::string_view line, json::Document& document) {
  // Only white space may come before the value; a byte-order mark is not.
  auto parsed = json::parse_document_into(line, document, {.refuse_byte_order_mark = true});
  if (!parsed) return std::unexpected(DecodeError{"not one JSON value: " + parsed.error().message});
  return {};
}

Decoded<json::Document> parse_line(std::string_view line) {
  json::Document document;
  TRY(parse_line_into(line, document));
  return document;
}

}  // namespace corvanta::control
