/*
 * Turns note text into styled spans, line by line. notes_spans() splits the lines and rewrites
 * list markers, then push_styled_line() scans each line from left to right for inline markers.
 * Everything is added through push_notes_span(), which drops empty text and joins equal styles.
 * Markers do not nest: the text inside a pair is taken as it is.
 */
#include "core/update/notes_spans.hpp"

#include <array>

#include "core/base/unicode_alnum.hpp"
#include "core/base/unicode_space.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::update {
namespace {

constexpr std::array<std::string_view, 4> kNotesBulletMarkers = {"- ", "* ", "+ ", "\u2022 "};
constexpr std::string_view kNotesBullet = "\u2022 ";
constexpr std::string_view kNotesRunStops = "[_`~*";

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only the first argument is folded, so the second must be lower case.
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The last character of a plain run; a run ending in ill-formed bytes reads
// as punctuation.
char32_t last_character(std::string_view run) {
  // Tries the shortest tail first, up to UTF-8's four bytes. For a two-byte letter, length 1 is a
  // lone continuation byte and length 2 matches.
  for (size_t length = 1; length <= 4 && length <= run.size(); ++length) {
    std::string_view tail = run.substr(run.size() - length);
    size_t bad = 0;
    if (utf8::sequence_length(tail, bad) == length) return utf8::decode_sequence(tail, length);
  }
  return U'\uFFFD';
}

// The text between `marker` at `at` and the next `marker`, when at least one
// byte lies between; `end` receives the position after the closing marker.
bool enclosed(std::string_view line, size_t at, std::string_view marker, std::string_view& inner, size_t& end) {
  const size_t open_end = at + marker.size();
  const size_t close = line.find(marker, open_end);
  if (close == std::string_view::npos || close == open_end) return false;
  inner = line.substr(open_end, close - open_end);
  end = close + marker.size();
  return true;
}

void push_styled_line(std::vector<NotesSpan>& spans, std::string_view line) {
  // Counts as a space at the start of a line and after a styled span, so that "_" can open italics
  // there. After a letter or digit it cannot, which keeps "snake_case_name" whole.
  char32_t previous = U' ';
  size_t i = 0;
  while (i < line.size()) {
    std::string_view rest = line.substr(i);
    std::string_view inner;
    size_t end = 0;
    if (rest.starts_with("**") || rest.starts_with("~~")) {
      const bool bold = rest[0] == '*';
      if (enclosed(line, i, rest.substr(0, 2), inner, end)) {
        push_notes_span(spans, inner, bold ? NotesStyle{notes_style::Bold{}} : NotesStyle{notes_style::Strike{}});
        i = end;
        previous = U' ';
      } else {
        // "****" encloses nothing, so it is dropped in two steps.
        i += 2;  // an opener without its pair is dropped
      }
      continue;
    }
    const char c = rest[0];
    const bool italic_opener = c == '*' || (c == '_' && !is_unicode_alphanumeric(previous));
    if ((c == '`' || italic_opener) && enclosed(line, i, rest.substr(0, 1), inner, end)) {
      push_notes_span(spans, inner, c == '`' ? NotesStyle{notes_style::Code{}} : NotesStyle{notes_style::Italic{}});
      i = end;
      previous = U' ';
      continue;
    }
    if (c == '[') {
      const size_t middle = line.find("](", i + 1);
      const size_t close = middle == std::string_view::npos ? middle : line.find(')', middle + 2);
      if (close != std::string_view::npos) {
        std::string_view label = line.substr(i + 1, middle - i - 1);
        std::string_view url = line.substr(middle + 2, close - middle - 2);
        push_notes_span(spans, label,
                        is_web_link(url) ? NotesStyle{notes_style::Link{std::string(url)}} : NotesStyle{notes_style::Plain{}});
        i = close + 1;
        previous = U' ';
        continue;
      }
    }
    // Searches from i + 1 because line[i] may itself be a stop that opened nothing. It becomes
    // ordinary text, and the loop always advances.
    size_t run_end = line.find_first_of(kNotesRunStops, i + 1);
    if (run_end == std::string_view::npos) run_end = line.size();
    std::string_view run = line.substr(i, run_end - i);
    push_notes_span(spans, run, notes_style::Plain{});
    previous = last_character(run);
    i = run_end;
  }
}

}  // namespace

void push_notes_span(std::vector<NotesSpan>& spans, std::string_view text, const NotesStyle& style) {
  if (text.empty()) return;
  if (!spans.empty() && spans.back().style == style) {
    spans.back().text.append(text);
    return;
  }
  spans.push_back(NotesSpan{std::string(text), style});
}

// Looks only at what precedes the first colon; the rest of the address is not checked.
bool is_web_link(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = text.substr(0, colon);
  return ascii_equal_ignoring_case(scheme, "http") || ascii_equal_ignoring_case(scheme, "https");
}

std::vector<NotesSpan> notes_spans(std::string_view text) {
  std::vector<NotesSpan> spans;
  bool first = true;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    // A CR is removed only before a line feed; one at the very end of the text stays.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Line breaks go between lines, so "a\n" gives just "a", while "a\n\nb" keeps both breaks.
    if (!first) push_notes_span(spans, "\n", notes_style::Plain{});
    first = false;
    std::string_view rest = trim_unicode_space_start(line);
    for (std::string_view marker : kNotesBulletMarkers) {
      if (rest.size() >= 2 && rest.starts_with(marker)) {
        push_notes_span(spans, kNotesBullet, notes_style::Plain{});
        // Only list items lose their indentation; other lines keep theirs.
        line = rest.substr(marker.size());
        break;
      }
    }
    push_styled_line(spans, line);
  }
  return spans;
}

}  // namespace corvanta::update
