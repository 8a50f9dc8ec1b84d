#pragma once
// Cuts a TOML text into sections at table-header lines without losing a byte:
// the concatenation of the sections is the input text. It understands only
// what it needs for that: headers, comments, strings and arrays over lines.

#include <optional>
#include <string>
#include <vector>

namespace corvanta::config {

struct TomlSection {
  std::string text;                               // exact source, line feeds included
  std::optional<std::vector<std::string>> header;  // absent for the preamble
  friend bool operator==(const TomlSection&, const TomlSection&) = default;
};

std::vector<TomlSection> split_toml_sections(std::string_view text);

// The same cut without copies, for the callers that only look for peer blocks.
enum class SectionKind { Preamble, PeerBlock, WebServiceTable, Other };
struct SectionView {
  std::string_view text;
  std::string_view header_line;  // empty for the preamble
  SectionKind kind;
};
std::vector<SectionView> scan_toml_sections(std::string_view text);

// Whether the text ends inside a multi-line string or an array that spans
// lines: a line appended to it would become part of that value.
bool toml_text_ends_inside_value(std::string_view text);

bool is_peer_block(const TomlSection& section);
bool is_web_service_table(const TomlSection& section);

}  // namespace corvanta::config
