/*
 * Turns JSON trees into ordered lists of field pointers, and single values into checked C++ types.
 * A caller parses the payload, asks record_fields or variant_fields for the fields, then converts
 * each one with a read function. Both record functions accept an object or an array and share the
 * same two helpers, so later code need not know which form arrived. The returned pointers refer
 * into the caller's tree, which must outlive them.
 */
#include "src/helper/protocol/record_reader.hpp"

#include <algorithm>

#include "core/base/error.hpp"

namespace corvanta::helper::protocol {

namespace {

std::string quoted(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out += '`';
  out += key;
  out += '`';
  return out;
}

// The emptiness test matters for plain records, which pass no tag key: without it a member whose
// key is the empty string would equal the empty tag and count as known.
bool known(std::string_view key, std::span<const std::string_view> names, std::string_view tag_key) {
  if (!tag_key.empty() && key == tag_key) return true;
  return std::find(names.begin(), names.end(), key) != names.end();
}

// Unknown keys are looked for before missing ones, so an object with both faults reports the
// unknown key. The result follows the order of names, not the order of members in the object,
// which lets callers index it by position.
Expected<std::vector<const json::Value*>, DecodeError> object_fields(const json::Value& value,
                                                                     std::span<const std::string_view> names,
                                                                     UnknownKeys unknown,
                                                                     std::string_view tag_key) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::unexpected(json::describe(reader.error()));
  if (unknown == UnknownKeys::Refuse) {
    for (const auto& [key, member] : reader->members())
      if (!known(key, names, tag_key)) return std::unexpected("unknown field " + quoted(key));
  }
  std::vector<const json::Value*> fields;
  fields.reserve(names.size());
  for (std::string_view name : names) {
    auto field = reader->required(name);
    if (!field) return std::unexpected(json::describe(field.error()));
    fields.push_back(*field);
  }
  return fields;
}

// Skip is the number of leading items that are not fields: 0 for a plain record, 1 for a variant's
// word. The size must match exactly, so surplus values fail just as missing ones do. With skip 1
// and count 2, a two-item array gives "expected 2 values, found 1".
Expected<std::vector<const json::Value*>, DecodeError> positional_fields(const json::Array& items, size_t skip,
                                                                         size_t count) {
  if (items.size() != skip + count)
    return std::unexpected("expected " + std::to_string(count) + " values, found " +
                           std::to_string(items.size() >= skip ? items.size() - skip : 0));
  std::vector<const json::Value*> fields;
  fields.reserve(count);
  for (size_t i = skip; i < items.size(); ++i) fields.push_back(&items[i]);
  return fields;
}

}  // namespace

Expected<std::vector<const json::Value*>, DecodeError> record_fields(const json::Value& value,
                                                                     std::span<const std::string_view> names,
                                                                     UnknownKeys unknown) {
  // The unknown-key choice has no effect on an array, since it carries no keys; the exact count
  // takes its place.
  if (const json::Array* items = value.as_array()) return positional_fields(*items, 0, names.size());
  return object_fields(value, names, unknown, {});
}

// Works in two steps: find the word, from the first item or the tag member, then read the fields
// that the matching shape lists. Both forms set word, so the lookup between them is shared.
Expected<VariantFields, DecodeError> variant_fields(const json::Value& value, std::string_view tag_key,
                                                    std::span<const VariantShape> shapes,
                                                    UnknownKeys unknown) {
  const json::Array* items = value.as_array();
  const std::string* word = nullptr;
  if (items) {
    // Must come before the first item is read below.
    if (items->empty()) return std::unexpected("empty variant array");
    word = (*items)[0].as_string();
    if (!word) return std::unexpected("variant word is not a string");
  } else {
    auto reader = json::ObjectReader::of(value);
    if (!reader) return std::unexpected(json::describe(reader.error()));
    auto tag = reader->required(tag_key);
    if (!tag) return std::unexpected(json::describe(tag.error()));
    word = (*tag)->as_string();
    if (!word) return std::unexpected("invalid type for field " + quoted(tag_key));
  }
  auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const VariantShape& s) { return s.word == *word; });
  if (shape == shapes.end()) return std::unexpected("unknown variant " + json::quote(*word));
  VariantFields result;
  // The position in shapes tells the caller which variant matched, so reordering a shape table
  // also changes the meaning of its indexes.
  result.index = static_cast<size_t>(shape - shapes.begin());
  if (items)
    result.fields = TRY(positional_fields(*items, 1, shape->fields.size()));
  else
    result.fields = TRY(object_fields(value, shape->fields, unknown, tag_key));
  return result;
}

Expected<uint64_t, DecodeError> read_uint(const json::Value& value, uint64_t max, std::string_view what) {
  std::optional<uint64_t> number = value.as_u64();
  if (!number) return std::unexpected(std::string(what) + ": expected an unsigned integer");
  // The bound is checked at 64 bits, before a narrower reader casts: 70000 read as a u16 fails
  // here against 65535 instead of wrapping to 4464.
  if (*number > max) return std::unexpected(std::string(what) + ": number out of range");
  return *number;
}

Expected<uint32_t, DecodeError> read_u32(const json::Value& value, std::string_view what) {
  // The cast loses nothing, because read_uint has already refused anything above the maximum.
  return static_cast<uint32_t>(TRY(read_uint(value, UINT32_MAX, what)));
}

Expected<uint16_t, DecodeError> read_u16(const json::Value& value, std::string_view what) {
  return static_cast<uint16_t>(TRY(read_uint(value, UINT16_MAX, what)));
}

Expected<bool, DecodeError> read_bool(const json::Value& value, std::string_view what) {
  std::optional<bool> flag = value.as_bool();
  if (!flag) return std::unexpected(std::string(what) + ": expected a boolean");
  return *flag;
}

Expected<std::string, DecodeError> read_string(const json::Value& value, std::string_view what) {
  const std::string* text = value.as_string();
  if (!text) return std::unexpected(std::string(what) + ": expected a string");
  // Returns a copy, so the text stays usable after the JSON tree is gone.
  return *text;
}

Expected<json::Value, DecodeError> parse_payload(std::string_view payload) {
  // The JSON parser skips a leading byte-order mark; only white space may
  // surround a message.
  if (payload.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the value");
  auto value = json::parse(payload);
  if (!value) return std::unexpected(value.error().message);
  // Moves the tree out to the caller, who must keep it alive while using field pointers taken from
  // it.
  return std::move(*value);
}

}  // namespace corvanta::helper::protocol
