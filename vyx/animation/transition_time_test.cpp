/*
 * Checks that two threads neither see nor overwrite each other's transition time.
 */
#include "vyx/animation/transition_time.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vyx {
namespace {

TEST(TransitionTime, BelongsToTheThreadThatSetIt) {
  set_transition_time(1200);
  // Starts nonzero, so the 0 expected below must come from the thread.
  uint64_t seen_elsewhere = 1;
  std::thread other([&] {
    seen_elsewhere = transition_time();
    set_transition_time(77);
  });
  other.join();
  EXPECT_EQ(seen_elsewhere, 0u);
  EXPECT_EQ(transition_time(), 1200u);
  set_transition_time(0);
}

}  // namespace
}  // namespace vyx
