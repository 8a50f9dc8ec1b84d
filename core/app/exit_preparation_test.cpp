/*
 * Checks that the quit gate starts quitting once, serializes its permits, and turns away both new
 * callers and those already waiting after a quit.
 */
#include "core/app/exit_preparation.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvanta::app {
namespace {

TEST(ExitPreparation, StartsOnce) {
  ExitPreparation gate;
  EXPECT_TRUE(gate.start_exit_preparation());
  EXPECT_FALSE(gate.start_exit_preparation());
  EXPECT_TRUE(gate.exit_preparation_begun());
}

TEST(ExitPreparation, PermitLearnsOfTheQuit) {
  ExitPreparation gate;
  auto permit = gate.try_begin_operation();
  ASSERT_TRUE(permit.has_value());
  EXPECT_TRUE(permit_is_current(*permit));
  gate.start_exit_preparation();
  EXPECT_FALSE(permit_is_current(*permit));
  // Refused at once, even while the permit is still held.
  EXPECT_FALSE(gate.try_begin_operation().has_value());
}

TEST(ExitPreparation, OperationsRunOneAtATimeAndWaitersAreRefusedAfterAQuit) {
  ExitPreparation gate;
  auto first = gate.try_begin_operation();
  ASSERT_TRUE(first.has_value());
  std::promise<void> started;
  // The promise is set just before the call, so the 50 ms below do not include the start of the
  // thread.
  auto waiter = std::async(std::launch::async, [&] {
    started.set_value();
    return gate.try_begin_operation().has_value();
  });
  started.get_future().wait();
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The quit comes before the release. In the other order the waiter could get the lock first and
  // be granted a permit.
  gate.start_exit_preparation();
  first.reset();
  EXPECT_FALSE(waiter.get());
}

TEST(ExitPreparation, PermitsFollowEachOther) {
  ExitPreparation gate;
  { auto first = gate.try_begin_operation(); }
  // The braces above dropped the first permit; were it still held, this thread would wait for
  // itself.
  auto second = gate.try_begin_operation();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(permit_is_current(*second));
}

}  // namespace
}  // namespace corvanta::app
