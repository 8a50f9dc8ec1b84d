/*
 * Fills the limiter to its per-uid and overall limits by holding slots in a vector, then frees
 * them by destroying the slots, and checks that a poisoned limiter refuses.
 */
#include "src/helper/broker/connection_limiter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvanta::helper::broker {
namespace {

TEST(ConnectionLimiterTest, EightPerUidSixtyFourInAllNeverRoot) {
  auto limiter = std::make_shared<ConnectionLimiter>();
  EXPECT_FALSE(admit_connection(limiter, 0));
  EXPECT_TRUE(connections_idle(*limiter));

  std::vector<AdmissionSlot> slots;
  for (int i = 0; i < 8; ++i) slots.push_back(*admit_connection(limiter, 1000));
  EXPECT_FALSE(admit_connection(limiter, 1000)) << "a ninth from the same uid";
  // Destroying the slot takes uid 1000 from 8 back to 7.
  slots.pop_back();
  auto again = admit_connection(limiter, 1000);
  ASSERT_TRUE(again) << "admitted once one of the eight has ended";
  slots.push_back(std::move(*again));

  // Uids 2000 to 2055 add one slot each to the 8 held, so the total limit is reached with no other
  // uid near its own.
  for (uint32_t uid = 2000; slots.size() < 64; ++uid) slots.push_back(*admit_connection(limiter, uid));
  EXPECT_FALSE(admit_connection(limiter, 9999)) << "the 65th, from a uid with none open";
  EXPECT_FALSE(connections_idle(*limiter));

  slots.clear();
  EXPECT_TRUE(connections_idle(*limiter));
  // Entries must go when they reach 0, or the map would grow with each new uid.
  EXPECT_TRUE(limiter->lock()->per_uid.empty());
}

TEST(ConnectionLimiterTest, PoisonedLimiterAdmitsNothingAndIsNeverIdle) {
  auto limiter = std::make_shared<ConnectionLimiter>();
  { limiter->lock().poison(); }
  EXPECT_FALSE(admit_connection(limiter, 1000));
  EXPECT_FALSE(connections_idle(*limiter));
}

}  // namespace
}  // namespace corvanta::helper::broker
