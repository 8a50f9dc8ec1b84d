#include "host/text/selection_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "host/text/text_layout.hpp"

namespace vyx::host {
namespace {

// Monospaced runs: ten pixels per UTF-16 unit.
SelectionRun run(uint32_t node, std::string text, float x, float y, float width = 100, float height = 20) {
  return SelectionRun{node, std::make_shared<const std::string>(std::move(text)), x, y, width, height,
                      [](float px, float) { return static_cast<uint32_t>(std::lround(px / 10)); }};
}

// Two rows: "hello world" above, "second" and "side" next to each other below.
SelectionRuns rows() { return {run(10, "hello world", 0, 0), run(11, "second", 0, 40), run(12, "side", 120, 40)}; }

TEST(SelectionHit, PointsMapToTheNearestPlace) {
  const SelectionRuns runs = rows();
  struct Case {
    float x, y;
    TextPosition expected;
  };
  for (const Case& c : std::vector<Case>{
           {140, 45, {2, 2}},    // inside a box
           {250, 10, {0, 10}},   // right of a short line: that line, not the next
           {50, 100, {2, 4}},    // below the last line: end of the last run
           {50, -10, {0, 0}},    // above the first: start of the first
           {50, 30, {0, 11}},    // between rows at equal distance: end of the row above
           {50, 32, {1, 0}},     // nearer the row below: its start
           {110, 45, {1, 6}},    // between two runs of one row: the nearer, ties to the earlier
       }) {
    EXPECT_EQ(selection_hit(runs, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
  EXPECT_EQ(selection_hit({}, 0, 0), std::nullopt);
  // Without laid-out text every point is offset 0.
  SelectionRuns plain = {run(1, "text", 0, 0)};
  plain[0].offset_at = nullptr;
  EXPECT_EQ(selection_hit(plain, 50, 10), (TextPosition{0, 0}));
}

TEST(WordUnit, ClassesSpacesWordsAndIdeographs) {
  struct Case {
    const char* text;
    uint32_t offset;
    std::pair<uint32_t, uint32_t> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"a   b", 2, {1, 4}},                 // a run of spaces
           {"漢字です", 1, {1, 2}},              // one ideograph
           {"foo bar\nbaz", 7, {4, 7}},          // at the end of a line: the line's last word
           {"foo", 3, {0, 3}},                   // at the end of the text
           {"a\n\nb", 2, {2, 2}},                // between line feeds: empty
           {"caf\u00e9s e\u0301t\u00e9!", 6, {6, 10}},  // a combining mark joins the word
           {"ab\u200dcd ef", 1, {0, 5}},         // so does the zero-width joiner
           {"a\U0001F600b", 2, {1, 3}},          // inside a surrogate pair: the pair
           {"x_1.y", 1, {0, 3}},                 // "." is a unit of its own
       }) {
    EXPECT_EQ(word_unit(c.text, c.offset), c.expected) << c.text << " @" << c.offset;
  }
}

TEST(Utf16, BoundariesAndIndices) {
  const std::string text = "a\U0001F600b";
  EXPECT_EQ(utf16_length(text), 4u);
  EXPECT_EQ(char_boundary(text, 2), 1u);
  EXPECT_EQ(char_boundary(text, 9), 4u);
  EXPECT_EQ(utf8_index(text, 3), 5u);
}

TEST(SelectionText, JoinsRowsWithTabsAndStacksWithLineFeeds) {
  SelectionRuns runs = rows();
  runs[1] = run(11, "sec\uFFFCond", 0, 40);
  TextSelection s;
  ASSERT_TRUE(select_all(s, runs));
  EXPECT_EQ(selected_text(s, runs), "hello world\nsecond\tside");
  // Views that only touch are on separate rows.
  SelectionRuns touching = {run(1, "a", 0, 0), run(2, "b", 0, 20)};
  select_all(s, touching);
  EXPECT_EQ(selected_text(s, touching), "a\nb");
  // A selection ending at the start of a run adds no separator for it.
  s.anchor = TextPosition{0, 6};
  s.focus = TextPosition{1, 0};
  EXPECT_EQ(selected_text(s, runs), "world");
  s.focus = s.anchor;
  EXPECT_EQ(selected_text(s, runs), std::nullopt);
}

TEST(SelectionGestures, ClicksWordsLinesAndExtension) {
  const SelectionRuns runs = rows();
  TextSelection s;
  // A double click selects a word; Shift+click extends word by word.
  EXPECT_TRUE(begin_selection(s, runs, 2, false, 20, 10));
  EXPECT_EQ(selected_text(s, runs), "hello");
  EXPECT_TRUE(begin_selection(s, runs, 1, true, 75, 10));
  EXPECT_EQ(selected_text(s, runs), "hello world");
  // A plain click leaves a caret; Shift+click extends character-wise.
  EXPECT_TRUE(begin_selection(s, runs, 1, false, 20, 10));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(begin_selection(s, runs, 1, true, 40, 10));
  EXPECT_EQ(selected_text(s, runs), "ll");
  // A triple click takes the whole run; dragging back keeps it wholly selected.
  EXPECT_TRUE(begin_selection(s, runs, 3, false, 20, 45));
  EXPECT_EQ(selected_text(s, runs), "second");
  EXPECT_TRUE(drag_selection(s, runs, 50, 5));
  EXPECT_EQ(selected_text(s, runs), "hello world\nsecond");
  EXPECT_FALSE(drag_selection(s, runs, 60, 5));
  EXPECT_EQ(endpoint_nodes(s), (std::vector<uint32_t>{10, 11}));
}

TEST(SelectionGestures, RefreshFindsEndsByNodeAndCapsOffsets) {
  SelectionRuns runs = rows();
  TextSelection s;
  select_all(s, runs);
  // The last view's text got shorter: kept, capped.
  runs[2] = run(12, "si", 120, 40);
  refresh_selection(s, runs);
  EXPECT_EQ(s.focus, (TextPosition{2, 2}));
  // A new view in front moves the ends by node.
  runs.insert(runs.begin(), run(9, "new", 0, -40));
  refresh_selection(s, runs);
  EXPECT_EQ(s.anchor, (TextPosition{1, 0}));
  // Losing the view that holds the focus clears everything.
  runs.pop_back();
  refresh_selection(s, runs);
  EXPECT_FALSE(s.anchor);
  EXPECT_TRUE(endpoint_nodes(s).empty());
}

TEST(SelectionClicks, CountOnWithinTimeDistanceAndRoot) {
  SelectionClick last;
  EXPECT_EQ(count_selection_click(last, 400, 5, 7, 1000, 10, 10), 1u);
  EXPECT_EQ(count_selection_click(last, 400, 5, 7, 1200, 14, 10), 2u);
  EXPECT_EQ(count_selection_click(last, 400, 5, 7, 1300, 14, 10), 3u);
  EXPECT_EQ(count_selection_click(last, 400, 5, 7, 1400, 14, 10), 1u);  // a fourth starts again
  EXPECT_EQ(count_selection_click(last, 400, 5, 8, 1450, 14, 10), 1u);  // another root
  EXPECT_EQ(count_selection_click(last, 400, 5, 8, 1900, 14, 10), 1u);  // too late
  EXPECT_EQ(count_selection_click(last, 400, 5, 8, 1950, 14, 16), 1u);  // too far
}

TEST(SelectionDragging, ThresholdAutoscrollAndKeys) {
  SelectionDrag drag{.root = 1, .press_x = 0, .press_y = 0, .threshold = 3, .state = DragState::Pending};
  EXPECT_FALSE(move_selection_drag(drag, 2, 2));
  EXPECT_TRUE(move_selection_drag(drag, 3, 2));
  EXPECT_EQ(drag.state, DragState::Selecting);

  EXPECT_NEAR(*autoscroll_step(192, 200), 16.33f, 0.01f);  // 8 px above the bottom edge
  EXPECT_EQ(autoscroll_step(280, 200), 64.0f);                // 80 px below it
  EXPECT_EQ(autoscroll_step(-200, 200), -64.0f);
  EXPECT_EQ(autoscroll_step(100, 200), std::nullopt);

  constexpr unsigned kControl = 1u << 2, kShift = 1u;
  EXPECT_EQ(selection_key_action('a', kControl | kShift, false), SelectionKey::SelectAll);
  EXPECT_EQ(selection_key_action('c', kControl, true), SelectionKey::Copy);
  EXPECT_EQ(selection_key_action(0xff63, kControl, true), SelectionKey::Copy);
  EXPECT_EQ(selection_key_action('c', kControl, false), SelectionKey::None);
  EXPECT_EQ(selection_key_action(0xff63, 0, true), SelectionKey::None);
  EXPECT_EQ(selection_key_action(0xff1b, 0, true), SelectionKey::Clear);
  EXPECT_EQ(selection_key_action(0xff1b, 0, false), SelectionKey::None);
}

}  // namespace
}  // namespace vyx::host
