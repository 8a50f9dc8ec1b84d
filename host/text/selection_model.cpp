/*
 * Computes what a selection over an ordered list of text runs becomes as presses, drags and keys
 * arrive, working only on the runs and state passed in. A point goes through selection_hit to a
 * run and UTF-16 offset, and begin_selection or drag_selection turns that into anchor and focus.
 * The nodes behind those ends are recorded after each change, because refresh_selection needs them
 * to find the ends again in a newly collected list. Segments and copied text are then derived from
 * the ordered ends. Text is UTF-8 while offsets count UTF-16 units, so conversions go through one
 * shared decoder.
 */
#include "host/text/selection_model.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "host/text/text_layout.hpp"

namespace vyx::host {
namespace {

// One decoded character with its size in both encodings. decode_at leaves start at 0; decode_all
// fills it in.
struct SelectionChar {
  char32_t c = 0;
  uint32_t start = 0;  // UTF-16 offset
  uint8_t bytes = 1;
  uint8_t units = 1;
};

// One character at byte `i`; invalid bytes count as one U+FFFD each.
SelectionChar decode_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 0, 1, 1};
  // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so three bytes. A stray
  // continuation byte matches none of them and falls to 1, which the next line turns into U+FFFD.
  const int n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (n == 1 || i + n > s.size()) return {0xFFFD, 0, 1, 1};
  char32_t c = b & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed here, so the byte that broke the sequence is decoded afresh
    // as a possible start of its own.
    if ((cont & 0xC0) != 0x80) return {0xFFFD, 0, 1, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(c >= 0x10000 ? 2 : 1)};
}

std::vector<SelectionChar> decode_all(std::string_view s) {
  std::vector<SelectionChar> out;
  uint32_t units = 0;
  for (size_t i = 0; i < s.size();) {
    SelectionChar ch = decode_at(s, i);
    ch.start = units;
    units += ch.units;
    i += ch.bytes;
    out.push_back(ch);
  }
  return out;
}

enum class CharClass : uint8_t { Space, Word, Other };

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

CharClass char_class(char32_t c) {
  // Kana and CJK ideographs are units of their own, though alphabetic.
  if (in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
      in(c, 0xF900, 0xFAFF) || in(c, 0xFF66, 0xFF9F) || in(c, 0x20000, 0x3FFFF)) {
    return CharClass::Other;
  }
  // Line breaks must be tested before spaces: as Other they stand alone, so a double-click on
  // blanks never spreads over a line end.
  if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) return CharClass::Other;
  if (c == '\t' || c == 0x0B || c == 0x0C || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 ||
      in(c, 0x2000, 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) {
    return CharClass::Space;
  }
  // Combining marks and the joiners keep a word together.
  if (in(c, 0x0300, 0x036F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x20D0, 0x20FF) ||
      in(c, 0xFE20, 0xFE2F) || c == 0x200D || c == 0xFE0F || c == '_') {
    return CharClass::Word;
  }
  if (c < 0x80) return g_ascii_isalnum(static_cast<char>(c)) ? CharClass::Word : CharClass::Other;
  const GUnicodeType type = g_unichar_type(static_cast<gunichar>(c));
  switch (type) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return CharClass::Word;
    default: return CharClass::Other;
  }
}

bool is_line_break(char32_t c) { return c == '\n' || c == '\r'; }

// Maps an old position onto a new run list by node. The old index wins if it still holds that
// node, which keeps the right run should a node own several; otherwise the first match is taken.
// The offset is cut back if the text became shorter.
std::optional<TextPosition> find_again(const SelectionRuns& runs, std::optional<TextPosition> pos,
                                       std::optional<uint32_t> node) {
  if (!pos || !node) return std::nullopt;
  std::optional<size_t> run;
  if (pos->run < runs.size() && runs[pos->run].node == *node) {
    run = pos->run;
  } else {
    for (size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].node == *node) {
        run = i;
        break;
      }
    }
  }
  if (!run) return std::nullopt;
  return TextPosition{static_cast<uint32_t>(*run), char_boundary(runs[*run].view(), pos->offset)};
}

