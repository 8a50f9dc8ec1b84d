#pragma once
// Strict typed reading of the records the daemon sends. A record is a JSON
// object read by key (unknown keys skipped, a repeated known key refused) or a
// JSON array holding exactly one value per field in declared order. A `null`
// field counts as absent.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"

namespace corvanta::control {

// Why a reply could not be read. Never shown to users: they see "malformed response".
struct DecodeError {
  std::string message;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Decoded = Expected<T, DecodeError>;

// A JSON object of string values, ordered by key; a repeated key keeps the later value.
using TextMap = std::map<std::string, std::string>;

inline constexpr uint64_t kMaxU16 = 0xFFFF;
inline constexpr uint64_t kMaxU32 = 0xFFFF'FFFF;
inline constexpr uint64_t kMaxU64 = UINT64_MAX;
// The most fields a record type has (the reply envelope's 65, with room).
inline constexpr size_t kMaxRecordKeys = 72;

class RecordFields {
 public:
  // `keys` must outlive the reader; `record` names the record in errors.
  // Nothing is read until `read`.
  RecordFields(std::span<const std::string_view> keys, std::string_view record, json::Node value)
      : keys_(keys), record_(record), value_(value) {}
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;

  // Takes the record's fields from its object or array form.
  Decoded<void> read();

  // The field's value; none when absent or null.
  std::optional<json::Node> get(std::string_view key) const;

  Decoded<std::optional<std::string>> text(std::string_view key) const;
  // The text as a view of the document, for words that become values and
  // texts copied straight to where they are kept; valid while the document lives.
  Decoded<std::optional<std::string_view>> text_view(std::string_view key) const;
  // Assigns the text to `out` when present (true), leaving `out` alone when absent.
  Decoded<bool> text_into(std::string_view key, std::string& out) const;
  Decoded<void> optional_text_into(std::string_view key, std::optional<std::string>& out) const;
  Decoded<void> required_text_into(std::string_view key, std::string& out) const;
  Decoded<std::optional<bool>> boolean(std::string_view key) const;
  Decoded<std::optional<uint64_t>> unsigned_int(std::string_view key, uint64_t max) const;
  Decoded<std::optional<std::vector<std::string>>> text_list(std::string_view key) const;
  Decoded<std::optional<TextMap>> text_map(std::string_view key) const;

  Decoded<std::string> required_text(std::string_view key) const { return required(text(key), key); }
  Decoded<uint64_t> required_unsigned(std::string_view key, uint64_t max) const {
    return required(unsigned_int(key, max), key);
  }
  Decoded<std::vector<std::string>> required_text_list(std::string_view key) const {
    return required(text_list(key), key);
  }

  // Each element of an array field read by `decode`; the first failure fails the list.
  template <class Decode>
  auto list(std::string_view key, Decode decode) const
      -> Decoded<std::optional<std::vector<typename std::invoke_result_t<Decode, json::Node>::value_type>>> {
    using Row = typename std::invoke_result_t<Decode, json::Node>::value_type;
    std::optional<json::Node> value = get(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) return std::unexpected(wrong_type(key));
    std::vector<Row> rows;
    rows.reserve(value->size());
    for (json::Node item : value->items()) {
      auto row = decode(item);
      if (!row) return std::unexpected(DecodeError{std::string(key) + ": " + row.error().message});
      rows.push_back(std::move(*row));
    }
    return rows;
  }

  // The same for readers that fill a row in place (`Decoded<void>(json::Node, Row&)`):
  // each row is built where the list keeps it, with no copy of it or of its fields.
  template <class Row>
  Decoded<std::optional<std::vector<Row>>> list_in_place(std::string_view key,
                                                         Decoded<void> (*read_row)(json::Node, Row&)) const {
    std::optional<json::Node> value = get(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) return std::unexpected(wrong_type(key));
    std::vector<Row> rows(value->size());
    size_t index = 0;
    for (json::Node item : value->items()) {
      if (auto read = read_row(item, rows[index++]); !read) {
        return std::unexpected(DecodeError{std::string(key) + ": " + read.error().message});
      }
    }
    return rows;
  }

  DecodeError wrong_type(std::string_view key) const;

 private:
  template <class T>
  Decoded<T> required(Decoded<std::optional<T>> field, std::string_view key) const {
    if (!field) return std::unexpected(std::move(field).error());
    if (!*field) return std::unexpected(missing(key));
    return std::move(**field);
  }
  DecodeError missing(std::string_view key) const;

  std::span<const std::string_view> keys_;
  std::string_view record_;
  json::Node value_;
  // Each key's value by its place in the document; 0 (the root, never a field) when absent or null.
  std::array<uint32_t, kMaxRecordKeys> slots_;
  mutable size_t next_get_ = 0;  // decoders read fields in declared order; where the next lookup starts
};

// Parses one JSON text; trailing bytes other than white space are refused.
Decoded<json::Document> parse_line(std::string_view line);
// The same into `document`, reusing its room.
Decoded<void> parse_line_into(std::string_view line, json::Document& document);

}  // namespace corvanta::control
