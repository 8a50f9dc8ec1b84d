/*
 * Tests laid-out text as positioned lines, glyph runs and inline boxes, and the queries made on
 * it: rectangles for a range, the caret offset nearest a point, and the glyph under a point. Each
 * test lays out a short string at a given width and compares the queries with the geometry of the
 * layout itself, so few font-dependent numbers are written down. Offsets count UTF-16 units, while
 * glyph widths are in 1024ths of a pixel. One text context serves the whole suite.
 */
#include "host/text/positioned_text.hpp"

#include <gtest/gtest.h>

#include "tests/support/text_fixture.hpp"

namespace vyx::host::testing {
namespace {

// Two bytes a letter, so 8 bytes, but the offsets in the tests count letters: the end of this text
// is offset 4.
constexpr const char* kHebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";  // four letters

class PositionedTextTest : public ::testing::Test {
 protected:
  // The static pointer owns the context from here until the suite's teardown deletes it; context()
  // may only be called in between.
  static void SetUpTestSuite() { context_ = dejavu_context().release(); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static TextContext& context() { return *context_; }
  static inline TextContext* context_ = nullptr;
};

TEST_F(PositionedTextTest, GlyphRunsCarryFontsAndOffsets) {
  auto text = lay_out(context(), plain_text("Hi there", 16), 300);
  ASSERT_EQ(text->lines.size(), 1u);
  ASSERT_EQ(text->runs.size(), 1u);
  const GlyphRun& run = text->runs[0];
  ASSERT_EQ(run.glyphs.size(), 8u);
  EXPECT_EQ(run.glyphs[3].offset, 3u);
  EXPECT_EQ(run.glyphs[0].flags & 1, 1u);
  EXPECT_NE(run.font->description->find("DejaVu Sans"), std::string::npos);
  EXPECT_NE(run.font->description->find("16px"), std::string::npos);
  EXPECT_EQ(run.font->size, 16);
  EXPECT_GT(run.font->cap_height, 10);
  EXPECT_LT(run.font->x_height, run.font->cap_height);
  const TextLine& line = text->lines[0];
  EXPECT_EQ(line.start, 0u);
  EXPECT_EQ(line.end, 8u);
  EXPECT_NEAR(run.baseline, line.top + line.ascent, 0.01);
  EXPECT_NEAR(run.x_end - run.x, line.width, 0.01);
}

TEST_F(PositionedTextTest, NonWrappingTextIsPlacedByItsAlignment) {
  TextContent content = plain_text("Short");
  content.no_wrap = 1;
  const float natural = measure_text_layout(*build_text_layout(context(), content, {}), std::nullopt).width;
  const std::pair<uint8_t, float> cases[] = {{1, 0}, {2, 0.5f}, {3, 1}};
  for (auto [alignment, factor] : cases) {
    content.alignment = alignment;
    auto text = lay_out(context(), content, 300);
    ASSERT_EQ(text->runs.size(), 1u);
    EXPECT_NEAR(text->runs[0].x, (300 - text->lines[0].width) * factor, 0.01) << int(alignment);
    EXPECT_NEAR(text->lines[0].width, natural, 1);
  }
}

TEST_F(PositionedTextTest, EllipsisRunIsFlaggedAndNotHighlighted) {
  TextContent content = plain_text("a long sentence that cannot fit");
  content.max_lines = 1;
  auto text = lay_out(context(), content, 80);
  ASSERT_EQ(text->lines.size(), 1u);
  const GlyphRun* ellipsis = nullptr;
  for (const GlyphRun& run : text->runs) {
    if (run.ellipsis) ellipsis = &run;
  }
  ASSERT_NE(ellipsis, nullptr);
  std::vector<Rect> rects;
  // Offset 31 is the end of the full text, so the range includes the part that was cut off. The
  // rectangle must still stop where the ellipsis starts.
  range_rects(*text, 0, 31, rects);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_LE(rects[0].x + rects[0].width, ellipsis->x + 0.01f);
}

TEST_F(PositionedTextTest, InlineBoxesOnHiddenLinesAreNotFound) {
  TextContent content = plain_text("a\n\xef\xbf\xbc\nc");
  content.placeholders = {{2, 12, 12}};
  content.max_lines = 1;
  content.ellipsize = 3;
  auto limited = lay_out(context(), content, 200);
  ASSERT_EQ(limited->placeholder_positions.size(), 1u);
  // A hidden box keeps its entry with found at 0, so positions still match the content's
  // placeholders by index.
  EXPECT_EQ(limited->placeholder_positions[0].found, 0u);
  content.max_lines = 0;
  auto all = lay_out(context(), content, 200);
  EXPECT_EQ(all->placeholder_positions[0].found, 1u);
  // The box stands on the baseline of the second line, so its top is its height of 12 above it.
  EXPECT_NEAR(all->placeholder_positions[0].y, all->lines[1].top + all->lines[1].ascent - 12, 0.01);
}

TEST_F(PositionedTextTest, AnInlineBoxSeparatesRunsOfOneFont) {
  // The literal is split because a hex escape takes every hex digit that follows, and "cd" would
  // be read as part of it. The box character is one unit, at offset 2, which puts "c" at 3.
  TextContent content = plain_text("ab\xef\xbf\xbc" "cd");
  content.placeholders = {{2, 20, 10}};
  auto text = lay_out(context(), content, 300);
  ASSERT_EQ(text->runs.size(), 2u);
  EXPECT_EQ(text->runs[0].font, text->runs[1].font);
  const PlaceholderPosition& box = text->placeholder_positions[0];
  EXPECT_EQ(box.found, 1u);
  EXPECT_NEAR(box.x, text->runs[0].x_end, 0.01);
  EXPECT_NEAR(text->runs[1].x, box.x + 20, 0.01);
  // A point on the box answers no glyph, one on either side does.
  ViewState state;
  state.text_layout = text;
  EXPECT_EQ(glyph_offset_at_point(state, box.x + 5, 5), std::nullopt);
  EXPECT_EQ(glyph_offset_at_point(state, box.x + 22, 8), 3u);
  // Selecting across it covers it.
  std::vector<Rect> rects;
  range_rects(*text, 1, 4, rects);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].width, text->runs[1].x + (text->runs[1].glyphs[0].width / 1024.0f) - rects[0].x, 0.01);
}

TEST_F(PositionedTextTest, SelectionOverTwoLinesReachesTheFirstLinesEdge) {
  auto ltr = lay_out(context(), plain_text("first line\nsecond"), 300);
  std::vector<Rect> rects;
  // The break is at offset 10 and "second" starts at 11, so 2 to 13 covers the rest of the first
  // line and two letters of the next.
  range_rects(*ltr, 2, 13, rects);
  ASSERT_EQ(rects.size(), 2u);
  const TextLine& first = ltr->lines[0];
  EXPECT_NEAR(rects[0].x + rects[0].width, first.x + first.width, 0.01);
  EXPECT_EQ(rects[0].y, first.top);
  EXPECT_EQ(rects[1].x, ltr->lines[1].x);

  TextContent hebrew = plain_text(std::string(kHebrew) + "\n" + kHebrew);
  hebrew.direction = 1;
  auto rtl = lay_out(context(), hebrew, 300);
  rects.clear();
  range_rects(*rtl, 1, 7, rects);
  ASSERT_EQ(rects.size(), 2u);
  // Right-to-left text continues towards the left, so the selected first line reaches its left
  // edge, not its right one.
  EXPECT_NEAR(rects[0].x, rtl->lines[0].x, 0.01);
}

TEST_F(PositionedTextTest, CaretOffsets) {
  auto ltr = lay_out(context(), plain_text("abc\ndef"), 300);
  const TextLine& first = ltr->lines[0];
  EXPECT_EQ(offset_at_point(*ltr, -5, 2), 0u);
  EXPECT_EQ(offset_at_point(*ltr, 500, 2), 3u);
  EXPECT_EQ(offset_at_point(*ltr, 500, first.height + 2), 7u);
  EXPECT_EQ(offset_at_point(*ltr, -5, 1000), 4u);  // below the last line: the last line
  // Takes "b" to be as wide as "a", which puts its middle at 1.5 widths. A pixel to the left of
  // that is nearer to the front of "b", hence offset 1.
  const float b_middle = ltr->runs[0].x + 1.5f * float(ltr->runs[0].glyphs[0].width) / 1024.0f;
  EXPECT_EQ(offset_at_point(*ltr, b_middle - 1, 2), 1u);

  TextContent hebrew = plain_text(kHebrew);
  hebrew.direction = 1;
  auto rtl = lay_out(context(), hebrew, 300);
  // Left of a right-to-left line: the end of its leftmost cluster.
  EXPECT_EQ(offset_at_point(*rtl, -10, 5), 4u);
  EXPECT_EQ(offset_at_point(*rtl, 400, 5), 0u);
  EXPECT_EQ(offset_at_point(PositionedText{}, 3, 3), 0u);
}

TEST_F(PositionedTextTest, GlyphUnderAPointInViewCoordinates) {
  ViewState state;
  EXPECT_EQ(glyph_offset_at_point(state, 5, 5), std::nullopt);
  state.text_layout = lay_out(context(), plain_text("xy"), 300);
  state.text_origin = {100, 50};
  const GlyphRun& run = state.text_layout->runs[0];
  const float first = float(run.glyphs[0].width) / 1024.0f;
  EXPECT_EQ(glyph_offset_at_point(state, 100 + run.x + 1, 55), 0u);
  EXPECT_EQ(glyph_offset_at_point(state, 100 + run.x + first + 1, 55), 1u);
  // This point would hit "x" if the text origin of (100, 50) were ignored. Unlike the caret query,
  // the glyph query does not fall back to the nearest glyph.
  EXPECT_EQ(glyph_offset_at_point(state, 1 + run.x, 5), std::nullopt);
  EXPECT_EQ(glyph_offset_at_point(state, 100 + run.x_end + 5, 55), std::nullopt);
}

}  // namespace
}  // namespace vyx::host::testing
