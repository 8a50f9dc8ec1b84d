/*
 * Reduces Markdown release notes to simpler Markdown for a text view. The bytes are cleaned first,
 * then each line is sorted into one kind, such as code, rule, heading, table row or list item, and
 * rendered into a list of output lines. Inline text goes through render_notes_inline on the way.
 * At the end the lines are joined, runs of blank lines are shortened and the length is capped, so
 * the steps before may add blank lines freely.
 */
#include "core/update/release_notes.hpp"

#include <algorithm>
#include <vector>

#include "core/base/unicode_space.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::update {
namespace {

// Fixed ASCII ranges keep the result independent of the locale and let bytes of longer UTF-8
// characters fail the test.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Images become their alt text: "![alt](url)" gives "alt".
std::string replace_images(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    size_t start = text.find("![");
    if (start == std::string_view::npos) break;
    out.append(text.substr(0, start));
    std::string_view after = text.substr(start + 2);
    size_t middle = after.find("](");
    // A missing "](" is passed on as npos, so the one check below covers both missing parts. For
    // "![a](u) b" `middle` is 1 and `end` is 4, which gives "a b".
    size_t end = middle == std::string_view::npos ? middle : after.find(')', middle + 2);
    if (end == std::string_view::npos) {
      // No later opener can complete either: every one would need a "](" and
      // a ")" further on, and there are none.
      out.append("![");
      text = after;
      break;
    }
    out.append(after.substr(0, middle));
    text = after.substr(end + 1);
  }
  out.append(text);
  return out;
}

// Footnote references "[^...]" go, first to last, where removing one may join
// a "[" before it with a "^" after it into the next reference. The first "[^"
// without a "]" after it ends the removals. One pass: `out` never holds a
// "[^", so the next reference can only start at its last character.
std::string remove_footnote_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // In "[[^1]^2]" removing "[^1]" leaves "[" in `out` with "^2]" still to come, so the second
    // reference is found here and nothing remains.
    if (c == '^' && !out.empty() && out.back() == '[') {
      size_t close = text.find(']', i + 1);
      // `i` still stands on the "^" and its "[" is already in `out`, so the append after the loop
      // copies the rest unchanged.
      if (close == std::string_view::npos) break;
      out.pop_back();
      i = close + 1;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  out.append(text.substr(i));
  return out;
}

// Works from left to right without searching the result again: taking "**" out of "a***b" gives
// "a*b". `what` must not be empty, or `start` would never advance.
std::string remove_all(std::string text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t found = text.find(what, start);
    if (found == std::string::npos) break;
    out.append(text, start, found - start);
    start = found + what.size();
  }
  out.append(text, start);
  return out;
}

