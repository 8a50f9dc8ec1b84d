/*
 * Cuts TOML text into sections at its header lines without parsing the values. A line walker
 * carries the open multi-line string and the bracket depth from line to line, so that a '['
 * opening a line inside a value is not taken for a header. The header offsets become views that
 * together cover the whole text in order, and a second function copies these into owning sections
 * with split header paths. The views point into the caller's text, which must outlive them.
 */
#include "core/config/toml_scan.hpp"

#include <cstdint>

namespace corvanta::config {
namespace {

// Only strings that can span lines need a state; single-line ones are dealt with inside one line.
enum class StringState { Normal, MultiBasic, MultiLiteral };

struct ScanState {
  StringState string = StringState::Normal;
  // Square brackets still open from an array value; inline-table braces are not counted.
  uint64_t depth = 0;
};

// Position just after the next `quote` (a one-character string delimiter) in
// `line` from `i`, a backslash skipping the next character when `escapes`.
size_t skip_quoted(std::string_view line, size_t i, char quote, bool escapes) {
  while (i < line.size()) {
    char c = line[i];
    if (escapes && c == '\\') {
      // May step past the end when the backslash is the last character; the loop then ends and the
      // string counts as unclosed.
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

// The caller has already matched the quote at `i`; only the two after it are tested.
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
      // Tested before the single quote, since `"""` would otherwise read as an empty string
      // followed by an open one.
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
      // An unclosed single-line string ends only this line's scan; the state stays normal, so the
      // next line is read afresh.
      if (end == std::string_view::npos) return;
      i = end;
      continue;
    }
    // Brackets and quotes in a comment must not change the state.
    if (c == '#') return;
    if (c == '[') ++state.depth;
    // The depth is unsigned, so a stray ']' must not take it below zero.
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

// Calls `part` with each part of the header path of a header line.
template <typename F>
void for_each_header_part(std::string_view line, F part) {
  // Relies on the line not being blank, which holds for header lines. `[[ peer . "web_service" ]]
  // # x` gives the parts peer and web_service: the comment, brackets, blanks and quotes are
  // dropped in turn.
  line.remove_prefix(line.find_first_not_of(" \t"));
  line = line.substr(0, line.find('#'));
  size_t start = line.find_first_not_of(" \t");
  line = start == std::string_view::npos ? std::string_view{} : line.substr(start);
  while (!line.empty() && line.front() == '[') line.remove_prefix(1);
  size_t end = line.find_last_not_of(" \t\r");
  line = end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
  while (!line.empty() && line.back() == ']') line.remove_suffix(1);
  size_t from = 0;
  while (true) {
    size_t dot = line.find('.', from);
    std::string_view piece = trim_chars(line.substr(from, dot == std::string_view::npos ? dot : dot - from), " \t");
    if (piece.size() >= 2 && (piece.front() == '"' || piece.front() == '\'') && piece.back() == piece.front()) {
      piece = piece.substr(1, piece.size() - 2);
    }
    part(piece);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
}

SectionKind header_kind(std::string_view line) {
  std::string_view parts[2];
  size_t count = 0;
  for_each_header_part(line, [&](std::string_view piece) {
    // Only two parts are kept but all are counted, so a longer path such as peer.web_service.x
    // ends up as Other.
    if (count < 2) parts[count] = piece;
    ++count;
  });
  // The brackets are gone by now, so [peer] and [[peer]] are the same kind.
  if (count == 1 && parts[0] == "peer") return SectionKind::PeerBlock;
  if (count == 2 && parts[0] == "peer" && parts[1] == "web_service") return SectionKind::WebServiceTable;
  return SectionKind::Other;
}

// Walks the lines of `body` (a text without its final line feed), calling
// `header` with the offset and text of every header line; returns the state
// after the last line.
template <typename F>
ScanState walk_toml_lines(std::string_view body, F header) {
  ScanState state;
  size_t offset = 0;
  while (true) {
    size_t newline = body.find('\n', offset);
    std::string_view line = body.substr(offset, newline == std::string_view::npos ? newline : newline - offset);
    if (state.string != StringState::Normal) {
      // The entry reader ends a multi-line basic string the same way: an
      // escaped quote (`\"""`) does not close it.
      bool basic = state.string == StringState::MultiBasic;
      size_t end = find_triple(line, 0, basic ? '"' : '\'', basic);
      if (end != std::string_view::npos) {
        state.string = StringState::Normal;
        // The rest of the line is scanned with the depth kept, since the string may be an element
        // of an array that is still open.
        scan_toml_line(line.substr(end), state);
      }
    } else if (state.depth > 0 || blank(line)) {
      // Inside an open array, a line that starts with '[' is a nested value, not a header.
      scan_toml_line(line, state);
    } else if (line[line.find_first_not_of(" \t")] == '[') {
      // The header line is not scanned, so its own brackets never reach the depth.
      header(offset, line);
      state = {};
    } else {
      scan_toml_line(line, state);
    }
    // Tested after the line is handled, so a last line without a line feed still counts.
    if (newline == std::string_view::npos) return state;
    offset = newline + 1;
  }
}

}  // namespace

// A text ending in `ports = [1,` leaves depth 1, so a line appended to it would become part of
// that value.
bool toml_text_ends_inside_value(std::string_view text) {
  ScanState end = walk_toml_lines(text, [](size_t, std::string_view) {});
  return end.string != StringState::Normal || end.depth > 0;
}

std::vector<SectionView> scan_toml_sections(std::string_view text) {
  std::vector<SectionView> sections;
  // Empty text has no sections at all, not even a preamble.
  if (text.empty()) return sections;
  std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;

  // First the offset and header line of every section; lines before the
  // first header form the preamble, which a text that opens with a header lacks.
  std::vector<std::pair<size_t, std::string_view>> starts;
  walk_toml_lines(body, [&](size_t offset, std::string_view line) { starts.emplace_back(offset, line); });
  // In "a=1\n[peer]\nb=2\n" the first header is at offset 4, so a start at 0 is added and the
  // sections are "a=1\n" and "[peer]\nb=2\n".
  if (starts.empty() || starts.front().first > 0) starts.insert(starts.begin(), {0, std::string_view{}});

  sections.reserve(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t begin = starts[i].first;
    // The last section runs to the end of `text`, not of `body`, and so keeps its final line feed.
    size_t end = i + 1 < starts.size() ? starts[i + 1].first : text.size();
    std::string_view header = starts[i].second;
    // A real header line holds at least its '[', so an empty one can only be the preamble added
    // above.
    SectionKind kind = header.empty() ? SectionKind::Preamble : header_kind(header);
    sections.push_back({text.substr(begin, end - begin), header, kind});
  }
  return sections;
}

std::vector<TomlSection> split_toml_sections(std::string_view text) {
  std::vector<TomlSection> sections;
  for (const SectionView& view : scan_toml_sections(text)) {
    TomlSection section{std::string(view.text), std::nullopt};
    // The preamble keeps an empty optional, which is how the two tests below tell it from a
    // header.
    if (view.kind != SectionKind::Preamble) {
      section.header.emplace();
      for_each_header_part(view.header_line, [&](std::string_view part) { section.header->emplace_back(part); });
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

// Must agree with header_kind, which makes the same decision for the views.
bool is_peer_block(const TomlSection& section) {
  return section.header && section.header->size() == 1 && (*section.header)[0] == "peer";
}

bool is_web_service_table(const TomlSection& section) {
  return section.header && section.header->size() == 2 && (*section.header)[0] == "peer" &&
         (*section.header)[1] == "web_service";
}

}  // namespace corvanta::config
