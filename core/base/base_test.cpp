/*
 * Covers the base utilities one by one: error propagation and texts, log lines, manual and system
 * clocks, the poisoning mutex and the SIGPIPE setup. Clock tests mostly move time by hand; those
 * on process exit and on locking a poisoned mutex run the fatal part in a child process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "core/base/log.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/sync.hpp"

namespace corvanta {
namespace {

Expected<int, std::string> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

Expected<int, std::string> doubled(int v) {
  // TRY leaves the function with the error when there is one, so the doubling runs only on a
  // checked value.
  int checked = TRY(parse_positive(v));
  return checked * 2;
}

TEST(Error, TryPropagatesOrYields) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error(), "not positive");
}

TEST(Error, IoErrorText) {
  // The expected texts hold Linux error numbers and messages.
  EXPECT_EQ(os_error_text(ECONNRESET), "Connection reset by peer (os error 104)");
  EXPECT_EQ(IoError::os(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(with_context("read", IoError::os(ECONNRESET).text()), "read: Connection reset by peer (os error 104)");
}

TEST(Logging, PrefixesAndOneLinePerMessage) {
  using logging::Component;
  using logging::Severity;
  EXPECT_EQ(logging::format_line(Component::App, Severity::Info, "hello"), "corvanta: hello");
  EXPECT_EQ(logging::format_line(Component::App, Severity::Warning, "w"), "corvanta: w");
  EXPECT_EQ(logging::format_line(Component::Desktop, Severity::Info, "x"), "desktop: x");
  EXPECT_EQ(logging::format_line(Component::TunHelper, Severity::Info, "x"), "corvanta-tun: x");
  EXPECT_EQ(logging::format_line(Component::TunHelper, Severity::Warning, "x"), "<4>corvanta-tun: x");
  // Line breaks inside a message become spaces, so one message cannot spread over several log
  // lines.
  EXPECT_EQ(logging::format_line(Component::App, Severity::Info, "a\nb\rc"), "corvanta: a b c");

  std::vector<std::string> lines;
  logging::set_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  logging::info("captured");
  // The sink refers to the local vector, so it is removed before the vector goes away.
  logging::set_sink_for_testing(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"corvanta: captured"});
}

TEST(Clock, ManualClockSleepsWithoutWaiting) {
  ManualClock clock;
  auto start = clock.now();
  auto wall = clock.wall_now();
  Deadline deadline(clock, std::chrono::seconds(3));
  EXPECT_EQ(deadline.remaining_ms(), 3000);
  clock.sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(clock.wall_now() - wall, std::chrono::milliseconds(500));
  EXPECT_EQ(deadline.remaining_ms(), 2500);
  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(deadline.expired());
  // 5.5 seconds have passed on a 3 second deadline, and the remainder stops at zero instead of
  // going negative.
  EXPECT_EQ(deadline.remaining_ms(), 0);
  // Only sleep_for counts as a sleep; advance moves the time without adding to the count.
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(500));
}

TEST(Clock, BlockingManualClockWaitsForAdvance) {
  ManualClock clock;
  clock.set_blocking(true);
  auto target = clock.now() + std::chrono::seconds(1);
  std::thread sleeper([&] { clock.sleep_until(target); });
  while (clock.sleeps() == 0) std::this_thread::yield();
  // The loop above waits until the sleeper is registered, so this advance has a waiting thread to
  // wake. Without that wake-up, join would hang.
  clock.advance(std::chrono::seconds(2));
  sleeper.join();
  EXPECT_GE(clock.now(), target);
}

TEST(Clock, TheSystemClockOutlivesTheExitOfAProcessWhoseThreadsStillReadIt) {
  // std::exit destroys static objects while the detached thread is still calling now(). A clock
  // destroyed there could crash the child, which would then not exit with code 0.
  EXPECT_EXIT(
      {
        std::thread([] {
          // Through the base, as the workers hold it.
          Clock* volatile clock = &SystemClock::instance();
          for (;;) (void)clock->now();
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Clock, DeadlineRoundsUp) {
  ManualClock clock;
  Deadline deadline(clock, std::chrono::microseconds(1500));
  // Rounding down would report 0 ms while part of a millisecond is still left.
  EXPECT_EQ(deadline.remaining_ms(), 2);
}

TEST(Sync, FailedHolderPoisonsTheLock) {
  Mutex<int> value(1);
  EXPECT_FALSE(value.is_poisoned());
  try {
    // The guard is named so that it still holds the lock at the throw; unwinding then releases it
    // and marks the mutex as poisoned.
    auto guard = value.lock();
    *guard = 2;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  // Poisoning does not undo the write made before the failure.
  EXPECT_EQ(*value.lock_ignoring_poison(), 2);
  EXPECT_DEATH((void)value.lock("test state"), "lock poisoned: test state");
  value.clear_poison();
  EXPECT_EQ(*value.lock(), 2);
}

TEST(Sync, ExplicitPoison) {
  Mutex<std::string> value;
  value.lock()->assign("x");
  // Poison can also be set through a guard, with no exception involved.
  value.lock().poison();
  EXPECT_TRUE(value.is_poisoned());
}

TEST(ProcessSetup, SigpipeIgnored) {
  ignore_sigpipe();
  struct sigaction current {};
  // A null new action makes sigaction only report the current handler.
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace corvanta