std::optional<uint32_t> node_of(const SelectionRuns& runs, std::optional<TextPosition> pos) {
  if (!pos || pos->run >= runs.size()) return std::nullopt;
  return runs[pos->run].node;
}

}  // namespace

uint32_t SelectionRun::length() const { return utf16_length(view()); }

// Rounds an offset down to a character start and caps it at the text's length. In "a😀b" the emoji
// covers units 1 to 3, so offset 2 falls inside its surrogate pair and gives 1.
uint32_t char_boundary(std::string_view text, uint32_t offset) {
  uint32_t units = 0;
  for (size_t i = 0; i < text.size();) {
    SelectionChar ch = decode_at(text, i);
    if (units + ch.units > offset) return units;
    units += ch.units;
    i += ch.bytes;
  }
  return units;
}

// Byte counterpart of char_boundary, with the same rounding: in "a😀b" offset 3 gives byte 5, one
// for the letter and four for the emoji.
size_t utf8_index(std::string_view text, uint32_t offset) {
  uint32_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    SelectionChar ch = decode_at(text, i);
    if (units + ch.units > offset) break;
    units += ch.units;
    i += ch.bytes;
  }
  return i;
}

// The focus may lie before the anchor after a backward drag, so code that needs a range takes it
// from here. Nothing is returned until both ends are set.
std::optional<std::pair<TextPosition, TextPosition>> TextSelection::ordered() const {
  if (!anchor || !focus) return std::nullopt;
  return std::pair{std::min(*anchor, *focus), std::max(*anchor, *focus)};
}

// Finds a position for any point as long as there is a run: first the run containing it, then the
// horizontally nearest run on the same height, then the closer neighbour above or below.
std::optional<TextPosition> selection_hit(const SelectionRuns& runs, float x, float y) {
  if (runs.empty()) return std::nullopt;
  std::optional<size_t> chosen;
  for (size_t i = 0; i < runs.size() && !chosen; ++i) {
    const SelectionRun& r = runs[i];
    // Right and bottom edges are excluded, so a point on the border between two touching runs
    // belongs to the later one only.
    if (r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height) chosen = i;
  }
  if (!chosen) {
    float best = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const SelectionRun& r = runs[i];
      if (!(r.y <= y && y < r.y + r.height)) continue;
      const float distance = x < r.x ? r.x - x : std::max(x - (r.x + r.width), 0.0f);
      // The strict comparison keeps the earlier run on a tie. With runs at 0–40 and 60–100, x = 52
      // is 12 from the first and 8 from the second, so the second is chosen.
      if (!chosen || distance < best) {
        chosen = i;
        best = distance;
      }
    }
  }
  if (chosen) {
    const SelectionRun& r = runs[*chosen];
    // The point may lie beside the run, so it is clamped into the box first; a click right of a
    // line then asks for the offset at its right edge.
    const float cx = std::clamp(x, r.x, r.x + r.width) - r.x;
    const float cy = std::clamp(y, r.y, r.y + r.height) - r.y;
    const uint32_t raw = r.offset_at ? r.offset_at(cx, cy) : 0;
    return TextPosition{static_cast<uint32_t>(*chosen), char_boundary(r.view(), raw)};
  }
  // In list order, the last run ending at or above the point and the first one starting beneath
  // it. A gap resolves to the end of the former or the start of the latter, with ties going to the
  // former.
  std::optional<size_t> above, below;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].y + runs[i].height <= y) above = i;
    if (!below && runs[i].y > y) below = i;
  }
  auto at_end = [&](size_t i) { return TextPosition{static_cast<uint32_t>(i), runs[i].length()}; };
  if (above && below) {
    const float to_below = runs[*below].y - y;
    const float to_above = y - (runs[*above].y + runs[*above].height);
    if (to_below < to_above) return TextPosition{static_cast<uint32_t>(*below), 0};
    return at_end(*above);
  }
  if (below) return TextPosition{static_cast<uint32_t>(*below), 0};
  return at_end(above.value_or(runs.size() - 1));
}

