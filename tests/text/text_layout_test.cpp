/*
 * Tests the step from text content to a Pango layout and its measured size: offset conversion,
 * line limits, direction, letter spacing, inline boxes and font metrics. A layout is built once
 * and can then be measured at several widths; measuring applies the width to the layout and may
 * change its text or ellipsis mode, so the order of calls matters where a test looks inside the
 * layout. Line counts, sizes and Pango's own state are compared, with tolerances where fonts
 * decide the exact value.
 */
#include "host/text/text_layout.hpp"

#include <gtest/gtest.h>

#include "tests/support/text_fixture.hpp"

namespace vyx::host::testing {
namespace {

class TextLayoutTest : public ::testing::Test {
 protected:
  // Creating the context once for the suite lets the tests share its fonts and caches. Teardown
  // deletes it, as the static pointer is its only owner.
  static void SetUpTestSuite() { context_ = dejavu_context().release(); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static TextContext& context() { return *context_; }
  // Returns a copy, because the characters belong to the Pango layout and change when it is
  // shortened or restored.
  static std::string layout_text(const PangoMeasuredText& m) { return pango_layout_get_text(m.layout.get()); }
  static inline TextContext* context_ = nullptr;
};

TEST_F(TextLayoutTest, Utf16OffsetsToBytes) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80z";  // a, é, an emoji (two units), z
  // The middle arguments are a known pair of byte and unit offsets to start from. In bytes the
  // characters begin at 0, 1, 3 and 7, in units at 0, 1, 2 and 4.
  EXPECT_EQ(utf16_to_byte_offset(text, 0, 0, 0), 0u);
  EXPECT_EQ(utf16_to_byte_offset(text, 0, 0, 2), 3u);
  EXPECT_EQ(utf16_to_byte_offset(text, 0, 0, 3), 7u);  // inside the pair: after it
  EXPECT_EQ(utf16_to_byte_offset(text, 3, 2, 4), 7u);
  EXPECT_EQ(utf16_to_byte_offset(text, 0, 0, 99), text.size());
  // Byte 2 is the second byte of "é". Such a start must abort, since counting from there would
  // give wrong offsets without any sign of it.
  EXPECT_DEATH(utf16_to_byte_offset(text, 2, 1, 3), "character boundary");
}

TEST_F(TextLayoutTest, EmptyTextIsOneLineHighAndNoWidth) {
  auto m = build_text_layout(context(), plain_text(""), {});
  const TextSize size = measure_text_layout(*m, std::nullopt);
  EXPECT_EQ(size.width, 0);
  EXPECT_GT(size.height, 14);
  EXPECT_LT(size.height, 20);
}

TEST_F(TextLayoutTest, LineLimitWithTailEllipsisCutsAtAParagraphEnd) {
  TextContent content = plain_text("One\nTwo\nThree");
  content.max_lines = 2;
  auto m = build_text_layout(context(), content, {});
  // The original text has to be kept beside the layout, because shortening replaces the text that
  // Pango holds.
  ASSERT_TRUE(m->full_text);
  const TextSize one_line = measure_text_layout(*build_text_layout(context(), plain_text("One"), {}), 200);
  const TextSize size = measure_text_layout(*m, 200);
  // Read after measuring at 200, as the cut depends on the width. "Two" fits on its line, so the
  // ellipsis is appended to it to show that "Three" is left out.
  EXPECT_EQ(layout_text(*m), "One\nTwo\xe2\x80\xa6");
  EXPECT_NEAR(size.height, 2 * one_line.height, 1.5);
  auto positioned = position_text_layout(context(), *m, 200);
  ASSERT_EQ(positioned->lines.size(), 2u);

  // Clip keeps no copy and draws no ellipsis; the height still covers two lines.
  content.ellipsize = 3;
  auto clipped = build_text_layout(context(), content, {});
  EXPECT_FALSE(clipped->full_text);
  // The return value is the number of visible lines. Pango still holds all three here, so
  // positions and height have to respect this count.
  EXPECT_EQ(apply_layout_constraints(*clipped, 200), 2);
  EXPECT_EQ(layout_text(*clipped), content.text);
  EXPECT_NEAR(measure_text_layout(*clipped, 200).height, size.height, 0.01);
}

TEST_F(TextLayoutTest, ShorteningIsUndoneForTheNextWidth) {
  TextContent content = plain_text("One\nTwo\nThree");
  content.max_lines = 2;
  auto m = build_text_layout(context(), content, {});
  measure_text_layout(*m, 200);
  ASSERT_TRUE(m->shortened);
  // So narrow that "One" wraps: the second line no longer ends at a break.
  measure_text_layout(*m, 12);
  EXPECT_FALSE(m->shortened);
  EXPECT_EQ(pango_layout_get_ellipsize(m->layout.get()), PANGO_ELLIPSIZE_END);
}

// Direction 2 is decided by the letters and falls back to the layout flag for digits; 1 forces
// right to left. The text sits at the right, factor 1, when either the text or the layout around
// it runs right to left.
TEST_F(TextLayoutTest, AutomaticDirectionAndAlignment) {
  struct Case {
    const char* text;
    uint8_t direction;
    uint8_t rtl_layout;
    bool rtl;
    float factor;
  } cases[] = {
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", 2, 0, true, 1},  // Hebrew: right to left, right-aligned
      {"Hello", 2, 0, false, 0},
      {"Hello", 2, 1, false, 1},  // inside a right-to-left layout
      {"12345", 2, 1, true, 1},   // neutral: follows the layout flag
      {"12345", 2, 0, false, 0},
      {"Hello", 1, 0, true, 1},
  };
  for (const auto& c : cases) {
    TextContent content = plain_text(c.text);
    content.direction = c.direction;
    content.rtl_layout = c.rtl_layout;
    auto m = build_text_layout(context(), content, {});
    // Compares pointers: the text context has one Pango context per direction, and the layout must
    // be built on the matching one.
    EXPECT_EQ(pango_layout_get_context(m->layout.get()), context().context(c.rtl)) << c.text;
    EXPECT_EQ(m->alignment_factor, c.factor) << c.text << int(c.rtl_layout);
  }
}

TEST_F(TextLayoutTest, LetterSpacingDoesNotWrapATextAtItsOwnWidth) {
  TextContent content = plain_text("Hello spaced world");
  content.runs[0].letter_spacing = 3;
  auto m = build_text_layout(context(), content, {});
  const TextSize natural = measure_text_layout(*m, std::nullopt);
  const TextSize fitted = measure_text_layout(*m, natural.width);
  EXPECT_EQ(fitted.height, natural.height);
  EXPECT_EQ(apply_layout_constraints(*m, natural.width), 1);
  // The slack is one letter's spacing, 3 pixels or 3072 Pango units. It keeps the natural width,
  // when given back as the limit, from wrapping the last word.
  EXPECT_EQ(m->letter_spacing_slack, 3 * 1024);
}

TEST_F(TextLayoutTest, WrappingWidthLimitsTheMeasuredWidth) {
  auto m = build_text_layout(context(), plain_text("several words that wrap over lines"), {});
  const TextSize size = measure_text_layout(*m, 80);
  EXPECT_LE(size.width, 80);
  EXPECT_GT(size.height, 3 * 14);
}

TEST_F(TextLayoutTest, InlineBoxAnchors) {
  TextContent content = plain_text("a\xef\xbf\xbc" "b\xef\xbf\xbc", 20);
  // Each box character takes three bytes but one unit, so the boxes are at units 1 and 3 and at
  // bytes 1 and 5. The alignment entry below is matched to its box by unit offset.
  content.placeholders = {{1, 30, 24}, {3, 10, 12}};
  const PlaceholderAlign top[] = {{3, PlaceholderAlignment::Top}};
  auto m = build_text_layout(context(), content, top);
  ASSERT_EQ(m->placeholder_anchors.size(), 2u);
  EXPECT_EQ(m->placeholder_anchors[0].byte_index, 1u);
  EXPECT_EQ(m->placeholder_anchors[0].ascent, 24);  // baseline: the whole box above it
  EXPECT_EQ(m->placeholder_anchors[1].byte_index, 5u);
  PangoFontMetrics* metrics =
      pango_font_get_metrics(pango_context_load_font(context().context(false), pango_layout_get_font_description(m->layout.get())), nullptr);
  // A top-aligned box starts at the font's ascent, so its anchor is that ascent whatever the box's
  // own height of 12.
  EXPECT_NEAR(m->placeholder_anchors[1].ascent, float(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE, 0.01);
  pango_font_metrics_unref(metrics);
  EXPECT_EQ(m->placeholder_boxes[1].offset, 3u);
  EXPECT_EQ(m->placeholder_boxes[1].width, 10);
}

TEST_F(TextLayoutTest, StringAdvanceCountsTrailingBlanksButNotBreaks) {
  const TextStyleRun style = run_over(0, 0, 16);
  const float word = context().measure_string_metrics(style, "ab").advance;
  EXPECT_GT(word, 0);
  EXPECT_GT(context().measure_string_metrics(style, "ab ").advance, word + 2);
  // Two ways of measuring the same string have to agree, the break included.
  EXPECT_EQ(context().measure_string_metrics(style, "ab\n").advance, context().natural_string_width(style, "ab\n"));
  const StringMetrics empty = context().measure_string_metrics(style, "");
  EXPECT_EQ(empty.advance, 0);
  EXPECT_GT(empty.ascent, 0);
  EXPECT_NEAR(empty.ascent + empty.descent, empty.height, 0.5);
}

TEST_F(TextLayoutTest, LineMetricsAreCachedPerDescription) {
  PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans 20px");
  auto first = context().font_line_metrics(context().context(false), d);
  // Another context with an equal description must give the same metrics, so the direction does
  // not matter. The description is freed before the results are compared, which hold values of
  // their own.
  auto second = context().font_line_metrics(context().context(true), d);
  pango_font_description_free(d);
  EXPECT_GT(first.first, 15 * PANGO_SCALE);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace vyx::host::testing
