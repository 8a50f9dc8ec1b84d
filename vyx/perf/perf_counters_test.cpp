/*
 * Checks the summary figures, the number text and the reset between two report windows. Window
 * times are offsets from one start, so the rates do not depend on how fast the test runs.
 */
#include "vyx/perf/perf_counters.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

using namespace std::chrono_literals;

TEST(PerfSummary, Table) {
  struct Case {
    std::vector<nanoseconds> samples;
    const char* text;
  };
  const Case cases[] = {
      {{}, "0.00/0.00/0.00/0.00"},
      {{4ms, 1ms, 3ms, 2ms}, "2.50/3.00/4.00/4.00"},
      {{1500us}, "1.50/1.50/1.50/1.50"},
      // p95 of twenty: index 19, the largest.
      {{1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 21ms},
       "2.00/1.00/21.00/21.00"},
  };
  for (const Case& c : cases) {
    // summarize sorts and empties its argument, so each const case is copied first.
    std::vector<nanoseconds> samples = c.samples;
    EXPECT_EQ(format_summary(summarize(samples)), c.text);
    EXPECT_TRUE(samples.empty());
  }
}

TEST(PerfSummary, NumbersInShortestForm) {
  EXPECT_EQ(format_number(60), "60");
  EXPECT_EQ(format_number(0.1f), "0.1");
  EXPECT_EQ(format_number(0), "0");
}

TEST(PerfCounters, ReportCoversOneWindow) {
  const auto t0 = PerfClock::now();
  PerfCounters counters(t0);
  for (int i = 0; i < 4; ++i) {
    // One frame of four is longer than the 16.67 ms interval, which gives 0.25 over budget. Four
    // refreshes leave three gaps of 250 ms.
    counters.record_frame(i == 3 ? 20ms : 5ms, true);
    counters.record_refresh(t0 + 250ms * i, 16666667ns);
  }
  counters.record_busy(100ms);
  FrameTimingStats stats;
  stats.record_commit(7, 2ms, 1ms);
  stats.record_commit(3, 4ms, 1ms);
  counters.add_engine_statistics(stats.take());
  EXPECT_EQ(stats.take().commits, 0u);

  // Over one second, 4 refreshes make 4 fps and 100 ms of busy time makes 10 percent.
  PerfReport r = counters.report(t0 + 1s);
  EXPECT_FLOAT_EQ(r.fps, 4);
  EXPECT_NEAR(r.target_fps, 60, 0.01);
  EXPECT_FLOAT_EQ(r.over_budget, 0.25f);
  EXPECT_EQ(format_summary(r.gap), "250.00/250.00/250.00/250.00");
  EXPECT_EQ(r.commits, 2u);
  EXPECT_EQ(r.items, 10u);
  EXPECT_EQ(format_summary(r.js), "3.00/4.00/4.00/4.00");
  EXPECT_FLOAT_EQ(r.engine_percent, 10);

  PerfReport next = counters.report(t0 + 2s);
  // No samples came in since the first report, so these must be zero.
  EXPECT_EQ(next.fps, 0);
  EXPECT_EQ(next.commits, 0u);
  EXPECT_EQ(format_summary(next.frame), "0.00/0.00/0.00/0.00");
}

}  // namespace
}  // namespace vyx
