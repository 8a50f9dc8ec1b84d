#include "vyx/layout/layout_tree.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

TEST(LayoutTree, AdvancesEachListOneStepPerFrameUntilEmpty) {
  LayoutTree tree;
  EXPECT_FALSE(tree.has_pending_animations());
  tree.queue_animation(LayoutTree::List::Value,
                       {AnimationStep{2, {{0, 0, 0, 0.25f}}}, AnimationStep{2, {{0, 0, 0, 0.5f}}}});
  tree.queue_animation(LayoutTree::List::Transition, {AnimationStep{3, {{1, 0, 0, 0xFF8040FFu}}}});
  ASSERT_TRUE(tree.has_pending_animations());

  tree.advance(LayoutTree::Clock::now());
  auto first = tree.take_changed();
  EXPECT_EQ(first[2], (std::vector<ChangedValue>{{0, 0, 0, 0.25f}}));
  EXPECT_EQ(first[3], (std::vector<ChangedValue>{{1, 0, 0, 0xFF8040FFu}}));
  EXPECT_TRUE(tree.has_pending_animations());

  tree.advance(LayoutTree::Clock::now());
  auto second = tree.take_changed();
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(second[2], (std::vector<ChangedValue>{{0, 0, 0, 0.5f}}));
  EXPECT_FALSE(tree.has_pending_animations());
  EXPECT_TRUE(tree.take_changed().empty());
}

TEST(LayoutTree, KeepsOnlyTheOperationsItConsumes) {
  LayoutTree tree;
  tree.apply(op::SetHostFlag{1});
  tree.apply(op::LayoutTreeOnly25{.id = 4});
  tree.apply(op::LayoutTreeOnly30{.id = 5});
  EXPECT_EQ(tree.operations_seen(), 3u);
  EXPECT_EQ(tree.consumed().size(), 2u);
  tree.queue_layout_event({4, 15, 10, 20});
  EXPECT_EQ(tree.take_layout_events().size(), 1u);
  EXPECT_TRUE(tree.take_layout_events().empty());
}

}  // namespace
}  // namespace vyx
