/*
 * Checks the limits, reported offsets and deceleration values derived from a ScrollState, for
 * ordinary, short and non-finite geometry.
 */
#include "host/scroll/scroll_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vyx::host {
namespace {

// The width and the left and right insets keep their defaults, so the x axis adds nothing to the
// expected values.
ScrollState vertical(float content, float top, float bottom) {
  ScrollState s = new_scroll_state();
  s.content_height = content;
  s.config.insets.top = top;
  s.config.insets.bottom = bottom;
  return s;
}

TEST(ScrollState, OffsetsAlongTheAxis) {
  ScrollState s = vertical(1000, 20, 30);
  // 1000 + 20 + 30 - 400 = 650; the viewport width 300 plays no part in a vertical container.
  EXPECT_EQ(max_offset(s, 300, 400), 650);
  s.offset_y = 700;  // overscrolled past the end
  // 700 is cut to the maximum 650, then the top inset 20 comes off.
  EXPECT_EQ(content_offset(s, 300, 400), (ContentOffset{0, 630}));
  s.offset_y = -30;  // showing the refresh header
  // -30 is raised to 0 before the inset is subtracted.
  EXPECT_EQ(content_offset(s, 300, 400), (ContentOffset{0, -20}));

  ScrollState row = new_scroll_state();
  row.horizontal = true;
  row.content_width = 500;
  row.config.insets.left = 10;
  row.offset_x = 100;
  // Along the row 500 + 10 - 200 = 310, this time ignoring the viewport height.
  EXPECT_EQ(max_offset(row, 200, 1000), 310);
  EXPECT_EQ(content_offset(row, 200, 1000), (ContentOffset{90, 0}));
}

TEST(ScrollState, LimitsWithRefreshHeaderAndShortContent) {
  ScrollState s = vertical(100, 0, 0);
  EXPECT_EQ(max_offset(s, 300, 400), 0);
  EXPECT_EQ(upper_limit(s, 300, 400), 0);
  EXPECT_EQ(min_offset(s), 0);
  s.refreshing = true;
  EXPECT_EQ(min_offset(s), -56);
  s.config.refresh_offset = 80;
  EXPECT_EQ(min_offset(s), -80);
  EXPECT_EQ(upper_limit(s, 300, 400), 0);
  s.config.refresh_offset = NAN;
  // A NaN refresh offset counts as 0, so both ends of the range meet at 0.
  EXPECT_EQ(upper_limit(s, 300, 400), 0);
  s.horizontal = true;  // only vertical containers refresh
  EXPECT_EQ(min_offset(s), 0);
}

TEST(ScrollState, NonFiniteGeometryGivesFiniteLimits) {
  ScrollState s = vertical(NAN, INFINITY, 0);
  s.offset_y = 30;
  EXPECT_EQ(max_offset(s, 300, 400), 0);
  // The NaN bottom inset and the NaN viewport each count as 0, which leaves the bare content
  // length.
  EXPECT_EQ(max_offset(vertical(1000, 0, NAN), 300, NAN), 1000);
  EXPECT_EQ(content_offset(s, 300, 400), (ContentOffset{0, 0}));
  s.refreshing = true;
  s.config.refresh_offset = -INFINITY;
  EXPECT_EQ(min_offset(s), 0);
  EXPECT_EQ(upper_limit(s, 300, 400), 0);
}

// 0, 1 and -2 lie outside the open range (0, 1), so paging picks the default; 0.5 lies inside and
// wins although paging is on.
TEST(ScrollState, DecelerationRate) {
  struct Case {
    float configured;
    bool paging;
    float rate;
    float log;
  } cases[] = {
      {0, false, 0.998f, -0.0020019768f}, {1, false, 0.998f, -0.0020019768f},
      {-2, true, 0.99f, -0.010050327f},   {0.5f, true, 0.5f, std::log(0.5f)},
  };
  for (const Case& c : cases) {
    ScrollConfig config;
    config.deceleration_rate = c.configured;
    config.paging = c.paging;
    EXPECT_FLOAT_EQ(deceleration_rate(config), c.rate) << c.configured;
    EXPECT_FLOAT_EQ(deceleration_log(config), c.log) << c.configured;
  }
  ScrollConfig interval;
  interval.snap_interval = 40;
  EXPECT_FLOAT_EQ(deceleration_rate(interval), 0.99f);
  ScrollConfig offsets;
  offsets.snap_offsets = {0, 100};
  EXPECT_FLOAT_EQ(deceleration_rate(offsets), 0.99f);
}

}  // namespace
}  // namespace vyx::host
