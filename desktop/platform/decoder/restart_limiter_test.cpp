/*
 * Feeds RestartLimiter made-up instants, so no test waits for real time, and checks both its
 * window and its counter.
 */
#include <gtest/gtest.h>

#include "desktop/platform/decoder/gst_decoder.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;

TEST(RestartLimiter, AllowsTwoRestartsPerTenSecondWindow) {
  const Clock::Instant t0{};
  RestartLimiter limiter;
  const struct {
    Clock::Duration at;
    bool allowed;
  } steps[] = {
      {0s, true}, {1s, true}, {9s, false}, {9999ms, false},  // the window of t0
      {10s, true}, {12s, true}, {13s, false},                 // a new window from 10 s
      {30s, true},
  };
  for (const auto& step : steps)
    EXPECT_EQ(limiter.allow(t0 + step.at), step.allowed) << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count();
}

TEST(RestartLimiter, CountSaturates) {
  RestartLimiter limiter;
  const Clock::Instant t0{};
  // The last call falls at 299 ms, inside the first window, so refused calls must be counted too.
  // Without saturation an eight-bit count of 300 would wrap to 44.
  for (int i = 0; i < 300; ++i) limiter.allow(t0 + 1ms * i);
  EXPECT_EQ(limiter.count, 255);
  EXPECT_FALSE(limiter.allow(t0 + 1s));
}

}  // namespace
}  // namespace corvanta::viewer
