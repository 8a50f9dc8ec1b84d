#include "host/input/input_core.hpp"
#include "host/input/wheel_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vyx::host::input {
namespace {

// Views are rectangles in root coordinates; a child lies inside its parent.
struct FakeView {
  ViewInfo info;
  float x, y;
  uint32_t parent;
};

class FakeViews : public InputViews {
 public:
  std::map<uint32_t, FakeView> views;
  std::vector<std::string> log;
  std::vector<uint32_t> clicks;
  std::vector<std::vector<float>> payloads;
  bool native_hit = false;

  ViewInfo& add(uint32_t node, uint32_t parent, float x, float y, float w, float h) {
    FakeView& v = views[node];
    v.info.node = node;
    v.info.width = w;
    v.info.height = h;
    v.x = x;
    v.y = y;
    v.parent = parent;
    return v.info;
  }
  std::vector<ViewInfo> chain_at(float x, float y, bool* native) override {
    *native = native_hit;
    // Deepest: the hit view whose ancestors all contain the point, highest node id wins.
    uint32_t best = 0;
    for (auto& [id, v] : views) {
      if (x >= v.x && y >= v.y && x < v.x + v.info.width && y < v.y + v.info.height) best = id;
    }
    std::vector<ViewInfo> chain;
    for (uint32_t id = best; id != 0; id = views[id].parent) chain.push_back(views[id].info);
    return chain;
  }
  std::optional<std::pair<float, float>> to_view(uint32_t node, float x, float y) override {
    auto it = views.find(node);
    if (it == views.end()) return std::nullopt;
    return std::pair{x - it->second.x, y - it->second.y};
  }
  void emit(uint32_t node, ViewEventKind kind, const std::vector<float>& payload, uint32_t modifiers,
            uint32_t extra) override {
    log.push_back(std::string(view_event_name(static_cast<uint32_t>(kind))) + "@" + std::to_string(node));
    payloads.push_back(payload);
    if (kind == ViewEventKind::Press) clicks.push_back(extra);
    last_modifiers = modifiers;
  }
  void set_interaction(uint32_t node, uint16_t bit, bool on) override {
    log.push_back(std::string(on ? "+" : "-") + (bit == kInteractionPressed ? "pressed" : "hovered") + "@" +
                  std::to_string(node));
  }
  uint32_t last_modifiers = 0;
};

class FakeTimers : public TimerSource {
 public:
  double now = 0;
  std::map<uint64_t, std::pair<double, std::function<void()>>> pending;
  uint64_t next = 1;
  uint64_t add(uint32_t delay, std::function<void()> fire) override {
    pending[next] = {now + delay, std::move(fire)};
    return next++;
  }
  void remove(uint64_t id) override { pending.erase(id); }
  void advance(double ms) {
    now += ms;
    for (;;) {
      auto due = std::find_if(pending.begin(), pending.end(), [&](auto& p) { return p.second.first <= now; });
      if (due == pending.end()) return;
      auto fire = std::move(due->second.second);
      pending.erase(due);
      fire();
    }
  }
};

EventMask mask_of(std::initializer_list<ViewEventKind> kinds) {
  EventMask m;
  for (auto k : kinds) m.set(k);
  return m;
}

const EventMask kButton = mask_of({ViewEventKind::Press, ViewEventKind::PressIn, ViewEventKind::PressOut,
                                   ViewEventKind::LongPress});

struct PointerInputTest : ::testing::Test {
  FakeViews views;
  FakeTimers timers;
  PointerInput input{views, timers};

