/*
 * Feeds small hand-built glyph runs to walk_span_backgrounds and records what the painter
 * receives. One test checks the position, colour and font height of two spans; the other checks
 * that the painter is not called when no style run has a background.
 */
#include "vyx/protocol/span_background.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vyx {
namespace {

struct Painted {
  float left, right, baseline;
  SpanBackground span;
};

GlyphRun run_of(float x, std::vector<uint32_t> offsets, float advance, std::shared_ptr<const FontInfo> font) {
  GlyphRun run;
  run.x = x;
  run.font = std::move(font);
  run.baseline = 12;
  // The advance is stored in 1/1024 px, the unit the walk divides by, and each glyph gets the same
  // one. This keeps x_end below equal to the sum the walk reaches.
  for (uint32_t o : offsets) run.glyphs.push_back({0, static_cast<int32_t>(advance * 1024), 0, 0, 1, o});
  run.x_end = x + advance * static_cast<float>(offsets.size());
  return run;
}

TEST(SpanBackgroundTest, OneSpanPerStretchOfBackgroundGlyphs) {
  auto font = std::make_shared<FontInfo>();
  font->ascent = 11;
  font->descent = 3;
  TextContent content;
  content.runs.resize(3);
  content.runs[0].end = 2;
  // The first style run keeps has_background at 0, so glyphs 0 and 1 only move x forward and the
  // first span starts at 2 * 5 = 10.
  content.runs[1].start = 2;
  content.runs[1].end = 4;
  content.runs[1].has_background = 1;
  content.runs[1].background_color = 0x11223344;
  content.runs[1].background_radius = 2;
  content.runs[2].start = 4;
  content.runs[2].end = 6;
  content.runs[2].has_background = 1;
  content.runs[2].background_color = 0x55667788;
  // Two glyph runs; the second holds a glyph past the last run's end.
  const std::vector<GlyphRun> runs{run_of(0, {0, 1, 2, 3}, 5, font), run_of(30, {4, 9}, 6, font)};
  std::vector<Painted> painted;
  walk_span_backgrounds(content, runs, 0, 42, 12, TextOrigin{1, 2},
                        [&](float l, float r, float b, const TextOrigin& o, const SpanBackground& s) {
                          EXPECT_EQ(o, (TextOrigin{1, 2}));
                          painted.push_back({l, r, b, s});
                        });
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_EQ(painted[0].span.start_x, 10);
  EXPECT_EQ(painted[0].span.width, 10);
  EXPECT_EQ(painted[0].span.color, 0x11223344u);
  EXPECT_EQ(painted[0].span.radius, 2);
  EXPECT_EQ(painted[0].span.rise, 11);
  EXPECT_EQ(painted[0].span.depth, 3);
  EXPECT_EQ(painted[0].right, 20);
  EXPECT_EQ(painted[1].span.start_x, 30);
  // Offset 9 lies past the last style run's end at 6 and still takes that run, so both glyphs join
  // into one span of 2 * 6 = 12.
  EXPECT_EQ(painted[1].span.width, 12);
  EXPECT_EQ(painted[1].span.color, 0x55667788u);
  EXPECT_EQ(painted[1].left, 30);
  EXPECT_EQ(painted[1].baseline, 12);
}

TEST(SpanBackgroundTest, NothingWithoutBackgroundRuns) {
  TextContent content;
  content.runs.resize(1);
  content.runs[0].end = 3;
  const std::vector<GlyphRun> runs{run_of(0, {0, 1, 2}, 5, nullptr)};
  int calls = 0;
  walk_span_backgrounds(content, runs, 0, 15, 12, {}, [&](float, float, float, const TextOrigin&, const SpanBackground&) {
    ++calls;
  });
  // Content without any style runs must paint nothing either, even though the line has glyphs.
  TextContent bare;
  walk_span_backgrounds(bare, runs, 0, 15, 12, {}, [&](float, float, float, const TextOrigin&, const SpanBackground&) {
    ++calls;
  });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vyx
