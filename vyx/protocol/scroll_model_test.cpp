/*
 * Pins down where a scroll comes to rest, how long a snap lasts and whether a container can move
 * for a delta. Hand-worked rows go through expect_snaps to resolve_snap, and a sweep then compares
 * the resolver with listed_answer, which builds every interval or page point and searches them in
 * turn. The sweep covers intervals and paging, so explicit snap offsets rest on their own table.
 * The remaining tests take extreme steps and bounds, where listing points is impractical or the
 * input is infinite or NaN.
 */
#include "vyx/protocol/scroll_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <limits>

namespace vyx {
namespace {

struct SnapCase {
  const char* what;
  float current, projected, velocity;
  float want;
};

void expect_snaps(const ScrollConfig& config, float viewport, float end_bound, std::initializer_list<SnapCase> cases) {
  for (const SnapCase& c : cases) {
    auto got = resolve_snap(config, c.current, c.projected, c.velocity, viewport, end_bound);
    // A fatal assertion leaves only this helper: the rows after the failing one are skipped, while
    // the calling test carries on with its next table.
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_FLOAT_EQ(*got, c.want) << c.what;
  }
}

// Viewport 200, end bound 1000: the largest content offset is 800.
TEST(SnapResolver, IntervalPointsForEachAlignment) {
  ScrollConfig start;
  // Points lie at 0, 100, ..., 800. At velocity 1 the search accepts points from half a pixel
  // before the projection: 101 needs 100.5 or more and gives 200, while 100.4 needs only 99.9 and
  // gives 100.
  start.snap_interval = 100;
  expect_snaps(start, 200, 1000,
               {{"projected, nearest", 0, 149, 0, 100},
                {"projected, moving on", 0, 101, 1, 200},
                {"projected, within half a pixel counts", 0, 100.4f, 1, 100},
                {"projected, moving back", 300, 180, -1, 100},
                {"projected back past the start", 300, -500, -1, 0},
                {"projected past the end", 0, 5000, 1, 800}});

  ScrollConfig center = start;
  center.snap_alignment = 1;  // shifted by 50: 0 (clamped), 50, 150, ..., 750, 800 (clamped)
  expect_snaps(center, 200, 1000,
               {{"center, nearest", 0, 60, 0, 50},
                {"center, moving on", 0, 151, 1, 250},
                {"center, last point is the end", 0, 790, 1, 800}});

  ScrollConfig end = start;
  end.snap_alignment = 2;  // shifted by 100: 0 (clamped), 0, 100, ..., 800
  expect_snaps(end, 200, 1000,
               {{"end, nearest", 0, 140, 0, 100}, {"end, moving back", 500, 30, -1, 0}});
}

TEST(SnapResolver, OffsetsAreSearchedInTheirGivenOrder) {
  ScrollConfig offsets;
  // The list is deliberately unsorted, since order decides for a fling. Moving back from a
  // projection of 400, both 300 and 50 qualify and the later entry, 50, wins although 300 is
  // nearer.
  offsets.snap_offsets = {300, 50, 900};  // 900 is clamped to 800
  expect_snaps(offsets, 200, 1000,
               {{"nearest", 0, 60, 0, 50},
                {"first in order at or past the projection", 0, 100, 1, 300},
                {"last in order at or before the projection", 600, 400, -1, 50},
                {"clamped point", 0, 850, 1, 800}});
}

TEST(SnapResolver, PagingAloneSnapsFromTheCurrentOffset) {
  // Viewport 400, content 2000, no insets: pages 0, 400, ..., 1600.
  ScrollConfig paging;
  paging.paging = true;
  expect_snaps(paging, 400, 2000,
               {{"slow: nearest page", 390, 2000, 0.1f, 400},
                {"next page", 400, 3000, 0.5f, 800},
                {"previous page", 400, -3000, -0.5f, 0},
                {"no page beyond the last: the end", 1600, 1600, 1, 1600}});
  ScrollConfig short_page = paging;
  // The largest offset is 3 - 0.2 = 2.8. With pages of 0.2 px the answer would be another point,
  // but the 1 px minimum makes the first page past 0.5 start at 1.
  EXPECT_FLOAT_EQ(*resolve_snap(short_page, 0, 0, 1, 0.2f, 3), 1);  // a page is at least 1 px long
}

TEST(SnapResolver, IntervalMomentumOffUsesTheCurrentOffset) {
  ScrollConfig config;
  config.snap_interval = 100;
  // The projections of 900 and -900 must have no effect: from 120 the answer is the neighbouring
  // point, 200 or 100, and a slow release at 160 takes 200, which is 40 away against 60.
  config.interval_momentum_off = true;
  expect_snaps(config, 200, 1000,
               {{"next point", 120, 900, 1, 200},
                {"previous point", 120, -900, -1, 100},
                {"slow: nearest to where it is", 160, 900, 0.2f, 200}});
  ScrollConfig none;
  EXPECT_FALSE(resolve_snap(none, 0, 100, 1, 200, 1000));
}

// Every point listed, searched one by one: what the resolver must answer.
std::optional<float> listed_answer(const ScrollConfig& config, float current, float projected, float velocity,
                                   float viewport, float end_bound) {
  // Content shorter than the viewport has no room to scroll, so its largest offset is 0 and not
  // negative.
  float largest = std::max(end_bound - viewport, 0.0f);
  std::vector<float> points;
  if (config.snap_interval > 0) {
    float step = config.snap_interval;
    float shift = config.snap_alignment == 1 ? (viewport - step) / 2 : config.snap_alignment == 2 ? viewport - step : 0;
    // Rounding up makes the final point reach or pass the end, where the clamp puts it exactly on
    // it. With step 250, no shift and a largest offset of 800, last is 4 and the point at 1000
    // becomes 800.
    auto last = static_cast<long>(std::ceil((largest + shift) / step));
    for (long k = 0; k <= last; ++k) points.push_back(std::clamp(static_cast<float>(k) * step - shift, 0.0f, largest));
  } else if (config.paging) {
    float page = std::max(viewport, 1.0f);
    auto last = static_cast<long>(std::ceil(largest / page));
    for (long k = 0; k <= last; ++k) points.push_back(std::min(static_cast<float>(k) * page, largest));
  }
  // Paging starts from the current offset even without the momentum flag; only an interval with
  // momentum starts from the projection.
  bool from_current = config.interval_momentum_off || config.snap_interval <= 0;
  float base = from_current ? current : projected;
  std::optional<float> found;
  for (float p : points) {
    if (velocity > 0.3f) {
      // From the current offset the point must lie more than half a pixel ahead, so a fling never
      // stays on the point it starts from. From the projection, a point up to half a pixel behind
      // still counts.
      if (from_current ? p > base + 0.5f : p >= base - 0.5f) {
        found = p;
        break;
      }
    } else if (velocity < -0.3f) {
      // There is no break here: the points ascend, so the last match is the nearest one behind the
      // base.
      if (from_current ? p < base - 0.5f : p <= base + 0.5f) found = p;
    } else if (!found || std::abs(p - base) < std::abs(*found - base)) {
      // The strict comparison above keeps the earlier point on a tie, so 150 between 100 and 200
      // gives 100.
      found = p;
    }
  }
  if (!found) return velocity > 0 ? largest : 0.0f;
  return found;
}

TEST(SnapResolver, RunsAnswerAsIfEveryPointWereListed) {
  int compared = 0;
  for (float step : {0.0f, 7.0f, 33.3f, 100.0f, 250.0f}) {
    for (uint8_t alignment : {0, 1, 2}) {
      for (bool momentum_off : {false, true}) {
        ScrollConfig config;
        config.snap_interval = step;
        // Paging is on just for step 0, so each configuration has one kind of snapping and
        // listed_answer always has points to search.
        config.paging = step == 0;
        config.snap_alignment = alignment;
        config.interval_momentum_off = momentum_off;
        for (float viewport : {0.5f, 200.0f, 333.0f}) {
          for (float end : {0.0f, 150.0f, 1000.0f, 1234.5f}) {
            for (float at : {-20.0f, 0.0f, 16.6f, 99.5f, 100.0f, 100.4f, 500.0f, 2000.0f}) {
              // The values -0.3 and 0.31 sit on and just past the speed threshold: -0.3 still
              // counts as slow and takes the nearest point, 0.31 counts as a fling.
              for (float velocity : {-1.0f, -0.3f, 0.0f, 0.2f, 0.31f, 2.0f}) {
                float projected = at + velocity * 150;
                auto want = listed_answer(config, at, projected, velocity, viewport, end);
                auto got = resolve_snap(config, at, projected, velocity, viewport, end);
                // The match is exact, without a tolerance, so a change to the resolver's float
                // arithmetic can fail here even if the result moves by one rounding step. The
                // fatal form stops at the first mismatch.
                ASSERT_EQ(got, want) << "step " << step << " align " << int(alignment) << " off " << momentum_off
                                     << " viewport " << viewport << " end " << end << " at " << at << " v "
                                     << velocity;
                ++compared;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(SnapResolver, ATinyStepOverLongContentAnswersAtOnce) {
  ScrollConfig config;
  // Listing these points would take about 10^13 entries. Near 5e6 neighbouring floats are 0.5
  // apart, hence the tolerance of 1 below.
  config.snap_interval = 1e-6f;
  auto got = resolve_snap(config, 0, 5e6f, 1, 400, 1e7f);
  ASSERT_TRUE(got);
  EXPECT_NEAR(*got, 5e6f, 1);
  ScrollConfig paging;
  paging.paging = true;
  // Around 3e9 floats are 256 apart, so adding one page of 1 px would round back to the same
  // offset. The answer must still move on, by at most two such steps.
  auto next_page = resolve_snap(paging, 3e9f, 0, 1, 0, 1e10f);  // 1 px pages, as far as floats tell them apart
  ASSERT_TRUE(next_page);
  EXPECT_GT(*next_page, 3e9f);
  EXPECT_LE(*next_page, 3e9f + 512);
  ScrollConfig bad;
  bad.snap_interval = std::numeric_limits<float>::infinity();
  bad.paging = true;  // an infinite step falls back to the next kind of snapping
  EXPECT_EQ(resolve_snap(bad, 10, 0, 1, 200, 1000), 200);
  EXPECT_EQ(resolve_snap(paging, 10, 0, 1, std::numeric_limits<float>::quiet_NaN(), 1000), 0);
}

TEST(SnapDuration, ClampsBetween180And600) {
  // The expected values fit three times distance over speed, held between 180 and 600: 240 px at 2
  // gives 360, 100 px at 2 gives 150 and is raised to 180. A distance of 0.4 px gets no animation.
  EXPECT_FLOAT_EQ(snap_duration_ms(900, 1), 600);
  EXPECT_FLOAT_EQ(snap_duration_ms(100, 2), 180);
  EXPECT_FLOAT_EQ(snap_duration_ms(-240, -2), 360);
  EXPECT_FLOAT_EQ(snap_duration_ms(100, -1), 300);  // against the fling
  EXPECT_FLOAT_EQ(snap_duration_ms(-0.4f, 3), 0);
}

TEST(CanScroll, FollowsTheDeltaAlongTheAxis) {
  ScrollConfig on;
  ScrollConfig off;
  off.scroll_enabled = false;
  struct Case {
    const char* what;
    // A reference to one of the two configurations above, which therefore have to outlive the
    // table.
    const ScrollConfig& config;
    bool horizontal, mirrored;
    float offset, min, max, dx, dy;
    bool want;
  } cases[] = {
      {"down with room", on, false, false, 100, 0, 500, 0, 10, true},
      {"down at the end", on, false, false, 499.6f, 0, 500, 0, 10, false},
      {"up at the start", on, false, false, 0.4f, 0, 500, 0, -10, false},
      {"up from the refresh header", on, false, false, -10, -56, 500, 0, -10, true},
      {"no delta", on, false, false, 100, 0, 500, 0, 0, false},
      {"nothing to scroll", on, false, false, 0, 0, 0, 0, 10, false},
      {"disabled", off, false, false, 100, 0, 500, 0, 10, false},
      {"row follows dx", on, true, false, 0, 0, 500, 10, -10, true},
      {"row takes dy without dx", on, true, false, 0, 0, 500, 0, 10, true},
      {"mirrored row reverses dx", on, true, true, 0, 0, 500, 10, 0, false},
      {"mirrored row, back towards the start", on, true, true, 0, 0, 500, -10, 0, true},
      {"NaN bound", on, false, false, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 10, false},
  };
  // Offsets within half a pixel of a bound count as being there: 499.6 of 500 cannot go down. The
  // refresh header row can still go up from -10 because its minimum is -56.
  for (const Case& c : cases) {
    EXPECT_EQ(can_scroll(c.config, c.horizontal, c.mirrored, c.offset, c.min, c.max, c.dx, c.dy), c.want) << c.what;
  }
}

}  // namespace
}  // namespace vyx
