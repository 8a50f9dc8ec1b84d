// Scroll container motion driven tick by tick with given times: releases,
// flings, snapping, wheel and touchpad sequences, pull to refresh,
// programmatic scrolls and the offset reports to the engine.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "host/engine_messages.hpp"
#include "tests/support/scroll_fixture.hpp"

namespace vyx::host {
namespace {

using Strings = std::vector<std::string>;
constexpr Rect kList{0, 0, 300, 400};
constexpr uint32_t kId = 5;

class Motion : public testing::ScrollFixture {};

ScrollConfig interval(float step) {
  ScrollConfig c;
  c.snap_interval = step;
  return c;
}

TEST_F(Motion, SnappingReleaseAnnouncesMomentumAndEndsItBeforeTheScrollEnd) {
  VyxView* list = container(kId, kList, 300, 2000, false, interval(100));
  start_drag(list);
  scroll_set_position(*surface_, list, 230);
  messages();
  // Dragging up at 1000 px/s flings on; the projection (about 329.5) snaps
  // to the next point, 400, over 3 * 170 / 1 = 510 ms.
  scroll_drag_release(*surface_, list, 0, -1000);
  EXPECT_EQ(events(), (Strings{"onScrollDragEnd", "onMomentumStart"}));
  auto* anim = std::get_if<scroll_phase::Animating>(&view_state(list)->scroll->motion);
  ASSERT_NE(anim, nullptr);
  EXPECT_FLOAT_EQ(anim->to, 400);
  EXPECT_DOUBLE_EQ(anim->duration_ms, 510);

  EXPECT_TRUE(tick_until(list, now_ + 2000));
  EXPECT_EQ(offset(list), 400);
  EXPECT_EQ(events(), (Strings{"onMomentumEnd", "onScrollEnd"}));
  EXPECT_FALSE(scroll(list).tick_attached);
}

TEST_F(Motion, EventsCarryTheContentOffsetAndOnlyGoToListeners) {
  ScrollConfig inset;
  inset.insets.top = 20;
  VyxView* list = container(kId, kList, 300, 2000, false, inset, {ViewEventKind::ScrollEnd});
  scroll_set_position(*surface_, list, 120);
  mailbox_->take_all();
  scroll_release(*surface_, list, 1, 0);  // momentum start: not listened to
  scroll_interrupt(*surface_, list);      // momentum end: not listened to
  emit_scroll_event(*surface_, list, static_cast<uint32_t>(ViewEventKind::ScrollEnd));
  auto items = mailbox_->take_all();
  ASSERT_EQ(items.size(), 1u);
  const auto* e = std::get<EngineMessage>(items[0]).get<msg::ViewEvent>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->node, kId);
  EXPECT_EQ(*e->value.field("x")->as_number(), 0);
  EXPECT_EQ(*e->value.field("y")->as_number(), 100);  // 120 less the top inset
}

TEST_F(Motion, ReleaseWithoutSnapping) {
  struct Case {
    const char* what;
    float at, velocity;
    Strings events;
    float rest;
  } cases[] = {
      {"at 0.05 px/ms it only ends", 300, 0.05f, {"onScrollEnd"}, 300},
      {"faster, it flings", 300, 0.2f, {"onMomentumStart", "onMomentumEnd", "onScrollEnd"}, -1},
      {"towards an end it sits at, it only ends", 0, -1, {"onScrollEnd"}, 0},
      {"overscrolled, it bounces back", 1700, 0, {"onScrollEnd"}, 1600},
      {"above the start, it bounces back", -40, 2, {"onScrollEnd"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VyxView* list = container(kId, kList, 300, 2000);
    scroll_set_position(*surface_, list, c.at);
    messages();
    scroll_release(*surface_, list, c.velocity, 0);
    tick_until(list, now_ + 5000);
    EXPECT_EQ(events(), c.events);
    if (c.rest >= 0) {
      EXPECT_EQ(offset(list), c.rest);
    }
    apply(op::DeleteView{kId});
  }
}

TEST_F(Motion, FlingDecaysInClosedFormAndStopsShortOfItsLimit) {
  // Free lists decay by 0.998 per ms: a fling of 1 px/ms tends to
  // 1 / 0.0020019768 = 499.5 px and stops about 494.5 px on, when slower
  // than 0.01 px/ms; the frame rate hardly matters.
  float rest[2];
  double steps[2] = {16, 5};
  for (int i = 0; i < 2; ++i) {
    VyxView* list = container(kId, kList, 300, 10000);
    messages();
    scroll_release(*surface_, list, 1, 0);
    EXPECT_EQ(events(), (Strings{"onMomentumStart"}));
    EXPECT_TRUE(tick_until(list, now_ + 10000, steps[i]));
    EXPECT_EQ(events(), (Strings{"onMomentumEnd", "onScrollEnd"}));
    rest[i] = offset(list);
    EXPECT_GT(rest[i], 494);
    EXPECT_LT(rest[i], 499.5f);
    apply(op::DeleteView{kId});
  }
  EXPECT_NEAR(rest[0], rest[1], 0.5);

  // Momentum never overshoots an end.
  VyxView* list = container(kId, kList, 300, 2000);
  scroll_set_position(*surface_, list, 1500);
  scroll_release(*surface_, list, 1, 0);
  EXPECT_TRUE(tick_until(list, now_ + 10000));
  EXPECT_EQ(offset(list), 1600);
}

TEST_F(Motion, WheelSequences) {
  // A mouse wheel on a snapping list settles 150 ms after its last step,
  // towards the direction it was turned: 30 px down goes on to 100.
  VyxView* snapping = container(kId, kList, 300, 2000, false, interval(100));
  scroll_wheel(*surface_, snapping, 0, 20);
  now_ += 100;
  scroll_wheel(*surface_, snapping, 0, 10);
  EXPECT_EQ(offset(snapping), 30);
  now_ += 150;
  EXPECT_TRUE(scroll_tick(*surface_, snapping, now_));
  EXPECT_EQ(scroll(snapping).phase(), ScrollPhase::Wheeling);
  EXPECT_TRUE(tick_until(snapping, now_ + 1000));
  EXPECT_EQ(offset(snapping), 100);
  EXPECT_EQ(events(), (Strings{"onMomentumStart", "onMomentumEnd", "onScrollEnd"}));
  apply(op::DeleteView{kId});

  // Without snapping it just ends.
  VyxView* list = container(kId, kList, 300, 2000);
  scroll_wheel(*surface_, list, 0, 30);
  EXPECT_TRUE(tick_until(list, now_ + 1000));
  EXPECT_EQ(events(), (Strings{"onScrollEnd"}));

  // A touchpad sequence is ended only by its end event.
  scroll_touchpad_begin(*surface_, list);
  scroll_wheel(*surface_, list, 0, 40);
  scroll_wheel(*surface_, list, 0, -10);
  EXPECT_FALSE(scroll_tick(*surface_, list, now_ + 1000));
  EXPECT_EQ(scroll(list).phase(), ScrollPhase::Wheeling);
  EXPECT_EQ(offset(list), 60);
  EXPECT_EQ(events(), (Strings{"onScrollDragStart"}));
  scroll_wheel_end(*surface_, list, 0, 0);
  EXPECT_EQ(events(), (Strings{"onScrollDragEnd", "onScrollEnd"}));
  scroll_wheel_end(*surface_, list, 0, 0);  // outside a sequence: nothing
  EXPECT_EQ(events(), Strings{});
}

TEST_F(Motion, WheelOnARowAndAgainstItsLimits) {
  VyxView* row = container(kId, kList, 1000, 400, true);
  scroll_wheel(*surface_, row, 0, 30);  // a plain vertical wheel moves a row
  EXPECT_EQ(offset(row), 30);
  scroll_wheel(*surface_, row, 20, 30);
  EXPECT_EQ(offset(row), 50);
  scroll_wheel(*surface_, row, 5000, 0);
  EXPECT_EQ(offset(row), 700);
  apply(op::DeleteView{kId});

  // An offset outside the range is not snapped back by a wheel step.
  VyxView* list = container(kId, kList, 300, 2000);
  start_drag(list);
  scroll_set_position(*surface_, list, -30);
  scroll_wheel(*surface_, list, 0, 10);
  EXPECT_EQ(offset(list), -20);

  ScrollConfig off;
  off.scroll_enabled = false;
  apply(op::SetScrollConfig{off, kId});
  scroll_wheel(*surface_, list, 0, 100);
  scroll_touchpad_begin(*surface_, list);
  EXPECT_EQ(offset(list), -20);
}

TEST_F(Motion, PullToRefresh) {
  struct Case {
    const char* what;
    float pull;
    std::optional<float> indicator;
    bool subscribed;
    Strings on_release;
    float rest;
  } cases[] = {
      {"past the threshold", -70, std::nullopt, true, {"onScrollDragEnd", "onRefresh"}, -56},
      {"short of the threshold", -60, std::nullopt, true, {"onScrollDragEnd"}, 0},
      {"nobody listens", -70, std::nullopt, false, {"onScrollDragEnd"}, 0},
      {"custom header reached", -81, 80, true, {"onScrollDragEnd", "onRefresh"}, -80},
      {"custom header short", -79, 80, true, {"onScrollDragEnd"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScrollConfig config;
    config.refresh_offset = c.indicator;
    std::vector<ViewEventKind> kinds = {ViewEventKind::ScrollDragEnd, ViewEventKind::ScrollEnd};
    if (c.subscribed) kinds.push_back(ViewEventKind::Refresh);
    VyxView* list = container(kId, kList, 300, 2000, false, config, kinds);
    start_drag(list);
    scroll_set_position(*surface_, list, c.pull);
    events();
    scroll_drag_release(*surface_, list, 0, 0);
    EXPECT_EQ(events(), c.on_release);
    // Bounced over 300 ms to the header or to the top.
    tick_until(list, now_ + 400);
    EXPECT_EQ(offset(list), c.rest);
    EXPECT_EQ(events(), (Strings{"onScrollEnd"}));
    apply(op::DeleteView{kId});
  }

  // The header stays, its spinner turning, until refreshing is switched off.
  VyxView* list = container(kId, kList, 300, 2000);
  start_drag(list);
  scroll_set_position(*surface_, list, -70);
  scroll_drag_release(*surface_, list, 0, 0);
  EXPECT_FALSE(tick_until(list, now_ + 1000));
  EXPECT_EQ(offset(list), -56);
  float angle = scroll(list).spinner_angle;
  scroll_tick(*surface_, list, now_ + 250);
  EXPECT_NEAR(std::remainder(scroll(list).spinner_angle - angle, 2 * 3.14159265), 3.14159265 / 2, 1e-3);
  apply(op::SetRefreshing{kId, 1});  // unchanged: nothing
  EXPECT_EQ(scroll(list).phase(), ScrollPhase::Idle);
  apply(op::SetRefreshing{kId, 0});
  EXPECT_TRUE(tick_until(list, now_ + 1000));
  EXPECT_EQ(offset(list), 0);
  EXPECT_FALSE(scroll(list).refreshing);

  // Switched on by the application, the header slides in.
  apply(op::SetRefreshing{kId, 1});
  tick_until(list, now_ + 400);
  EXPECT_EQ(offset(list), -56);
}

TEST_F(Motion, ProgrammaticScrollsCountEveryRequest) {
  VyxView* list = container(kId, kList, 300, 2000);
  messages();
  apply(op::Command{cmd::ScrollTo{.x = 0, .y = 5000, .animated = false}, kId});
  EXPECT_EQ(offset(list), 1600);  // past the maximum: the maximum
  EXPECT_EQ(messages(), (Strings{"offset 1 0 1600"}));

  apply(op::Command{cmd::ScrollTo{.x = 0, .y = 100, .animated = true}, kId});
  EXPECT_EQ(messages(), (Strings{"offset 2 0 1600"}));
  now_ += 150;
  scroll_tick(*surface_, list, now_);
  Strings halfway = messages();
  ASSERT_EQ(halfway.size(), 1u);
  EXPECT_EQ(halfway[0].rfind("offset 2 0 ", 0), 0u) << halfway[0];
  // Shifted content moves the running animation with it.
  apply(op::ShiftScrollOffset{kId, 0, 50});
  EXPECT_FLOAT_EQ(std::get<scroll_phase::Animating>(scroll(list).motion).to, 150);
  EXPECT_TRUE(tick_until(list, now_ + 400));
  EXPECT_EQ(offset(list), 150);
  // The frame's offset goes out after the events of that frame.
  Strings rest = messages();
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(Strings(rest.end() - 2, rest.end()), (Strings{"onScrollEnd", "offset 3 0 150"}));

  apply(op::Command{cmd::ScrollToEnd{.animated = false}, kId});
  EXPECT_EQ(offset(list), 1600);
  EXPECT_EQ(messages(), (Strings{"offset 4 0 1600"}));

  // Unsupported commands and a text input's scroll leave the list alone.
  apply(op::Command{cmd::ScrollToIndex{}, kId});
  apply(op::Command{cmd::ZoomTo{}, kId});
  EXPECT_EQ(scroll(list).scroll_requests, 4u);

  // A refreshing list stops at its header.
  apply(op::SetRefreshing{kId, 1});
  apply(op::Command{cmd::ScrollTo{.x = 0, .y = -100, .animated = false}, kId});
  EXPECT_EQ(offset(list), -56);
}

TEST_F(Motion, RefreshingIsForVerticalListsOnly) {
  VyxView* row = container(kId, kList, 1000, 400, true);
  apply(op::SetRefreshing{kId, 1});
  EXPECT_FALSE(scroll(row).refreshing);
  EXPECT_EQ(scroll(row).phase(), ScrollPhase::Idle);
  EXPECT_EQ(messages(), Strings{});
}

TEST_F(Motion, OffsetIsReportedOncePerFrame) {
  VyxView* list = container(kId, kList, 300, 2000);
  messages();
  scroll_wheel(*surface_, list, 0, 10);
  scroll_wheel(*surface_, list, 0, 10);
  scroll_wheel(*surface_, list, 0, 10);
  EXPECT_EQ(messages(), Strings{});
  scroll_tick(*surface_, list, now_);
  EXPECT_EQ(messages(), (Strings{"offset 0 0 30"}));
  scroll_tick(*surface_, list, now_ + 16);
  EXPECT_EQ(messages(), Strings{});

  // A container that is not shown reports at once.
  apply(op::RemoveChild{kId});
  scroll_set_position(*surface_, list, 45);
  EXPECT_EQ(messages(), (Strings{"offset 0 0 45"}));
}

TEST_F(Motion, IndicatorHoldsThenFades) {
  VyxView* list = container(kId, kList, 300, 2000);
  apply(op::SetScrollAxes{.id = kId, .horizontal = 0, .show_indicator = 1});
  apply(op::Command{cmd::ScrollTo{.x = 0, .y = 100, .animated = false}, kId});
  EXPECT_EQ(scroll(list).indicator_opacity, 1);
  EXPECT_TRUE(scroll_tick(*surface_, list, now_ + 690));
  EXPECT_EQ(scroll(list).indicator_opacity, 1);
  EXPECT_TRUE(scroll_tick(*surface_, list, now_ + 850));
  EXPECT_FLOAT_EQ(scroll(list).indicator_opacity, 0.5f);
  EXPECT_FALSE(scroll_tick(*surface_, list, now_ + 1000));
  EXPECT_EQ(scroll(list).indicator_opacity, 0);
  EXPECT_FALSE(scroll(list).tick_attached);
}

TEST_F(Motion, ShrunkContentPullsTheOffsetBackOnTheNextFrame) {
  VyxView* list = container(kId, kList, 300, 2000);
  scroll_set_position(*surface_, list, 1600);
  scroll_tick(*surface_, list, now_);
  apply(op::SetContentSize{300, 1999.6f, kId});  // within half a pixel: left alone
  EXPECT_FALSE(scroll(list).tick_attached);
  apply(op::SetContentSize{300, 1000, kId});
  EXPECT_EQ(offset(list), 1600);
  EXPECT_TRUE(scroll(list).tick_attached);
  messages();
  EXPECT_FALSE(scroll_tick(*surface_, list, now_ + 16));
  EXPECT_EQ(offset(list), 600);
  EXPECT_EQ(messages(), (Strings{"offset 0 0 600"}));
}

TEST_F(Motion, NonFiniteGeometryEndsEveryMotion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  VyxView* list = container(kId, kList, 300, 2000);
  scroll_set_position(*surface_, list, 300);
  apply(op::SetFrame{.x = 0, .y = 0, .width = 300, .height = nan, .id = kId});
  apply(op::SetContentSize{nan, std::numeric_limits<float>::infinity(), kId});
  ScrollConfig bad;
  bad.refresh_offset = nan;
  bad.insets.top = nan;
  apply(op::SetScrollConfig{bad, kId});
  apply(op::SetRefreshing{kId, 1});
  apply(op::Command{cmd::ScrollTo{.x = 0, .y = nan, .animated = true}, kId});
  scroll_release(*surface_, list, nan, 0);
  EXPECT_TRUE(tick_until(list, now_ + 5000));
  scroll_animate_to(*surface_, list, false, true, 50, std::numeric_limits<double>::quiet_NaN());
  scroll_wheel(*surface_, list, nan, nan);
  scroll_wheel_end(*surface_, list, 0, 0);
  EXPECT_TRUE(tick_until(list, now_ + 5000));
  EXPECT_TRUE(std::isfinite(offset(list)));
}

TEST_F(Motion, BoundValuesFollowTheOffsetAndTheScrollEndStartsAnimations) {
  VyxView* list = container(kId, kList, 300, 2000);
  VyxView* badge = plain(6, {0, 0, 10, 10}, 1);
  {
    auto tree = surface_->layout_tree.borrow_mut();
    tree->bind_scroll_value(kId, LayoutTree::Axis::Y, 9);
    tree->drive(9, {.node = 6, .kind = 0});
    tree->bind_pull_value(kId, 10);
    tree->drive(10, {.node = 6, .kind = 4, .slot = 8});
    tree->on_scroll_end(kId, LayoutTree::List::Value, {AnimationStep{6, {ChangedValue{.kind = 0, .value = 1.0f}}}});
  }
  auto opacity = [&] { return view_state(badge)->overrides[kOpacityOverrideIndex]; };
  // Outside a batch the layout pass runs at once.
  scroll_set_position(*surface_, list, 120);
  EXPECT_EQ(opacity(), AnimatedValue::number(120));
  start_drag(list);
  scroll_set_position(*surface_, list, -30);
  EXPECT_EQ(view_state(badge)->overrides[transform_override_index(8)], AnimatedValue::number(30));
  // Inside a batch it waits for the pump's own pass.
  scroll_set_position(*surface_, list, 0);
  apply(op::ShiftScrollOffset{kId, 0, 40});
  EXPECT_NE(opacity(), AnimatedValue::number(40));
  apply_layout_pass(*surface_);
  EXPECT_EQ(opacity(), AnimatedValue::number(40));

  EXPECT_FALSE(surface_->tick_installed);
  emit_scroll_event(*surface_, list, static_cast<uint32_t>(ViewEventKind::ScrollEnd));
  EXPECT_TRUE(surface_->layout_tree.borrow()->has_pending_animations());
  EXPECT_TRUE(surface_->tick_installed);
}

TEST_F(Motion, AxesAndConfiguration) {
  struct Case {
    uint8_t horizontal, show, hide, mirror;
    bool indicator, mirrored;
  } cases[] = {
      {0, 1, 0, 0, true, false}, {0, 0, 0, 1, false, false}, {1, 0, 0, 1, true, true}, {1, 0, 1, 0, false, false},
  };
  VyxView* list = container(kId, kList, 2000, 2000);
  for (const Case& c : cases) {
    apply(op::SetScrollAxes{kId, c.horizontal, c.show, c.hide, c.mirror});
    EXPECT_EQ(scroll(list).indicator_enabled, c.indicator) << int(c.horizontal) << int(c.show) << int(c.hide);
    EXPECT_EQ(scroll(list).mirrored, c.mirrored);
  }
  apply(op::SetScrollAxes{.id = kId});

  // A changed header height moves a showing header to it.
  apply(op::SetRefreshing{kId, 1});
  tick_until(list, now_ + 400);
  EXPECT_EQ(offset(list), -56);
  ScrollConfig taller;
  taller.refresh_offset = 80;
  apply(op::SetScrollConfig{taller, kId});
  EXPECT_FLOAT_EQ(std::get<scroll_phase::Animating>(scroll(list).motion).to, -80);
  tick_until(list, now_ + 400);
  EXPECT_EQ(offset(list), -80);

  // Switching scrolling off ends a wheel sequence; a drag keeps its anchor
  // on shifted content.
  scroll_wheel(*surface_, list, 0, 10);
  taller.scroll_enabled = false;
  apply(op::SetScrollConfig{taller, kId});
  EXPECT_EQ(scroll(list).phase(), ScrollPhase::Idle);
  start_drag(list);
  apply(op::ShiftScrollOffset{kId, 0, 25});
  EXPECT_FLOAT_EQ(std::get<scroll_phase::Dragging>(scroll(list).motion).start_offset, -45);
}

TEST_F(Motion, TheFrameClockDrivesAnimatedScrolls) {
  set_scroll_clock(nullptr);
  VyxView* list = container(kId, kList, 300, 2000);
  apply(op::Command{cmd::ScrollTo{.x = 0, .y = 700, .animated = true}, kId});
  EXPECT_TRUE(scroll(list).tick_attached);
  ASSERT_TRUE(testing::run_until([&] { return !scroll(list).tick_attached; }));
  EXPECT_EQ(offset(list), 700);
  Strings seen = messages();
  // A late tick can land where the easing already reads 700 exactly, so the
  // final offset may go out before the tick that ends the scroll.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "onScrollEnd"), 1) << ::testing::PrintToString(seen);
  Strings offsets;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(offsets),
               [](const std::string& m) { return m.starts_with("offset "); });
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.back(), "offset 1 0 700");
}

}  // namespace
}  // namespace vyx::host
