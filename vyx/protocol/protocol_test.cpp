#include <gtest/gtest.h>

#include "vyx/protocol/engine_message.hpp"
#include "vyx/protocol/host_op.hpp"
#include "vyx/protocol/host_sink.hpp"
#include "vyx/protocol/text_service.hpp"

namespace vyx {
namespace {

TEST(Protocol, EventNamesAndKindsRoundTrip) {
  for (uint32_t k = 0; k < kViewEventKindCount; ++k) {
    auto kind = view_event_kind(view_event_name(k));
    ASSERT_TRUE(kind) << k;
    EXPECT_EQ(static_cast<uint32_t>(*kind), k);
  }
  EXPECT_EQ(view_event_name(32), "onBackPress");
  EXPECT_EQ(view_event_name(72), "");
  EXPECT_FALSE(view_event_kind("onpress"));
}

TEST(Protocol, EventMaskCoversBothWords) {
  EventMask mask;
  mask.set(ViewEventKind::Press);
  mask.set(ViewEventKind::FileDrop);
  mask.set(100);
  EXPECT_TRUE(mask.has(0));
  EXPECT_TRUE(mask.has(55));
  EXPECT_TRUE(mask.has(100));
  EXPECT_FALSE(mask.has(1));
  EXPECT_FALSE(mask.has(128));
  mask.set(55, false);
  EXPECT_FALSE(mask.has(ViewEventKind::FileDrop));
}

TEST(Protocol, AnimatedColourKeepsEveryBit) {
  // A colour whose bits form a NaN as a float must survive unchanged.
  for (uint32_t rgba : {0xffffffffu, 0x7fc00001u, 0x00000000u, 0x12345678u}) {
    AnimatedValue v = AnimatedValue::color(rgba);
    EXPECT_EQ(v.as_color(), rgba);
    EXPECT_FALSE(v.as_number());
  }
  EXPECT_EQ(AnimatedValue::number(0.25f).as_number(), 0.25f);
  EXPECT_NE(AnimatedValue::number(0.0f), AnimatedValue::color(0));
}

TEST(Protocol, OperationAndMessageKindsFollowTheNumbering) {
  EXPECT_EQ(host_op_kind(op::SetFrame{}), 5);
  EXPECT_EQ(host_op_kind(op::SetShader{}), 21);
  EXPECT_EQ(host_op_kind(op::RedrawShader{}), 24);
  EXPECT_EQ(host_op_kind(op::Command{cmd::Blur{}, 3}), 40);
  EXPECT_EQ(host_command_tag(cmd::Native{}), 40);
  EXPECT_TRUE(layout_tree_only(25));
  EXPECT_FALSE(layout_tree_only(24));
  EXPECT_EQ(EngineMessage(msg::Stop{}).kind(), 29u);
  EXPECT_EQ(EngineMessage(msg::ViewEvent{1, 0, Value()}).kind(), 2u);
}

TEST(Protocol, ValuesCompareByContent) {
  Value a = ValueObject{{"top", 1.0}, {"left", Value(ValueList{"x", true})}};
  Value b = ValueObject{{"top", 1.0}, {"left", Value(ValueList{"x", true})}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.field("top")->as_number(), 1.0);
  EXPECT_EQ(a.field("missing"), nullptr);
  EXPECT_NE(a, Value(1.0));
  EXPECT_TRUE(Value().is_none());
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

TEST(Protocol, AccessibilityRolesByWord) {
  EXPECT_EQ(accessibility_role("none"), 0);
  EXPECT_EQ(accessibility_role("switch"), 22);
  EXPECT_FALSE(accessibility_role("Button"));
  ViewProps props;
  EXPECT_FALSE(props.accessible);
  EXPECT_EQ(props.pointer_events, PointerEvents::Auto);
}

}  // namespace
}  // namespace vyx