// Returns the half-open range a double-click selects: the stretch of equal class around the
// offset, or a single character for class Other. In "foo bar", offset 5 gives 4–7 and offset 3
// gives the space, 3–4.
std::pair<uint32_t, uint32_t> word_unit(std::string_view text, uint32_t offset) {
  const std::vector<SelectionChar> chars = decode_all(text);
  const uint32_t at = char_boundary(text, offset);
  size_t i = 0;
  while (i < chars.size() && chars[i].start < at) ++i;
  // At the text's end or on a line break the character before is used, so offset 2 in "ab\ncd"
  // selects "ab". With nothing before it on that line the range is empty, which also covers empty
  // text.
  if (i == chars.size() || is_line_break(chars[i].c)) {
    if (i == 0 || is_line_break(chars[i - 1].c)) return {at, at};
    --i;
  }
  const CharClass cls = char_class(chars[i].c);
  if (cls == CharClass::Other) return {chars[i].start, chars[i].start + chars[i].units};
  size_t l = i, r = i;
  while (l > 0 && char_class(chars[l - 1].c) == cls) --l;
  while (r + 1 < chars.size() && char_class(chars[r + 1].c) == cls) ++r;
  return {chars[l].start, chars[r].start + chars[r].units};
}

// Has to follow each change of the ends, while the positions still match this run list;
// refresh_selection cannot find an end whose node was not recorded.
void record_selection_nodes(TextSelection& s, const SelectionRuns& runs) {
  s.anchor_node = node_of(runs, s.anchor);
  s.focus_node = node_of(runs, s.focus);
  s.initial_start_node = node_of(runs, s.initial ? std::optional(s.initial->first) : std::nullopt);
  s.initial_end_node = node_of(runs, s.initial ? std::optional(s.initial->second) : std::nullopt);
}