  InputEvent ev(EventType type, float x, float y, uint32_t button = 1) {
    InputEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.time = timers.now;
    e.button = button;
    return e;
  }
  void tap(float x, float y) {
    input.handle(ev(EventType::ButtonPress, x, y));
    input.handle(ev(EventType::ButtonRelease, x, y));
  }
  void move(float x, float y) { input.handle(ev(EventType::Motion, x, y)); }
};

TEST_F(PointerInputTest, TapsCountClicksWithinTheDoubleClickLimits) {
  views.add(1, 0, 0, 0, 100, 100).mask = kButton;
  tap(10, 10);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@1", "onPressOut@1", "onPress@1"}));
  timers.advance(100);
  tap(12, 13);
  timers.advance(100);
  tap(10, 10);
  timers.advance(100);
  tap(10, 10);
  timers.advance(401);  // too late
  tap(10, 10);
  timers.advance(100);
  tap(16, 10);  // too far
  EXPECT_EQ(views.clicks, (std::vector<uint32_t>{1, 2, 3, 1, 1, 1}));
  // Payload: view coordinates then root coordinates.
  EXPECT_EQ(views.payloads.back(), (std::vector<float>{16, 10, 16, 10}));
}

TEST_F(PointerInputTest, LongPressAndMovementCancel) {
  views.add(1, 0, 0, 0, 100, 100).mask = kButton;
  input.handle(ev(EventType::ButtonPress, 10, 10));
  timers.advance(499);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@1"}));
  timers.advance(1);
  input.handle(ev(EventType::ButtonRelease, 10, 10));
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@1", "onLongPress@1", "onPressOut@1"}));

  views.log.clear();
  input.handle(ev(EventType::ButtonPress, 10, 10));
  move(18, 10);  // 8 px: still a press
  move(21, 10);  // 11 px: cancelled
  input.handle(ev(EventType::ButtonRelease, 10, 10));
  timers.advance(1000);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@1", "onPressOut@1"}));
}

TEST_F(PointerInputTest, ReleaseInsideTheWidenedBoundsPresses) {
  views.add(1, 0, 0, 0, 200, 200);
  views.add(2, 1, 50, 50, 20, 20).mask = mask_of({ViewEventKind::Press, ViewEventKind::PressOut});
  for (auto [release_x, pressed] : {std::pair{77.0f, true}, std::pair{79.0f, false}}) {
    views.log.clear();
    input.handle(ev(EventType::ButtonPress, 60, 60));
    timers.advance(1000);  // next press is not a double click
    views.log.clear();
    input.handle(ev(EventType::ButtonRelease, release_x, 60));
    EXPECT_EQ(views.log.back() == "onPress@2", pressed) << release_x;
  }
}

TEST_F(PointerInputTest, ScrollContainerDelaysPressIn) {
  ViewInfo& list = views.add(1, 0, 0, 0, 200, 200);
  list.scroll_container = true;
  views.add(2, 1, 0, 0, 50, 50).mask = kButton;
  input.handle(ev(EventType::ButtonPress, 10, 10));
  EXPECT_TRUE(views.log.empty());
  timers.advance(130);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@2"}));
  views.log.clear();
  // Released before the delay: press in at release.
  input.handle(ev(EventType::ButtonRelease, 10, 10));
  timers.advance(1000);
  input.handle(ev(EventType::ButtonPress, 10, 10));
  input.handle(ev(EventType::ButtonRelease, 10, 10));
  timers.advance(1000);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressOut@2", "onPress@2", "onPressIn@2", "onPressOut@2",
                                                 "onPress@2"}));
}

TEST_F(PointerInputTest, PressTargetFollowsPressSettingsAndStylesWithoutTarget) {
  ViewInfo& outer = views.add(1, 0, 0, 0, 100, 100);
  outer.mask = kButton;
  outer.pressed_style = true;
  ViewInfo& inner = views.add(2, 1, 0, 0, 50, 50);
  inner.pressed_style = true;
  // The outer pressable view takes the press only when it allows it.
  tap(10, 10);
  EXPECT_EQ(views.log, (std::vector<std::string>{"+pressed@2", "+pressed@1", "-pressed@2", "-pressed@1"}));
  views.views[1].info.press = ViewInfo::PressSetting::Allow;
  views.log.clear();
  timers.advance(1000);
  tap(10, 10);
  EXPECT_EQ(views.log.back(), "onPress@1");
}

TEST_F(PointerInputTest, GrabBreakAndSecondPressCancel) {
  views.add(1, 0, 0, 0, 100, 100).mask = kButton;
  input.handle(ev(EventType::ButtonPress, 10, 10));
  input.handle(ev(EventType::ButtonPress, 10, 10));  // missed release
  input.handle(ev(EventType::GrabBroken, 10, 10));
  EXPECT_EQ(views.log,
            (std::vector<std::string>{"onPressIn@1", "onPressOut@1", "onPressIn@1", "onPressOut@1"}));
  EXPECT_FALSE(input.press());
  EXPECT_EQ(input.current_button(), kNoButton);
  EXPECT_EQ(input.stored_modifiers() & kButtonMasks, 0u);
}

