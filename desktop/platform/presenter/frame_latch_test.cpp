/*
 * Checks, on one thread, that an armed latch keeps just the latest action and a released one runs
 * actions at once.
 */
#include "desktop/platform/presenter/frame_latch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::viewer {
namespace {

TEST(FrameLatch, ParksTheLatestActionUntilReleasedThenRunsAtOnce) {
  FrameLatch latch;
  std::string ran;
  latch.run_or_defer([&] { ran += "first;"; });
  latch.run_or_defer([&] { ran += "second;"; });
  EXPECT_EQ(ran, "");
  release_frame_latch(latch);
  EXPECT_EQ(ran, "second;");  // the replaced action never runs
  release_frame_latch(latch);
  EXPECT_EQ(ran, "second;");  // one-shot
  latch.run_or_defer([&] { ran += "third;"; });
  EXPECT_EQ(ran, "second;third;");
}

TEST(FrameLatch, AnActionMayUseTheLatchItWasParkedIn) {
  FrameLatch latch;
  int runs = 0;
  latch.run_or_defer([&] {
    ++runs;
    latch.run_or_defer([&] { ++runs; });  // no lock is held while it runs
  });
  latch.release();
  // release() disarmed the latch before running the outer action, so the nested call ran its own
  // immediately: one run plus one.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(latch.armed());
}

}  // namespace
}  // namespace corvanta::viewer
