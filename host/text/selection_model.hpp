#pragma once
// The display-free rules of text selection across views: positions in the
// runs of text below a selection root, mapping points to positions, word
// units, extending by unit, the selected text, click counting, the drag
// threshold, autoscroll steps and the selection keys. The GTK side
// (selectable_view) builds the runs from views and applies the results.

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::host {

// UTF-16 offsets into UTF-8 text (the length: text_layout's utf16_length).
// Capped at the length and moved down out of a surrogate pair.
uint32_t char_boundary(std::string_view text, uint32_t offset);
// The byte index of a UTF-16 offset (after char_boundary).
size_t utf8_index(std::string_view text, uint32_t offset);

struct TextPosition {
  uint32_t run = 0;
  uint32_t offset = 0;
  friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// One view's text below a root, in the root's coordinates.
struct SelectionRun {
  uint32_t node = 0;
  std::shared_ptr<const std::string> text;
  float x = 0, y = 0, width = 0, height = 0;
  // The caret offset at a point relative to the text box; none when the
  // view has no laid-out text (every point is then offset 0).
  std::function<uint32_t(float, float)> offset_at;

  std::string_view view() const { return text ? std::string_view(*text) : std::string_view(); }
  uint32_t length() const;
};
using SelectionRuns = std::vector<SelectionRun>;

enum class SelectionGranularity : uint8_t { Character = 0, Word = 1, Line = 2 };

struct TextSelection {
  std::optional<TextPosition> anchor;
  std::optional<TextPosition> focus;
  std::optional<std::pair<TextPosition, TextPosition>> initial;
  std::optional<uint32_t> anchor_node;
  std::optional<uint32_t> focus_node;
  std::optional<uint32_t> initial_start_node;
  std::optional<uint32_t> initial_end_node;
  SelectionGranularity granularity = SelectionGranularity::Character;

  // (lesser, greater) of anchor and focus, when both exist.
  std::optional<std::pair<TextPosition, TextPosition>> ordered() const;
  bool empty() const { return !anchor || !focus || *anchor == *focus; }
  void clear() { *this = TextSelection{}; }
};

// The position a point in root coordinates maps to; none only without runs.
std::optional<TextPosition> selection_hit(const SelectionRuns& runs, float x, float y);

// The word, run of spaces or single other character at an offset.
std::pair<uint32_t, uint32_t> word_unit(std::string_view text, uint32_t offset);

// Records the node ids of the ends from the runs (absent when out of range).
void record_selection_nodes(TextSelection& selection, const SelectionRuns& runs);
// Anchor, focus and initial-range nodes, sorted, without repeats; empty
// without an anchor.
std::vector<uint32_t> endpoint_nodes(const TextSelection& selection);

// Moves the focus to `hit`, covering the initial word or line if any.
void selection_bounds(TextSelection& selection, const SelectionRuns& runs, TextPosition hit);

// A press: answers whether the ordered range changed.
bool begin_selection(TextSelection& selection, const SelectionRuns& runs, uint32_t clicks, bool extend, float x,
                     float y);
// A drag step to a point; answers whether the ordered range changed.
bool drag_selection(TextSelection& selection, const SelectionRuns& runs, float x, float y);
bool select_all(TextSelection& selection, const SelectionRuns& runs);
// Finds the ends again after the runs changed, by their nodes; clears what
// cannot be found.
void refresh_selection(TextSelection& selection, const SelectionRuns& runs);

struct SelectionSegment {
  size_t run = 0;
  uint32_t from = 0;
  uint32_t to = 0;
};
std::vector<SelectionSegment> selection_segments(const TextSelection& selection, const SelectionRuns& runs);
// The segments' texts joined by a tab (runs on one row) or a line feed,
// without U+FFFC; none for an empty selection.
std::optional<std::string> selected_text(const TextSelection& selection, const SelectionRuns& runs);

// Click counting of presses on selectable text: the same root within the
// double-click time and distance counts on, 1 2 3 1...
struct SelectionClick {
  bool valid = false;
  double time = 0;
  uint32_t root = 0;
  float x = 0, y = 0;
  uint32_t count = 0;
};
uint32_t count_selection_click(SelectionClick& last, double time_limit_ms, double distance, uint32_t root, double time,
                               float x, float y);

enum class DragState : uint8_t { Pending = 0, Selecting = 1, None = 2 };
struct SelectionDrag {
  uint32_t root = 0;
  float press_x = 0, press_y = 0, threshold = 0;
  float x = 0, y = 0;
  unsigned timer = 0;
  DragState state = DragState::None;
};
// Stores the pointer; a pending drag starts selecting beyond its threshold.
// Answers whether the drag now selects.
bool move_selection_drag(SelectionDrag& drag, float x, float y);

// The autoscroll step for a coordinate along a container of `size`: none
// away from the 16 px edge bands.
std::optional<float> autoscroll_step(float p, float size);

enum class SelectionKey : uint8_t { None, SelectAll, Copy, Clear };
SelectionKey selection_key_action(unsigned keyval, unsigned state, bool non_empty);

}  // namespace vyx::host