TEST_F(PointerInputTest, ResponderCancelsOnlyAMovedPress) {
  views.add(1, 0, 0, 0, 100, 100).mask = kButton;
  input.handle(ev(EventType::ButtonPress, 10, 10));
  input.set_responder(true);  // not moved yet: the press goes on
  EXPECT_TRUE(input.responder_blocked());
  move(13, 10);
  input.set_responder(false);
  input.handle(ev(EventType::ButtonRelease, 13, 10));
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@1", "onPressOut@1"}));
  EXPECT_FALSE(input.responder_blocked());
  input.set_responder(true);
  timers.advance(1000);
  input.handle(ev(EventType::ButtonPress, 10, 10));  // a new gesture lifts the block
  EXPECT_FALSE(input.responder_blocked());
}

TEST_F(PointerInputTest, HoverEntersOuterFirstAndLeavesOnExit) {
  ViewInfo& parent = views.add(1, 0, 0, 0, 100, 100);
  parent.mask = mask_of({ViewEventKind::MouseEnter, ViewEventKind::MouseLeave});
  ViewInfo& child = views.add(2, 1, 10, 10, 20, 20);
  child.mask = parent.mask;
  child.hovered_style = true;
  views.add(3, 0, 200, 0, 10, 10);
  input.update_listeners(parent);
  input.update_listeners(child);
  move(205, 5);
  move(15, 15);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onMouseEnter@1", "+hovered@2", "onMouseEnter@2"}));
  views.log.clear();
  move(50, 50);
  EXPECT_EQ(views.log, (std::vector<std::string>{"-hovered@2", "onMouseLeave@2"}));
  move(15, 15);
  views.log.clear();
  input.pointer_left();
  EXPECT_EQ(views.log, (std::vector<std::string>{"-hovered@2", "onMouseLeave@2", "onMouseLeave@1"}));
  EXPECT_TRUE(input.hover_set().empty());
}

TEST_F(PointerInputTest, ModifierKeysTellHoveredMoveListeners) {
  ViewInfo& v = views.add(1, 0, 0, 0, 100, 100);
  v.mask = mask_of({ViewEventKind::MouseMove});
  input.update_listeners(v);
  move(5, 5);
  views.log.clear();
  InputEvent shift = ev(EventType::KeyPress, 0, 0);
  shift.keyval = 0xffe1;
  input.handle(shift);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onMouseMove@1"}));
  EXPECT_EQ(views.last_modifiers, 0x10000u);
  // With the primary button held nothing is sent.
  views.log.clear();
  input.handle(ev(EventType::ButtonPress, 5, 5));
  InputEvent ctrl = ev(EventType::KeyPress, 0, 0);
  ctrl.keyval = 0xffe3;
  ctrl.state = kButton1Mask;
  input.handle(ctrl);
  EXPECT_TRUE(views.log.empty());
}

TEST_F(PointerInputTest, ContextMenuGoesToTheNearestListenerButNotThroughTextFields) {
  views.add(1, 0, 0, 0, 100, 100).mask = mask_of({ViewEventKind::ContextMenu});
  views.add(2, 1, 10, 10, 40, 40);
  views.add(3, 1, 60, 60, 30, 30).text_field = true;
  EXPECT_TRUE(input.handle(ev(EventType::ButtonPress, 20, 20, 3)));
  EXPECT_EQ(views.log, (std::vector<std::string>{"onContextMenu@1"}));
  EXPECT_EQ(views.payloads.back(), (std::vector<float>{20, 20, 20, 20}));
  EXPECT_FALSE(input.handle(ev(EventType::ButtonPress, 70, 70, 3)));
  EXPECT_EQ(input.current_button(), 1);
}

TEST_F(PointerInputTest, EmulatedMotionOnlyMovesThePosition) {
  ViewInfo& v = views.add(1, 0, 0, 0, 100, 100);
  v.mask = mask_of({ViewEventKind::MouseEnter, ViewEventKind::MouseMove});
  input.update_listeners(v);
  InputEvent e = ev(EventType::Motion, 40, 30);
  e.emulated = true;
  input.handle(e);
  EXPECT_TRUE(views.log.empty());
  EXPECT_EQ(input.last_position(), (std::pair{40.0f, 30.0f}));
}

