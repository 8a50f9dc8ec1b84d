/*
 * Checks the length and position of the scroll indicator's thumb, and when there is none, through
 * one table of cases.
 */
#include <gtest/gtest.h>

#include "vyx/protocol/scroll_model.hpp"

namespace vyx {
namespace {

TEST(ScrollThumb, Table) {
  struct Case {
    const char* name;
    float viewport, content, offset;
    bool mirrored;
    bool shown;
    float start, length;
  };
  // For viewport 100 the track is 96. Content of 150 gives a thumb of 96 * 100 / 150 = 64; content
  // of 400 would give 24, which is raised to 32 and ends at 2 + 96 - 32 = 66.
  const Case cases[] = {
      {"at the start", 100, 400, 0, false, true, 2, 32},
      {"at the end", 100, 400, 300, false, true, 66, 32},
      {"long thumb, half way", 100, 150, 25, false, true, 2 + (96 - 64) * 0.5f, 64},
      {"pulled past the start shrinks", 100, 150, -20, false, true, 2, 44},
      {"shrinks no further than 32", 100, 150, -60, false, true, 2, 32},
      {"mirrored", 100, 400, 0, true, true, 66, 32},
      {"viewport of 8 px", 8, 400, 0, false, false, 0, 0},
      {"content not longer", 100, 100.4f, 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = scroll_thumb(c.viewport, c.content, c.offset, c.mirrored);
    ASSERT_EQ(t.has_value(), c.shown);
    if (!t) continue;
    EXPECT_FLOAT_EQ(t->track, c.viewport - 4);
    EXPECT_FLOAT_EQ(t->start, c.start);
    EXPECT_FLOAT_EQ(t->length, c.length);
  }
}

}  // namespace
}  // namespace vyx