// Sorted and without duplicates, so a selection inside one node yields that node once. Without an
// anchor the list is empty, whatever nodes are still recorded.
std::vector<uint32_t> endpoint_nodes(const TextSelection& s) {
  std::vector<uint32_t> nodes;
  if (!s.anchor) return nodes;
  for (const auto& n : {s.anchor_node, s.focus_node, s.initial_start_node, s.initial_end_node}) {
    if (n) nodes.push_back(*n);
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

// Moves the selection to a hit. After a single click only the focus follows; after a double or
// triple click the selection grows by whole words or runs and keeps the first unit inside it.
void selection_bounds(TextSelection& s, const SelectionRuns& runs, TextPosition hit) {
  if (!s.initial) {
    s.focus = hit;
    return;
  }
  const auto [start, end] = *s.initial;
  TextPosition unit_start = hit, unit_end = hit;
  if (hit.run < runs.size()) {
    if (s.granularity == SelectionGranularity::Word) {
      auto [a, b] = word_unit(runs[hit.run].view(), hit.offset);
      unit_start = {hit.run, a};
      unit_end = {hit.run, b};
    } else if (s.granularity == SelectionGranularity::Line) {
      unit_start = {hit.run, 0};
      unit_end = {hit.run, runs[hit.run].length()};
    }
  }
  // Going backwards, the anchor jumps to the far end of the first unit so that it stays selected.
  // In "foo bar baz" with "bar" (4–7) first, a hit at 1 gives anchor 7 and focus 0, while a hit at
  // 9 gives anchor 4 and focus 11.
  if (hit < start) {
    s.anchor = end;
    s.focus = std::min(start, unit_start);
  } else {
    s.anchor = start;
    s.focus = std::max(end, unit_end);
  }
}

// The result tells whether the ordered range changed, not whether something is selected. With no
// runs the selection is cleared.
bool begin_selection(TextSelection& s, const SelectionRuns& runs, uint32_t clicks, bool extend, float x, float y) {
  const auto before = s.ordered();
  const std::optional<TextPosition> hit = selection_hit(runs, x, y);
  if (!hit) {
    s.clear();
    return before.has_value();
  }
  // Extending keeps the anchor, the first unit and the granularity, so it takes precedence over
  // the click count. With no anchor to extend from, the press counts as an ordinary one.
  if (extend && s.anchor) {
    selection_bounds(s, runs, *hit);
  } else if (clicks == 2 || clicks == 3) {
    s.granularity = clicks == 2 ? SelectionGranularity::Word : SelectionGranularity::Line;
    const auto unit = clicks == 2 ? word_unit(runs[hit->run].view(), hit->offset)
                                  : std::pair<uint32_t, uint32_t>{0, runs[hit->run].length()};
    s.anchor = TextPosition{hit->run, unit.first};
    s.focus = TextPosition{hit->run, unit.second};
    s.initial = std::pair{*s.anchor, *s.focus};
  } else {
    // Both ends meet at the hit, giving an empty selection that a drag can open. Dropping the
    // initial unit makes selection_bounds move the focus alone.
    s.anchor = s.focus = hit;
    s.initial.reset();
    s.granularity = SelectionGranularity::Character;
  }
  record_selection_nodes(s, runs);
  return s.ordered() != before;
}

bool drag_selection(TextSelection& s, const SelectionRuns& runs, float x, float y) {
  const auto before = s.ordered();
  const std::optional<TextPosition> hit = selection_hit(runs, x, y);
  if (!s.anchor || !hit) return false;
  selection_bounds(s, runs, *hit);
  record_selection_nodes(s, runs);
  return s.ordered() != before;
}

// Resets the initial unit too; otherwise a later extension would grow from an old word instead of
// from the very start.
bool select_all(TextSelection& s, const SelectionRuns& runs) {
  const auto before = s.ordered();
  if (runs.empty()) {
    s.clear();
  } else {
    s.anchor = TextPosition{0, 0};
    s.focus = TextPosition{static_cast<uint32_t>(runs.size() - 1), runs.back().length()};
    s.initial.reset();
    s.granularity = SelectionGranularity::Character;
    record_selection_nodes(s, runs);
  }
  return s.ordered() != before;
}

// Call with the new run list before using stored positions against it. If either end's node is
// gone the whole selection is dropped; if only the initial unit is lost, the selection stays and
// continues by character.
void refresh_selection(TextSelection& s, const SelectionRuns& runs) {
  if (s.anchor || s.focus) {
    auto anchor = find_again(runs, s.anchor, s.anchor_node);
    auto focus = find_again(runs, s.focus, s.focus_node);
    if (!anchor || !focus) {
      s.clear();
      return;
    }
    s.anchor = anchor;
    s.focus = focus;
  }
  if (s.initial) {
    auto start = find_again(runs, s.initial->first, s.initial_start_node);
    auto end = find_again(runs, s.initial->second, s.initial_end_node);
    if (start && end) {
      s.initial = std::pair{*start, *end};
    } else {
      s.initial.reset();
      s.granularity = SelectionGranularity::Character;
    }
  }
  record_selection_nodes(s, runs);
}

// Cuts the range into one piece per run, leaving out empty ones. From run 0 offset 2 to run 2
// offset 3, with lengths 5, 4 and 6, the pieces are 2–5, 0–4 and 0–3. Offsets and the last run are
// capped, so a list that has shrunk is not overrun.
std::vector<SelectionSegment> selection_segments(const TextSelection& s, const SelectionRuns& runs) {
  std::vector<SelectionSegment> out;
  const auto range = s.ordered();
  if (!range || runs.empty() || range->first == range->second) return out;
  const auto [start, end] = *range;
  const size_t last = std::min<size_t>(end.run, runs.size() - 1);
  for (size_t i = start.run; i <= last; ++i) {
    const uint32_t length = runs[i].length();
    const uint32_t from = i == start.run ? std::min(start.offset, length) : 0;
    const uint32_t to = i == end.run ? std::min(end.offset, length) : length;
    if (from < to) out.push_back({i, from, to});
  }
  return out;
}

std::optional<std::string> selected_text(const TextSelection& s, const SelectionRuns& runs) {
  if (s.empty()) return std::nullopt;
  std::string out;
  const SelectionRun* previous = nullptr;
  for (const SelectionSegment& seg : selection_segments(s, runs)) {
    const SelectionRun& run = runs[seg.run];
    if (previous) {
      // Runs that overlap vertically count as cells of one row and are joined by a tab. Merely
      // touching is not enough: a run at 0–20 followed by one starting at 20 gets a newline.
      const bool same_row = previous->y < run.y + run.height && run.y < previous->y + previous->height;
      out += same_row ? '\t' : '\n';
    }
    std::string_view text = run.view();
    const size_t from = utf8_index(text, seg.from);
    std::string_view part = text.substr(from, utf8_index(text, seg.to) - from);
    // This three-byte character is left out of the result. It still counts in the selection's
    // offsets, so it can be removed only after the slice has been cut.
    for (size_t at; (at = part.find("\xEF\xBF\xBC")) != std::string_view::npos; part.remove_prefix(at + 3)) {
      out.append(part.substr(0, at));
    }
    out.append(part);
    previous = &run;
  }
  return out;
}

// Counts 1, 2, 3 and then 1 again while clicks stay close in time and place on the same root.
// Distance is checked per axis against the previous click, and a time that runs backwards restarts
// the count.
uint32_t count_selection_click(SelectionClick& last, double time_limit_ms, double distance, uint32_t root, double time,
                               float x, float y) {
  uint32_t count = 1;
  const double since = time - last.time;
  if (last.valid && last.root == root && since >= 0 && since <= time_limit_ms && std::fabs(x - last.x) <= distance &&
      std::fabs(y - last.y) <= distance) {
    count = last.count % 3 + 1;
  }
  last = {true, time, root, x, y, count};
  return count;
}

// A pending drag starts only once the pointer is farther than the threshold from the press point.
// After that it stays selecting, even if the pointer comes back.
bool move_selection_drag(SelectionDrag& drag, float x, float y) {
  if (drag.state == DragState::None) return false;
  drag.x = x;
  drag.y = y;
  if (drag.state == DragState::Pending && std::hypot(x - drag.press_x, y - drag.press_y) > drag.threshold) {
    drag.state = DragState::Selecting;
  }
  return drag.state == DragState::Selecting;
}

// Gives a signed step when p is within 16 of either end or beyond it, and nothing in between. The
// size grows from 12 to at most 64: with size 400 and p = 432, d is 48, half of 96, so the step is
// 12 + 26 = 38.
std::optional<float> autoscroll_step(float p, float size) {
  constexpr float kEdge = 16;
  const float d = p < kEdge ? p - kEdge : p > size - kEdge ? p - (size - kEdge) : 0;
  if (d == 0) return std::nullopt;
  const float magnitude = 12 + 52 * std::min(std::fabs(d) / 96, 1.0f);
  return d < 0 ? -magnitude : magnitude;
}

// Copy and Clear need a non-empty selection and otherwise give None; SelectAll does not. Both
// letter cases are listed because Shift or Caps Lock changes the key value.
SelectionKey selection_key_action(unsigned keyval, unsigned state, bool non_empty) {
  constexpr unsigned kControl = 1u << 2;
  const bool control = state & kControl;
  if ((keyval == 0x41 || keyval == 0x61) && control) return SelectionKey::SelectAll;
  if ((keyval == 0x43 || keyval == 0x63 || keyval == 0xff63) && control && non_empty) return SelectionKey::Copy;
  if (keyval == 0xff1b && non_empty) return SelectionKey::Clear;
  return SelectionKey::None;
}

}  // namespace vyx::host
