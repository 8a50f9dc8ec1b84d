#include "host/navigation/nav_transitions.hpp"

#include <gtest/gtest.h>

namespace vyx::host {
namespace {

TEST(NavTransitionTiming, CubicEaseOutIsClamped) {
  struct Case {
    double p;
    float eased;
  };
  for (auto c : {Case{-1, 0}, Case{0, 0}, Case{0.5, 0.875f}, Case{1, 1}, Case{3, 1}}) {
    EXPECT_FLOAT_EQ(ease_out_cubic(c.p), c.eased) << c.p;
  }
}

TEST(NavTransitionTiming, ProgressComesFromElapsedTime) {
  // 150 ms into a 300 ms slide.
  EXPECT_NEAR(slot_progress(10.150, 10.0, 300), 0.5, 1e-9);
  EXPECT_GE(slot_progress(10.300, 10.0, 300), 1.0);
  // The sub-microsecond rest of the duration is dropped.
  EXPECT_NEAR(slot_progress(1.0005, 1.0, 1.0009), 0.5, 1e-9);
  // A zero duration still divides by 1 ms: finished on the next frame, not the first.
  EXPECT_DOUBLE_EQ(slot_progress(5.0, 5.0, 0), 0.0);
  EXPECT_GE(slot_progress(5.016, 5.0, 0), 1.0);
}

}  // namespace
}  // namespace vyx::host
