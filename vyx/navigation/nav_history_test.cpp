#include "vyx/navigation/nav_history.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

using Ids = std::vector<uint32_t>;

TEST(NavHistory, GoBackNeedsTwoScreens) {
  NavHistory h;
  EXPECT_EQ(h.sync(Ids{4}), Ids{});
  EXPECT_EQ(h.go_back(), std::nullopt);
  EXPECT_EQ(h.back, Ids{4});
  h.sync(Ids{4, 7, 9});
  EXPECT_EQ(h.go_back(), 9u);
  EXPECT_EQ(h.go_back(), 7u);
  EXPECT_EQ(h.go_back(), std::nullopt);
  EXPECT_EQ(h.back, Ids{4});
  EXPECT_EQ(h.forward, (Ids{9, 7}));
}

TEST(NavHistory, SyncKeepsPoppedChildrenOffTheBackStackUntilTheyLeave) {
  NavHistory h;
  h.sync(Ids{1, 2, 3});
  ASSERT_EQ(h.go_back(), 3u);
  // Still a child after the back step: not on the back stack again.
  EXPECT_EQ(h.sync(Ids{1, 2, 3}), (Ids{1, 2}));
  EXPECT_EQ(h.back, (Ids{1, 2}));
  // The framework removes it: the forward stack forgets it.
  h.sync(Ids{1, 2});
  EXPECT_TRUE(h.forward.empty());
  // Inserted again later, it is an ordinary screen.
  EXPECT_EQ(h.sync(Ids{1, 2, 3}), (Ids{1, 2}));
  EXPECT_EQ(h.back, (Ids{1, 2, 3}));
}

}  // namespace
}  // namespace vyx
