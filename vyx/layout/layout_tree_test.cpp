/*
 * Drives LayoutTree and ChangedValues directly and checks what each take returns. Animation steps,
 * scroll offsets and bindings go in, and changed values, events and native prop values come out.
 * The order of takes matters: a taken batch is valid only until the next take, so its values are
 * checked before that.
 */
#include "vyx/layout/layout_tree.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

TEST(LayoutTree, AdvancesEachListOneStepPerFrameUntilEmpty) {
  LayoutTree tree;
  EXPECT_FALSE(tree.has_pending_animations());
  // The two lists have different lengths, so the first frame changes both nodes and the second
  // only node 2.
  tree.queue_animation(LayoutTree::List::Value,
                       {AnimationStep{2, {{0, 0, 0, 0.25f}}}, AnimationStep{2, {{0, 0, 0, 0.5f}}}});
  tree.queue_animation(LayoutTree::List::Transition, {AnimationStep{3, {{1, 0, 0, 0xFF8040FFu}}}});
  ASSERT_TRUE(tree.has_pending_animations());

  tree.advance(LayoutTree::Clock::now());
  const ChangedValues& first = tree.take_changed();
  // Copies the span into a vector, because std::span has no equality operator.
  auto values_of = [](const ChangedValues& c, uint32_t node) {
    return std::vector<ChangedValue>(c.of(node).begin(), c.of(node).end());
  };
  EXPECT_EQ(values_of(first, 2), (std::vector<ChangedValue>{{0, 0, 0, 0.25f}}));
  EXPECT_EQ(values_of(first, 3), (std::vector<ChangedValue>{{1, 0, 0, 0xFF8040FFu}}));
  EXPECT_TRUE(tree.has_pending_animations());

  tree.advance(LayoutTree::Clock::now());
  // This refers to the same object as first, now refilled.
  const ChangedValues& second = tree.take_changed();
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(values_of(second, 2), (std::vector<ChangedValue>{{0, 0, 0, 0.5f}}));
  EXPECT_FALSE(tree.has_pending_animations());
  EXPECT_TRUE(tree.take_changed().empty());
}

TEST(ChangedValues, GroupsByNodeReplacesEqualEntriesAndRefillsAfterClear) {
  ChangedValues changed;
  // Enough nodes to make the index grow several times.
  for (uint32_t node = 1; node <= 300; ++node) changed.set(node, {0, 0, 0, static_cast<float>(node)});
  // A different kind and slot make a second entry for node 7, while the next call matches its
  // first entry and overwrites it in place. The order is kept and the node count stays 300.
  changed.set(7, {4, 2, 0, 1.0f});
  changed.set(7, {0, 0, 0, 0.5f});  // replaces node 7's opacity
  ASSERT_EQ(changed.size(), 300u);
  EXPECT_EQ(changed.begin()->node, 1u);
  std::span<const ChangedValue> seven = changed.of(7);
  EXPECT_EQ(std::vector<ChangedValue>(seven.begin(), seven.end()),
            (std::vector<ChangedValue>{{0, 0, 0, 0.5f}, {4, 2, 0, 1.0f}}));
  EXPECT_TRUE(changed.of(301).empty());

  changed.clear();
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(changed.of(7).empty());
  // One node with one value shows that nothing from before the clear comes back.
  changed.set(9, {1, 0, 0, 0xFF0000FFu});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed.begin()->node, 9u);
  EXPECT_EQ(changed.begin()->values.size(), 1u);
}

TEST(LayoutTree, KeepsOnlyTheOperationsItConsumes) {
  LayoutTree tree;
  // Counted but not kept, hence three operations seen and two consumed.
  tree.apply(op::SetHostFlag{1});
  tree.apply(op::LayoutTreeOnly25{.id = 4});
  tree.apply(op::LayoutTreeOnly30{.id = 5});
  EXPECT_EQ(tree.operations_seen(), 3u);
  EXPECT_EQ(tree.consumed().size(), 2u);
  tree.queue_layout_event({4, 15, 10, 20});
  EXPECT_EQ(tree.take_layout_events().size(), 1u);
  EXPECT_TRUE(tree.take_layout_events().empty());
}

TEST(LayoutTree, BindingsDriveTheirValuesAndNativePropsRememberTheirDelivery) {
  LayoutTree tree;
  tree.drive(9, {.node = 4, .kind = 4, .slot = 1});
  tree.bind_scroll_value(2, LayoutTree::Axis::Y, 9);
  // Node 3 has no scroll binding, and node 2 has one but no pull binding, so both setters answer
  // false and change nothing.
  EXPECT_FALSE(tree.set_scroll_value(3, 0, 50));
  EXPECT_FALSE(tree.set_pull_value(2, 10));
  // Only the bound Y offset is used: 50 goes to value 9 and on to node 4, and the 5 is ignored.
  ASSERT_TRUE(tree.set_scroll_value(2, 5, 50));
  EXPECT_EQ(tree.animated_value(9), 50.0f);
  std::span<const ChangedValue> driven = tree.take_changed().of(4);
  EXPECT_EQ(std::vector<ChangedValue>(driven.begin(), driven.end()), (std::vector<ChangedValue>{{4, 1, 0, 50.0f}}));

  tree.bind_native_prop(4, "progress", 9);
  tree.bind_native_prop(4, "tint", 10, LayoutTree::NativeValueKind::Color);
  ASSERT_EQ(tree.native_bindings().size(), 2u);
  // Copied, since a reference into the vector could dangle after another binding is added.
  const auto progress = tree.native_bindings()[0];
  const auto tint = tree.native_bindings()[1];
  EXPECT_EQ(*tree.native_prop_name(4, tint.prop_index), "tint");
  EXPECT_EQ(tree.native_prop_name(4, 2), nullptr);
  EXPECT_EQ(tree.native_value(progress), LayoutTree::NativeValue(50.0));
  // Value 10 has no colour yet, so there is nothing to deliver.
  EXPECT_EQ(tree.native_value(tint), std::nullopt);
  tree.set_animated_color(10, 0xff0000ffu);
  EXPECT_EQ(tree.native_value(tint), LayoutTree::NativeValue(0xff0000ffu));
  // Reading a value does not count as delivering it; only remember_native_value records that.
  EXPECT_FALSE(tree.native_value_delivered(4, progress.prop_index, 50.0));
  tree.remember_native_value(4, progress.prop_index, 50.0);
  EXPECT_TRUE(tree.native_value_delivered(4, progress.prop_index, 50.0));
  EXPECT_FALSE(tree.native_value_delivered(4, progress.prop_index, 60.0));

  EXPECT_FALSE(tree.notify_scroll_end(2));
  // A step without values still makes a sequence, so the scroll end reports a started animation.
  tree.on_scroll_end(2, LayoutTree::List::Value, {AnimationStep{4, {}}});
  EXPECT_TRUE(tree.notify_scroll_end(2));
  EXPECT_TRUE(tree.has_pending_animations());
}

}  // namespace
}  // namespace vyx