TEST(InputRules, FlagsButtonsAndSteps) {
  EXPECT_EQ(modifier_flags(kControlMask | kShiftMask | kSuperMask | kAltMask), 0x01010101u);
  EXPECT_EQ(button_code(3), 1);
  EXPECT_EQ(button_code(8), 3);
  EXPECT_FALSE(button_code(4));
  EXPECT_EQ(payload_button(kButton3Mask | kButton2Mask, 255), 1);
  EXPECT_EQ(payload_button(0, 3), 3);
  EXPECT_EQ(modifier_key_mask(0xffe5), 0u);  // Caps_Lock
  EXPECT_NEAR(wheel_step(1, 400), 54.288f, 0.01f);
  EXPECT_NEAR(wheel_step(-1, 100), -21.544f, 0.01f);
  EXPECT_NEAR(wheel_step(1, 0), 1.0f, 1e-6f);
}

TEST(InputRules, VelocityUsesTheLast100Ms) {
  Samples s;
  EXPECT_EQ(s.velocity(), (std::pair{0.0f, 0.0f}));
  s.add(0, 0, 0);
  s.add(50, 100, 0);  // older than 100 ms before the newest: left out
  s.add(160, 200, 0);
  s.add(200, 300, 10);
  // Reference is the 160 ms sample.
  EXPECT_EQ(s.velocity(), (std::pair{2500.0f, 250.0f}));
  s.add(301, 400, 10);  // second newest more than 100 ms older
  EXPECT_EQ(s.velocity(), (std::pair{0.0f, 0.0f}));
}


// Two lists: 1 (400 px high, whole window) holds 2 (100 px high, y 0..100).
class FakeContainers : public ScrollContainers {
 public:
  std::vector<std::string> log;
  std::map<uint32_t, bool> can_move{{1, true}, {2, true}};
  std::map<uint32_t, bool> is_mapped{{1, true}, {2, true}};
  std::optional<uint32_t> target_at(float, float y, float, float) override {
    if (y < 100 && can_move[2]) return 2;
    if (can_move[1]) return 1;
    return std::nullopt;
  }
  std::optional<uint32_t> container_at(float, float y) override { return y < 100 ? 2 : 1; }
  bool mapped(uint32_t node) override { return is_mapped[node]; }
  std::pair<float, float> size(uint32_t node) override { return {300, node == 1 ? 400.0f : 100.0f}; }
  void wheel(uint32_t node, float dx, float dy) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "wheel %u %.2f %.2f", node, dx, dy);
    log.push_back(buf);
  }
  void touchpad_begin(uint32_t node) override { log.push_back("begin " + std::to_string(node)); }
  void wheel_end(uint32_t node, float vx, float vy) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "end %u %.0f %.0f", node, vx, vy);
    log.push_back(buf);
  }
};

struct WheelInputTest : ::testing::Test {
  FakeContainers containers;
  FakeTimers timers;
  WheelInput wheel{containers, timers};
};

TEST_F(WheelInputTest, NotchScalesWithTheListAndTheBurstEndsOnce) {
  EXPECT_TRUE(wheel.wheel(10, 200, 0, 1, 0, timers.now));
  timers.advance(150);
  EXPECT_TRUE(wheel.wheel(10, 200, 0, 1, 0, timers.now));
  timers.advance(199);
  EXPECT_EQ(containers.log, (std::vector<std::string>{"wheel 1 0.00 54.29", "wheel 1 0.00 54.29"}));
  timers.advance(1);
  timers.advance(1000);
  EXPECT_EQ(containers.log.back(), "end 1 0 0");
  EXPECT_EQ(containers.log.size(), 3u);
  EXPECT_FALSE(wheel.latched());
}

TEST_F(WheelInputTest, BurstKeepsItsContainerUntilPauseOrAxisChange) {
  wheel.wheel(10, 50, 0, 1, 0, timers.now);  // inner list
  containers.can_move[2] = false;               // reaches its end
  timers.advance(100);
  wheel.wheel(10, 50, 0, 1, 0, timers.now);
  EXPECT_EQ(containers.log.back(), "wheel 2 0.00 21.54");
  // Shift turns it horizontal: looked up again, the old burst ends.
  timers.advance(100);
  wheel.wheel(10, 50, 0, 1, kShiftMask, timers.now);
  EXPECT_EQ(containers.log, (std::vector<std::string>{"wheel 2 0.00 21.54", "wheel 2 0.00 21.54", "end 2 0 0",
                                                      "wheel 1 44.81 0.00"}));
  // Nothing to scroll drops the latch; a zero delta is not handled.
  containers.can_move[1] = false;
  EXPECT_FALSE(wheel.wheel(10, 250, 0, 1, 0, timers.now));
  EXPECT_EQ(containers.log.back(), "end 1 0 0");
  EXPECT_FALSE(wheel.wheel(10, 250, 0, 0, kShiftMask, timers.now));
}

