/*
 * Feeds FrameTiming invented time points instead of a running frame clock, so the durations and
 * the one-second limit come out exact. The fixture plays whole frames through the phase methods in
 * clock order, and field picks single values out of the resulting line. The last test formats a
 * line directly from hand-filled structs.
 */
#include "host/fps/frame_timing.hpp"

#include <gtest/gtest.h>

#include "host/view/paint_timing.hpp"

namespace vyx::host {
namespace {

using namespace std::chrono_literals;

class FrameTimingTest : public ::testing::Test {
 protected:
  // One frame of the given phase lengths starting at `at`; a phase of -1 is
  // skipped. Answers the line when a report was due.
  std::optional<std::string> frame(FrameTiming::Clock::time_point at, std::chrono::milliseconds update,
                                   std::chrono::milliseconds layout, std::chrono::milliseconds paint) {
    timing.before_paint(at);
    auto t = at;
    if (update >= 0ms) timing.update(t += update);
    if (layout >= 0ms) timing.layout(t += layout);
    if (paint >= 0ms) {
      // Has to come after before_paint, which zeroes it, and before paint, which reads it as the
      // snapshot time.
      paint_timing().paint = 1ms;
      timing.paint(t += paint);
    }
    return timing.after_paint(t, 16666us, true);
  }

  FrameTiming::Clock::time_point t0 = FrameTiming::Clock::now();
  std::shared_ptr<vyx::FrameTimingStats> stats = std::make_shared<vyx::FrameTimingStats>();
  // Declared last because members are initialised in order and this one uses t0 and stats.
  // Counters and report timer both start at t0.
  FrameTiming timing{std::make_shared<vyx::PerfCounters>(t0), stats, t0};
};

// Returns the text between the name and the next space, or an empty string when the name is
// absent. The last value on the line works too, since substr stops at the end. The leading fps has
// no space before it and cannot be found this way.
std::string field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + " ");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

TEST_F(FrameTimingTest, OneLineASecondWithThePhaseSummaries) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(frame(t0 + 100ms * i, std::chrono::milliseconds(i + 1), 0ms, 2ms));
  }
  for (auto ms : {1ms, 2ms, 3ms, 4ms}) timing.record_pump(ms);
  stats->record_commit(5, 1ms, 2ms);
  // A frame without a layout phase records a layout time of 0.
  const auto line = frame(t0 + 1s, 0ms, -1ms, 2ms);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("fps ", 0), 0u) << *line;
  // The update samples are 1, 2, 3, 4 and 0 ms: a sum of 10 over five frames gives the 2.00 in
  // front, and the largest is 4.00.
  EXPECT_EQ(field(*line, "update"), "2.00/2.00/4.00/4.00") << *line;
  EXPECT_EQ(field(*line, "layout"), "0.00/0.00/0.00/0.00") << *line;
  EXPECT_EQ(field(*line, "paint"), "2.00/2.00/2.00/2.00") << *line;
  EXPECT_EQ(field(*line, "snapshot"), "1.00/1.00/1.00/1.00") << *line;
  // Four pumps of 1 to 4 ms average 2.50.
  EXPECT_EQ(field(*line, "drain"), "2.50/3.00/4.00/4.00") << *line;
  EXPECT_EQ(field(*line, "commits"), "1") << *line;
  EXPECT_EQ(field(*line, "items"), "5") << *line;
  // 10 ms of pumps in a window of 1.002 s.
  EXPECT_EQ(field(*line, "engine").substr(0, 4), "0.99") << *line;

  // Faster after-paints still wait a whole second; a second without painted
  // frames has empty phase lists.
  EXPECT_FALSE(timing.after_paint(t0 + 1500ms, 0ns, true));
  // The last report was at 1002 ms, so this call comes after 999 ms and the next after exactly
  // 1000.
  EXPECT_FALSE(timing.after_paint(t0 + 2001ms, 0ns, true));
  const auto quiet = timing.after_paint(t0 + 2002ms, 0ns, true);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(field(*quiet, "paint"), "0.00/0.00/0.00/0.00") << *quiet;
  EXPECT_EQ(field(*quiet, "drain"), "0.00/0.00/0.00/0.00") << *quiet;
}

TEST_F(FrameTimingTest, SummariesAreMadeEvenWhenNoLineIsWritten) {
  frame(t0, 1ms, 1ms, 5ms);
  // This report is due but writes no line. It still has to use up the 5 ms paint sample, which
  // would otherwise show in the line a second later.
  EXPECT_FALSE(timing.after_paint(t0 + 1s, 0ns, false));
  const auto line = timing.after_paint(t0 + 2s, 0ns, true);
  ASSERT_TRUE(line);
  EXPECT_EQ(field(*line, "paint"), "0.00/0.00/0.00/0.00") << *line;
}

TEST(FrameTimingLine, MissingProcessFiguresShowAsDashes) {
  vyx::PerfReport report;
  report.fps = 59.5f;
  report.target_fps = 60;
  report.over_budget = 0.25f;
  const std::string line = format_frame_timing_line(report, vyx::ProcessStats{}, PhaseSummaries{});
  // rfind with position 0 matches only at the start of the line.
  EXPECT_EQ(line.rfind("fps 59.5/60 frame 0.00/0.00/0.00/0.00 gap ", 0), 0u) << line;
  EXPECT_NE(line.find(" over 25% "), std::string::npos) << line;
  EXPECT_NE(line.find(" cpu - rss -"), std::string::npos) << line;
  const std::string with = format_frame_timing_line(report, vyx::ProcessStats{12.5f, 123456789}, PhaseSummaries{});
  EXPECT_NE(with.find(" cpu 12.5% rss 123.5 MB"), std::string::npos) << with;
}

}  // namespace
}  // namespace vyx::host