std::string_view trim_end_char(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The length of a list marker at the start of `line`: "- ", "* ", "+ ", or
// one to nine digits then ". " or ") "; 0 when there is none.
size_t list_marker_length(std::string_view line) {
  if (line.size() <= 1) return 0;
  if ((line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') return 2;
  size_t digits = 0;
  while (digits < line.size() && ascii_digit(line[digits])) ++digits;
  // digits + 2 counts the mark and the space, so both reads on the next line are in range. "12. x"
  // has two digits and gives 4.
  if (digits < 1 || digits > 9 || digits + 2 > line.size()) return 0;
  if ((line[digits] == '.' || line[digits] == ')') && line[digits + 1] == ' ') return digits + 2;
  return 0;
}

// A rule is three or more of the same mark, with blanks allowed between them: "- - -" is one, "--"
// and "-*-" are not. A blank line gives false, so the caller tests for it separately.
bool is_rule(std::string_view line) {
  char mark = 0;
  size_t marks = 0;
  size_t i = 0;
  while (i < line.size()) {
    // The number of bytes that trimming takes off at `i`; a single Unicode blank can be several
    // bytes long.
    size_t space = line.size() - i - trim_unicode_space_start(line.substr(i)).size();
    if (space > 0) {
      i += space;
      continue;
    }
    char c = line[i];
    if (c != '-' && c != '*' && c != '_') return false;
    if (mark != 0 && c != mark) return false;
    mark = c;
    ++marks;
    ++i;
  }
  return marks > 2;
}

// The heading's level when `line` starts one: one to six "#" then a space or the end.
size_t heading_level(std::string_view line) {
  size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  // "####### x" has seven marks and is no heading; "#tag" fails on the next line for want of a
  // space.
  if (hashes < 1 || hashes > 6) return 0;
  if (hashes < line.size() && line[hashes] != ' ') return 0;
  return hashes;
}

// Returns at least one piece: empty text gives one empty piece, and a separator at the end adds an
// empty last one. The pieces are views, so `text` must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

// The line must start with "|", as the caller has checked. "| a | | b |" becomes "a · b", because
// empty cells are left out.
void render_table_row(std::string_view line, std::vector<std::string>& out) {
  std::string_view inner = line.substr(1);
  if (!inner.empty() && inner.back() == '|') inner.remove_suffix(1);
  std::vector<std::string_view> cells = split(inner, '|');
  for (auto& cell : cells) cell = trim_unicode_space(cell);
  if (cells.empty()) return;
  bool separator_row = true;
  for (std::string_view cell : cells)
    if (cell.find_first_not_of(" -:") != std::string_view::npos) separator_row = false;
  // A row of nothing but blanks, dashes and colons, such as "|---|:--:|", only divides the header
  // from the body and is not shown.
  if (separator_row) return;
  std::string joined;
  for (std::string_view cell : cells) {
    if (cell.empty()) continue;
    if (!joined.empty()) joined += " \u00b7 ";
    joined += cell;
  }
  out.push_back(render_notes_inline(joined));
  // The empty entry becomes a blank line that keeps this row apart from the next.
  out.emplace_back();
}

std::string_view strip_line_end(std::string_view line) { return trim_end_char(line, '\r'); }

std::string collapse_blank_runs(const std::string& text) {
  // Every run of three or more line feeds becomes two.
  std::string out;
  out.reserve(text.size());
  size_t run = 0;
  for (char c : text) {
    if (c == '\n') {
      // The count goes on past two, so the whole rest of the run is dropped: four line feeds
      // become two.
      if (++run > 2) continue;
    } else {
      run = 0;
    }
    out.push_back(c);
  }
  return out;
}

std::string cap_length(std::string_view text) {
  size_t characters = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are passed over, so the cut falls on the first byte of a character and
    // never splits a UTF-8 sequence.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == kMaxNotesCharacters) {
      cut = i;
      break;
    }
    ++characters;
  }
  if (cut == text.size()) return std::string(text);
  std::string_view kept = text.substr(0, cut);
  size_t last_line_feed = kept.rfind('\n');
  // The line in which the cut falls goes entirely, so a marker opened in it is not left without
  // its end. Text without a line feed is cut at the limit itself.
  if (last_line_feed != std::string_view::npos) kept = kept.substr(0, last_line_feed);
  std::string out(trim_unicode_space_end(kept));
  // The limit applies to the kept notes; the blank line and the ellipsis are added on top.
  out += "\n\n\u2026";
  return out;
}

// C0 (but tab and line feed), DEL and C1.
bool is_control(char32_t code) {
  if (code == '\t' || code == '\n') return false;
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

}  // namespace

std::string displayable_notes_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t length = utf8::sequence_length(text.substr(i), bad);
    if (length == 0) {
      // Each stretch of `bad` bytes that forms no valid sequence becomes one replacement
      // character, and the scan resumes behind it.
      utf8::append(out, 0xFFFD);
      i += bad;
      continue;
    }
    if (text[i] == '\r') {
      // A run of carriage returns stays only where a line feed ends it.
      const size_t run_end = std::min(text.find_first_not_of('\r', i), text.size());
      // "a\r\r\nb" keeps both carriage returns, while "cr\ralone" becomes "cralone".
      if (run_end < text.size() && text[run_end] == '\n') out.append(text.substr(i, run_end - i));
      i = run_end;
      continue;
    }
    if (!is_control(utf8::decode_sequence(text.substr(i), length))) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// A "<" opens a tag only before a letter, "!" or "/": "<b>x</b>" gives "x", and "a < b" stays as
// it is.
std::string strip_html_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Once one search for ">" has failed, later ones are skipped; otherwise a text full of "<a"
  // would be scanned to its end again for every "<".
  bool closes_left = true;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    // The NUL stands for the end of the text and fails all the tests below, so a final "<" is
    // kept.
    char next = open + 1 < text.size() ? text[open + 1] : '\0';
    size_t close = std::string_view::npos;
    if (closes_left && (ascii_letter(next) || next == '!' || next == '/')) {
      close = text.find('>', open);
      // Without a ">" here there is none after any later "<" either.
      closes_left = close != std::string_view::npos;
    }
    if (close == std::string_view::npos) {
      out.push_back('<');
      i = open + 1;
    } else {
      i = close + 1;
    }
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

std::string render_notes_inline(std::string_view text) {
  // The order matters: images go before footnotes, so "![^1](u)" gives its alt text "^1". The
  // other way round the reference would be cut out first and leave "!(u)".
  return remove_footnote_references(replace_images(strip_html_tags(text)));
}

std::string render_release_notes(std::string_view notes) {
  // A text view cannot show the rest, and GTK refuses a NUL outright.
  const std::string displayable = displayable_notes_text(notes);
  // One entry per output line, with an empty entry for a blank line.
  std::vector<std::string> out;
  bool in_code = false;
  for (std::string_view raw : split(displayable, '\n')) {
    std::string_view line = strip_line_end(raw);
    std::string_view text = trim_unicode_space_start(line);

    // Fences are tested ahead of the code branch, or the closing one would be shown as code. The
    // rest of the fence line, such as a language name, is dropped with it.
    if (text.size() >= 3 && (text.starts_with("```") || text.starts_with("~~~"))) {
      out.emplace_back();
      in_code = !in_code;
      continue;
    }
    if (in_code) {
      // Every code line becomes a code span of its own. A backtick inside would end that span
      // early, so it turns into an apostrophe.
      std::string code(text);
      for (char& c : code)
        if (c == '`') c = '\'';
      std::string_view shown = trim_unicode_space_end(code);
      if (shown.empty()) continue;
      out.push_back("`" + std::string(shown) + "`");
      out.emplace_back();
      continue;
    }
    while (text.starts_with('>')) text = trim_unicode_space_start(text.substr(1));
    // Rules must be tested before list items, because "- - -" also starts with a list marker.
    if (is_rule(text) || text.empty()) {
      out.emplace_back();
      continue;
    }
    if (size_t level = heading_level(text)) {
      std::string_view heading = trim_unicode_space(text.substr(level));
      // Closing marks are cut off too: "## Fixes ##" is shown as "**Fixes**".
      heading = trim_unicode_space_end(trim_end_char(heading, '#'));
      // The whole heading is made bold below, so inner "**" markers must go first, or they would
      // end the bold early.
      std::string shown = remove_all(render_notes_inline(heading), "**");
      out.emplace_back();
      // A heading that held only tags or an image without alt text leaves just the blank line.
      if (!is_blank(shown)) {
        out.push_back("**" + std::string(trim_unicode_space(shown)) + "**");
        out.emplace_back();
      }
      continue;
    }
    // A line of nothing but tags is skipped without a blank line, so it does not split the text
    // around it.
    if (text.starts_with('<') && is_blank(strip_html_tags(text))) continue;
    if (text.starts_with('|')) {
      render_table_row(text, out);
      continue;
    }
    if (size_t marker = list_marker_length(text)) {
      std::string_view item = text.substr(marker);
      for (std::string_view box : {"[ ] ", "[x] ", "[X] "}) {
        if (item.starts_with(box)) {
          item.remove_prefix(box.size());
          break;
        }
      }
      // The indent comes from `line`, since `text` has already lost its leading blanks; it keeps
      // nested items nested. "  - [x] done" becomes "  - done".
      std::string_view indent = line.substr(0, line.size() - trim_unicode_space_start(line).size());
      out.push_back(std::string(indent) + std::string(text.substr(0, marker)) + render_notes_inline(item));
      continue;
    }
    out.push_back(render_notes_inline(text));
  }

  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += out[i];
  }
  std::string collapsed = collapse_blank_runs(joined);
  // Trimming comes before the cap, so blank lines at the edges do not use up the limit.
  return cap_length(trim_unicode_space(collapsed));
}

}  // namespace corvanta::update