TEST_F(WheelInputTest, UnmappedContainerEndsItsBurst) {
  wheel.wheel(10, 200, 0, 1, 0, timers.now);
  wheel.container_unmapped(1);
  timers.advance(1000);
  EXPECT_EQ(containers.log, (std::vector<std::string>{"wheel 1 0.00 54.29", "end 1 0 0"}));
}

TEST_F(WheelInputTest, TouchpadFlickReleasesWithItsVelocity) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(wheel.touchpad(10, 200, 0, 10, timers.now));
    timers.advance(10);
  }
  EXPECT_TRUE(wheel.touchpad_stop(timers.now));
  EXPECT_EQ(containers.log.front(), "begin 1");
  EXPECT_EQ(containers.log[1], "wheel 1 0.00 10.00");
  EXPECT_EQ(containers.log.back(), "end 1 0 1000");  // 50 px over 50 ms
  EXPECT_FALSE(wheel.touchpad_stop(timers.now));
  // Fingers lifted without a stop: the next event after 200 ms ends without momentum.
  wheel.touchpad(10, 200, 0, 10, timers.now);
  timers.advance(200);
  containers.log.clear();
  wheel.touchpad(10, 200, 0, 10, timers.now);
  EXPECT_EQ(containers.log, (std::vector<std::string>{"end 1 0 0", "begin 1", "wheel 1 0.00 10.00"}));
}

TEST_F(WheelInputTest, RestingFingersHoldTheList) {
  EXPECT_TRUE(wheel.hold(HoldPhase::Begin, 10, 200, timers.now));
  EXPECT_FALSE(wheel.hold(HoldPhase::Begin, 10, 200, timers.now));
  timers.advance(1000);  // a hold does not expire
  EXPECT_TRUE(wheel.hold(HoldPhase::End, 10, 200, timers.now));
  EXPECT_EQ(containers.log, (std::vector<std::string>{"begin 1", "end 1 0 0"}));
  // A hold followed by scrolling on the same list becomes that scroll.
  containers.log.clear();
  wheel.hold(HoldPhase::Begin, 10, 200, timers.now);
  wheel.touchpad(10, 200, 0, 5, timers.now);
  EXPECT_FALSE(wheel.hold(HoldPhase::End, 10, 200, timers.now));
  EXPECT_EQ(containers.log, (std::vector<std::string>{"begin 1", "wheel 1 0.00 5.00"}));
}

// Selectable text below the whole surface: the selection drag starts beyond
// 3 px, as the selection side decides.
class SelectingViews : public FakeViews {
 public:
  bool selection_press_begin(float, float, bool native) override {
    log.push_back("selection press");
    return !native;
  }
  void selection_press_start(const InputEvent& e, std::optional<uint32_t> target) override {
    log.push_back("selection start " + std::to_string(target.value_or(0)));
    start_x = e.x;
  }
  bool selection_pointer_moved(float x, float) override { return std::fabs(x - start_x) > 3; }
  void selection_press_ended() override { log.push_back("selection end"); }
  float start_x = 0;
};

TEST(PointerSelection, ASelectionDragCancelsThePress) {
  SelectingViews views;
  FakeTimers timers;
  PointerInput input{views, timers};
  views.add(1, 0, 0, 0, 100, 100).mask = kButton;
  auto event = [](EventType type, float x) {
    InputEvent e;
    e.type = type;
    e.x = x;
    e.y = 10;
    e.button = 1;
    return e;
  };
  input.handle(event(EventType::ButtonPress, 10));
  input.handle(event(EventType::Motion, 12));  // within the selection's threshold
  input.handle(event(EventType::Motion, 20));
  input.handle(event(EventType::ButtonRelease, 20));
  EXPECT_EQ(views.log, (std::vector<std::string>{"selection press", "selection start 1", "onPressIn@1",
                                                 "onPressOut@1", "selection end"}));
}

}  // namespace
}  // namespace vyx::host::input
