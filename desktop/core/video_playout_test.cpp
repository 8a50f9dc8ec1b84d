#include "desktop/core/video_playout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvanta::desktop {
namespace {

TEST(VideoPlayout, WithoutAnchorTheDelayStaysZero) {
  auto playout = PlayoutEstimator::reset_playout(7);
  EXPECT_EQ(playout.update_playout_delay(5'000'000, 1.0), 0.0);
  EXPECT_EQ(playout.update_playout_delay(5'000'000, 2.0), 0.0);
  EXPECT_EQ(playout.tag(), 7u);
}

TEST(VideoPlayout, FrameAheadOfFreshAnchorRaisesDelayAtBoundedRate) {
  auto playout = PlayoutEstimator::reset_playout(0);
  // Each update re-anchors so the frame stays 0.2 s ahead of what is audible.
  double now = 10.0;
  double previous = 0;
  for (int step = 0; step < 50; ++step) {
    playout.reset_playout_anchor(true, 1'000'000, now);
    const double delay = playout.update_playout_delay(1'200'000, now);
    if (step > 0) {
      EXPECT_NEAR(delay - previous, 0.001, 1e-9) << step;
    }
    previous = delay;
    now += 0.01;
  }
  EXPECT_NEAR(previous, 0.049, 1e-9);
  // Held long enough, it settles on the lead and stays there.
  for (int step = 0; step < 400; ++step) {
    playout.reset_playout_anchor(true, 1'000'000, now);
    previous = playout.update_playout_delay(1'200'000, now);
    now += 0.01;
  }
  EXPECT_NEAR(previous, 0.2, 1e-9);
}

TEST(VideoPlayout, StaleOrMissingAnchorDecaysFast) {
  auto playout = PlayoutEstimator::reset_playout(0);
  double now = 0;
  for (int step = 0; step < 400; ++step, now += 0.01) {
    playout.reset_playout_anchor(true, 0, now);
    playout.update_playout_delay(300'000, now);
  }
  // Frames keep their lead over the last anchor, which ages without renewal.
  const double anchor = now - 0.01;
  const auto frame_at = [&](double t) {
    return static_cast<int64_t>((t - anchor) * 1e6) + 300'000;
  };
  double before = 0;
  for (int step = 1; step < 60; ++step)
    before = playout.update_playout_delay(frame_at(anchor + step * 0.01),
                                          anchor + step * 0.01);
  ASSERT_GT(before, 0.2);
  // At 0.6 s old the anchor is ignored: the delay falls at 0.5 s per second.
  const double stale = anchor + 0.6;
  EXPECT_NEAR(playout.update_playout_delay(frame_at(stale), stale),
              before - 0.005, 1e-9);
  EXPECT_EQ(playout.update_playout_delay(300'000, stale + 5), 0.0);
}

TEST(VideoPlayout, TargetIsClampedToRange) {
  struct Case {
    int64_t frame_us;
    double expected;
  };
  // Ten seconds of updates at 10 ms from a fresh anchor each time.
  for (const Case &c : {Case{1'500'000, 0.3}, Case{-500'000, 0.0}}) {
    auto playout = PlayoutEstimator::reset_playout(0);
    double delay = 0;
    for (int step = 0; step < 1000; ++step) {
      const double now = step * 0.01;
      playout.reset_playout_anchor(true, 0, now);
      delay = playout.update_playout_delay(c.frame_us, now);
      EXPECT_GE(delay, 0.0);
      EXPECT_LE(delay, 0.3);
    }
    EXPECT_NEAR(delay, c.expected, 1e-9) << c.frame_us;
  }
}

TEST(VideoPlayout, ClearedAnchorDropsSmoothing) {
  auto playout = PlayoutEstimator::reset_playout(0);
  playout.reset_playout_anchor(true, 0, 0.0);
  playout.update_playout_delay(100'000, 0.0);
  playout.reset_playout_anchor(true, 0, 0.5);
  playout.update_playout_delay(100'000, 0.5);
  ASSERT_TRUE(playout.smoothed_lead());
  playout.reset_playout_anchor(false, 0, 1.0);
  EXPECT_FALSE(playout.anchor_valid());
  EXPECT_EQ(playout.anchor_wall_time(), 1.0);
  EXPECT_FALSE(playout.smoothed_lead());
  // The next valid sample is taken as it is, not blended with the old lead.
  playout.reset_playout_anchor(true, 0, 1.0);
  playout.update_playout_delay(250'000, 1.0);
  EXPECT_NEAR(*playout.smoothed_lead(), 0.25, 1e-12);
}

TEST(VideoPlayout, InvalidSamplesClearTheAnchor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double media_us;
    double wall;
    bool valid;
  };
  for (const Case &c :
       {Case{-1, 1, false}, Case{nan, 1, false}, Case{inf, 1, false},
        Case{5, inf, false}, Case{-0.0, 1, true}, Case{0, 1, true}}) {
    auto playout = PlayoutEstimator::reset_playout(0);
    playout.reset_playout_anchor(true, c.media_us, c.wall);
    EXPECT_EQ(playout.anchor_valid(), c.valid) << c.media_us << " " << c.wall;
  }
}

TEST(VideoPlayout, EarlierOrNonFiniteNowMovesNothing) {
  auto playout = PlayoutEstimator::reset_playout(0);
  playout.reset_playout_anchor(true, 0, 1.0);
  playout.update_playout_delay(200'000, 1.0);
  const double at_two = playout.update_playout_delay(200'000, 1.1);
  EXPECT_EQ(playout.update_playout_delay(200'000, 0.5), at_two);
  EXPECT_EQ(playout.update_playout_delay(
                200'000, std::numeric_limits<double>::quiet_NaN()),
            at_two);
  // The earlier time was recorded: from 0.5 to 0.6 the delay moves again.
  EXPECT_EQ(playout.update_playout_delay(200'000, 0.6), 0.0);
}

} // namespace
} // namespace corvanta::desktop
