#pragma once
// Reads the entries of one TOML section: key, decoded value and raw lines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::config {

struct TomlEntry {
  std::string key;    // as written, trimmed
  std::string value;  // decoded string, array text without comments, or bare value
  std::string raw;    // source lines without their line endings, joined by line feeds
  friend bool operator==(const TomlEntry&, const TomlEntry&) = default;
};

std::vector<TomlEntry> read_toml_entries(std::string_view section_text);

// Decodes the characters between the quotes of a basic string.
std::string decode_basic_string(std::string_view text);

// The quoted strings of an array value text; everything else is ignored.
std::vector<std::string> read_string_array(std::string_view text);

// The value of the section's first `name = ...` line, when it is a string.
std::optional<std::string> read_block_name(std::string_view section_text);

}  // namespace corvanta::config
