/*
 * Starts real threads and checks naming, failure reports and joining. Results are read after a
 * join or through a promise or atomic, so the checks do not depend on timing. The exception test
 * captures log lines in place of standard error.
 */
#include "core/base/named_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "core/base/testing/log_capture.hpp"
#include "core/base/testing/thread_name.hpp"

namespace corvanta {
namespace {

TEST(NamedThread, RunsNamedAndIsJoinedByItsOwner) {
  std::string seen;
  std::atomic<bool> ran{false};
  {
    auto thread = start_named_thread("corvanta-a-long-thread-name", [&] {
      // A plain string is enough here, because the join at the end of the scope comes before the
      // read.
      seen = testing::current_thread_name();
      ran = true;
    });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->joinable());
  }
  // Leaving the scope joined it: its writes are visible.
  EXPECT_TRUE(ran);
  // The first 15 bytes of the longer name.
  EXPECT_EQ(seen, "corvanta-a-long");
}

TEST(NamedThread, AnEscapingExceptionIsReportedWithTheNameAndEndsOnlyThatThread) {
  testing::LogCapture log;
  for (bool standard : {true, false}) {
    auto thread = start_named_thread("corvanta-boom", [standard] {
      if (standard) throw std::runtime_error("disk on fire");
      // An `int` is no `std::exception`, so it takes the catch-all path and has no text to report.
      throw 7;
    });
    ASSERT_TRUE(thread);
    // Joining inside the loop fixes the order of the two log lines.
    thread->join();
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "corvanta: thread corvanta-boom failed: disk on fire");
  EXPECT_EQ(lines[1], "corvanta: thread corvanta-boom failed: unknown exception");
}

TEST(NamedThread, AThreadThatReleasesItsOwnHandleEndsWithoutWaitingForItself) {
  auto holder = std::make_shared<std::optional<NamedThread>>();
  std::promise<void> stored;
  std::promise<void> released;
  auto thread = start_named_thread("corvanta-self", [holder, ready = stored.get_future().share(), &released]() mutable {
    // Waits until the handle is in `holder`; otherwise the reset could find it empty and no
    // self-join would take place.
    ready.wait();
    holder->reset();  // joins itself: lets itself go instead
    released.set_value();
  });
  ASSERT_TRUE(thread);
  holder->emplace(std::move(*thread));
  stored.set_value();
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(NamedThread, ReplacingARunningThreadJoinsItFirst) {
  std::atomic<int> done{0};
  auto first = start_named_thread("corvanta-first", [&] { done.fetch_add(1); });
  ASSERT_TRUE(first);
  NamedThread owned = std::move(*first);
  auto second = start_named_thread("corvanta-second", [&] { done.fetch_add(1); });
  ASSERT_TRUE(second);
  owned = std::move(*second);
  // The assignment waited for the first thread, so its increment is certain. The second may or may
  // not have run yet, hence at least 1.
  EXPECT_GE(done.load(), 1);
  owned.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_FALSE(owned.joinable());
}

}  // namespace
}  // namespace corvanta
