#include "core/config/toml_scan.hpp"

#include <cstdint>

namespace corvanta::config {
namespace {

enum class StringState { Normal, MultiBasic, MultiLiteral };

struct ScanState {
  StringState string = StringState::Normal;
  uint64_t depth = 0;
};

// Position just after the next `quote` (a one-character string delimiter) in
// `line` from `i`, a backslash skipping the next character when `escapes`.
size_t skip_quoted(std::string_view line, size_t i, char quote, bool escapes) {
  while (i < line.size()) {
    char c = line[i];
    if (escapes && c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

size_t find_triple(std::string_view line, size_t i, char quote, bool escapes) {
  while (i < line.size()) {
    if (escapes && line[i] == '\\') {
      i += 2;
      continue;
    }
    if (line[i] == quote && i + 2 < line.size() && line[i + 1] == quote && line[i + 2] == quote) return i + 3;
    ++i;
  }
  return std::string_view::npos;
}

bool triple_at(std::string_view line, size_t i, char quote) {
  return i + 2 < line.size() && line[i + 1] == quote && line[i + 2] == quote;
}

// Scans one line (or what is left of it) in the normal state.
void scan_toml_line(std::string_view line, ScanState& state) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      bool basic = c == '"';
      if (triple_at(line, i, c)) {
        size_t end = find_triple(line, i + 3, c, basic);
        if (end == std::string_view::npos) {
          state.string = basic ? StringState::MultiBasic : StringState::MultiLiteral;
          return;
        }
        i = end;
        continue;
      }
      size_t end = skip_quoted(line, i + 1, c, basic);
      if (end == std::string_view::npos) return;
      i = end;
      continue;
    }
    if (c == '#') return;
    if (c == '[') ++state.depth;
    if (c == ']' && state.depth > 0) --state.depth;
    ++i;
  }
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  size_t start = s.find_first_not_of(chars);
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(chars);
  return s.substr(start, end - start + 1);
}

std::vector<std::string> header_path(std::string_view line) {
  line.remove_prefix(line.find_first_not_of(" \t"));
  line = line.substr(0, line.find('#'));
  size_t start = line.find_first_not_of(" \t");
  line = start == std::string_view::npos ? std::string_view{} : line.substr(start);
  while (!line.empty() && line.front() == '[') line.remove_prefix(1);
  size_t end = line.find_last_not_of(" \t\r");
  line = end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
  while (!line.empty() && line.back() == ']') line.remove_suffix(1);
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    size_t dot = line.find('.', from);
    std::string_view part = trim_chars(line.substr(from, dot == std::string_view::npos ? dot : dot - from), " \t");
    if (part.size() >= 2 && (part.front() == '"' || part.front() == '\'') && part.back() == part.front()) {
      part = part.substr(1, part.size() - 2);
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts;
}

}  // namespace

std::vector<TomlSection> split_toml_sections(std::string_view text) {
  std::vector<TomlSection> sections;
  if (text.empty()) return sections;
  bool final_newline = text.back() == '\n';
  std::string_view body = final_newline ? text.substr(0, text.size() - 1) : text;

  // Each section starts at the offset of its first line; the preamble has no header.
  struct Start {
    size_t offset;
    std::optional<std::vector<std::string>> header;
  };
  std::vector<Start> starts;
  ScanState state;
  size_t offset = 0;
  while (true) {
    size_t newline = body.find('\n', offset);
    std::string_view line = body.substr(offset, newline == std::string_view::npos ? newline : newline - offset);
    if (state.string != StringState::Normal) {
      std::string_view close = state.string == StringState::MultiBasic ? "\"\"\"" : "'''";
      size_t found = line.find(close);
      if (found != std::string_view::npos) {
        state.string = StringState::Normal;
        scan_toml_line(line.substr(found + 3), state);
      }
    } else if (state.depth > 0 || blank(line)) {
      scan_toml_line(line, state);
    } else if (line[line.find_first_not_of(" \t")] == '[') {
      starts.push_back({offset, header_path(line)});
      state = {};
    } else {
      scan_toml_line(line, state);
    }
    // Lines before the first header form the preamble; a text that opens with a header has none.
    if (starts.empty()) starts.push_back({0, std::nullopt});
    if (newline == std::string_view::npos) break;
    offset = newline + 1;
  }

  sections.reserve(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1].offset : text.size();
    sections.push_back({std::string(text.substr(starts[i].offset, end - starts[i].offset)), std::move(starts[i].header)});
  }
  return sections;
}

bool is_peer_block(const TomlSection& section) {
  return section.header && section.header->size() == 1 && (*section.header)[0] == "peer";
}

bool is_web_service_table(const TomlSection& section) {
  return section.header && section.header->size() == 2 && (*section.header)[0] == "peer" &&
         (*section.header)[1] == "web_service";
}

}  // namespace corvanta::config
