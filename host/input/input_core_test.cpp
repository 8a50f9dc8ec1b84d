/*
 * Runs the pointer, touch, touchpad and wheel input code against in-memory fakes and compares the
 * exact order of the effects it produces. Tests lay out rectangular views, feed events into the
 * input object and move a fake clock by hand; the input object asks the fakes what lies under a
 * point and reports back through their callbacks. Those callbacks append short strings to a log,
 * so one vector comparison covers both which effects occurred and their order. Time comes from the
 * fake timers alone, so delays such as long press or the end of a wheel burst are checked to the
 * millisecond without waiting. A few plain tests at the end of the pointer part check the pure
 * arithmetic behind these rules.
 */
#include "host/input/input_core.hpp"
#include "host/input/wheel_input.hpp"
#include "vyx/gesture/gesture_values.hpp"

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

// Answers hit tests from a flat map of rectangles and records each callback as text. Simple
// events, value events, style changes and scroll operations share one log, so a test can assert
// how they interleave.
class FakeViews : public InputViews {
 public:
  // Ordered by node id, which the hit test relies on. Map nodes do not move, so the references
  // returned by add stay valid while further views are added.
  std::map<uint32_t, FakeView> views;
  std::vector<std::string> log;
  // Click counts of Press events only; the extra argument of other event kinds is dropped.
  std::vector<uint32_t> clicks;
  std::vector<std::vector<float>> payloads;
  bool native_hit = false;

  // The returned reference points at the stored info, so a test can set masks, styles or bindings
  // after adding the view, and the next hit test sees the change. Calling it again with the same
  // id overwrites the geometry and parent but keeps the other settings.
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
    // Ids ascend, so a later match replaces an earlier one. This picks the innermost view only if
    // children get higher ids than their parents. Right and bottom edges are exclusive: a view 100
    // wide at 0 contains 99.9 but not 100.
    for (auto& [id, v] : views) {
      if (x >= v.x && y >= v.y && x < v.x + v.info.width && y < v.y + v.info.height) best = id;
    }
    // The chain runs from the innermost view outwards and stops at parent 0, so 0 cannot be used
    // as a real node id. An empty chain means nothing was hit.
    std::vector<ViewInfo> chain;
    for (uint32_t id = best; id != 0; id = views[id].parent) chain.push_back(views[id].info);
    return chain;
  }
  // Positions are stored in root coordinates, so one subtraction is enough whatever the nesting
  // depth. A node that was not added, such as an inline span id, has no position and gives
  // nullopt.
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
  // Any bit other than the pressed one is logged as hovered.
  void set_interaction(uint32_t node, uint16_t bit, bool on) override {
    log.push_back(std::string(on ? "+" : "-") + (bit == kInteractionPressed ? "pressed" : "hovered") + "@" +
                  std::to_string(node));
  }
  uint32_t last_modifiers = 0;

  // Gesture side: events with value payloads, container operations and the
  // framework's value store.
  std::vector<Value> values;
  std::map<uint32_t, SpanHit> spans;  // text view node → its one span, over the whole view
  std::map<uint32_t, std::pair<float, float>> thumbs;  // container → thumb's y range
  // Holds the animated values that bindings refer to by id. Tests seed a value here before a
  // gesture and read the result back afterwards; the pan and pinch callbacks below change it
  // through the gesture store.
  LayoutTree tree;
  GestureValues gestures;
  // Logs in the same format as emit, but the payload goes to a separate list, which is where field
  // looks.
  void emit_value(uint32_t node, ViewEventKind kind, Value payload) override {
    log.push_back(std::string(view_event_name(static_cast<uint32_t>(kind))) + "@" + std::to_string(node));
    values.push_back(std::move(payload));
  }
  // The point is ignored: a text view with an entry counts as hit on its span everywhere.
  std::optional<SpanHit> span_at(uint32_t node, float, float) override {
    auto it = spans.find(node);
    return it == spans.end() ? std::nullopt : std::optional(it->second);
  }
  void scroll_drag_begin(uint32_t node) override { log.push_back("drag@" + std::to_string(node)); }
  void scroll_drag_update(uint32_t node, float dx, float dy) override { note("drag", node, dx, dy); }
  void scroll_drag_end(uint32_t node, float vx, float vy) override { note("release", node, vx, vy); }
  bool thumb_grab(uint32_t node, float x, float y) override {
    auto it = thumbs.find(node);
    // The thumb runs along the right edge of a 200 px wide container.
    if (it == thumbs.end() || x < 188 || !(y >= it->second.first && y <= it->second.second)) return false;
    log.push_back("thumb@" + std::to_string(node));
    return true;
  }
  void thumb_drag_update(uint32_t node, float dx, float dy) override { note("thumb", node, dx, dy); }
  void thumb_drag_end(uint32_t node) override { log.push_back("thumb end@" + std::to_string(node)); }
  // Panning and pinching run through the real gesture value code instead of being logged, so tests
  // check the resulting numbers rather than the calls.
  void pan_start(uint32_t node, const PointerBinding& b) override { gestures.start_pan(tree, node, b); }
  void pan_update(uint32_t node, const PointerBinding& b, float dx, float dy) override {
    gestures.update_pan(tree, node, b, dx, dy);
  }
  std::pair<std::optional<float>, std::optional<float>> translation(const PointerBinding& b) override {
    return GestureValues::bound_translation(tree, b);
  }
  // Scale and rotation are switched separately, so a view that handles only one of them leaves the
  // other value untouched. The base taken here is what later factors and angles apply to.
  void pinch_begin(uint32_t node, const PointerBinding& b, bool pinch, bool rotate) override {
    if (pinch) gestures.take_scale_base(tree, node, b);
    if (rotate) gestures.take_rotation_base(tree, node, b);
  }
  void pinch_apply(uint32_t node, const PointerBinding& b, float scale, float degrees, bool pinch,
                   bool rotate) override {
    if (pinch) gestures.set_scale(tree, node, b, scale);
    if (rotate) gestures.set_rotation(tree, node, b, degrees);
  }
  // Rounds to whole numbers, so log entries stay readable and small float errors do not break
  // comparisons.
  void note(const char* what, uint32_t node, float a, float b) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s@%u %.0f %.0f", what, node, a, b);
    log.push_back(buf);
  }
  // A field of the last value payload.
  double field(const char* name) const {
    // Needs at least one value payload, otherwise back() has nothing to return. A missing or
    // non-numeric field reads as -1, so a test expecting -1 could not tell the two apart.
    for (const auto& [key, value] : *values.back().as_object()) {
      if (key == name) return value.as_number().value_or(-1);
    }
    return -1;
  }
};

// A clock that moves only when a test advances it. Callbacks run synchronously inside advance.
class FakeTimers : public TimerSource {
 public:
  double now = 0;
  // Timer id to due time and callback. Iteration is by id, so when several timers are due in one
  // advance they fire in the order they were added, not by due time.
  std::map<uint64_t, std::pair<double, std::function<void()>>> pending;
  uint64_t next = 1;
  // Ids start at 1 and are not reused, so removing an already fired id cannot hit a newer timer.
  uint64_t add(uint32_t delay, std::function<void()> fire) override {
    pending[next] = {now + delay, std::move(fire)};
    return next++;
  }
  void remove(uint64_t id) override { pending.erase(id); }
  void advance(double ms) {
    // The clock jumps to the end first, so callbacks see the final time. A timer re-added from a
    // callback with delay 20 is due 20 ms after that, not within this advance.
    now += ms;
    for (;;) {
      // Searches from the start on each round because a callback may add or remove timers, which
      // would make a kept iterator unreliable.
      auto due = std::find_if(pending.begin(), pending.end(), [&](auto& p) { return p.second.first <= now; });
      if (due == pending.end()) return;
      // The callback is moved out and its entry erased before it runs, so it may remove its own id
      // or add timers, and it cannot fire twice.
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

// The usual pressable view of these tests. Since LongPress is included, holding it for 500 ms
// turns the press into a long press.
const EventMask kButton = mask_of({ViewEventKind::Press, ViewEventKind::PressIn, ViewEventKind::PressOut,
                                   ViewEventKind::LongPress});

// Two lists: 1 (400 px high, whole window) holds 2 (100 px high, y 0..100).
class FakeContainers : public ScrollContainers {
 public:
  std::vector<std::string> log;
  // Clearing an entry simulates a list that has reached its end. It affects the lookup of a new
  // target, not whether the list can still receive wheel calls.
  std::map<uint32_t, bool> can_move{{1, true}, {2, true}};
  std::map<uint32_t, bool> is_mapped{{1, true}, {2, true}};
  // Falls through from the inner to the outer list when the inner one cannot move, and yields
  // nothing when neither can. The deltas are ignored, so a list here can move in both directions
  // or in none.
  std::optional<uint32_t> target_at(float, float y, float, float) override {
    if (y < 100 && can_move[2]) return 2;
    if (can_move[1]) return 1;
    return std::nullopt;
  }
  // Unlike target_at this ignores whether the list can move; it reports only what lies under the
  // point.
  std::optional<uint32_t> container_at(float, float y) override { return y < 100 ? 2 : 1; }
  bool mapped(uint32_t node) override { return is_mapped[node]; }
  // The sizes drive the expected wheel steps: 400 high gives 54.29 per notch, 100 high gives
  // 21.54, and 300 wide gives 44.81 for horizontal scrolling.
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

// The input object keeps using the views and timers it is built from, so it is declared last: they
// are constructed before it and outlive it.
struct PointerInputTest : ::testing::Test {
  FakeViews views;
  FakeTimers timers;
  PointerInput input{views, timers};

  // Stamps the event with the fake clock, so advancing the timers between two events also changes
  // the interval the input code sees. State, sequence and phase keep their defaults unless a test
  // sets them.
  InputEvent ev(EventType type, float x, float y, uint32_t button = 1) {
    InputEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.time = timers.now;
    e.button = button;
    return e;
  }
  // Press and release carry the same time and place, so no delay timer runs out in between.
  void tap(float x, float y) {
    input.handle(ev(EventType::ButtonPress, x, y));
    input.handle(ev(EventType::ButtonRelease, x, y));
  }
  void move(float x, float y) { input.handle(ev(EventType::Motion, x, y)); }
};

// Six taps give counts 1, 2, 3, 1, 1, 1. The fourth follows in time and place, yet starts again at
// 1 because a triple click is the highest count. The fifth comes 401 ms later and the sixth lands
// 6 px away, so neither continues a series.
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
  // The desktop's limits are read at each press.
  input.set_click_source([] { return ClickSettings{.time_ms = 50, .distance = 5}; });
  // With the earlier limits this tap, 100 ms later on the same spot, would count as 2. The new
  // limit of 50 ms makes it 1.
  timers.advance(100);
  tap(16, 10);
  EXPECT_EQ(views.clicks.back(), 1u);
}

// A long press fires at 500 ms, not at 499, and consumes the press: the release gives onPressOut
// but no onPress. In the second half the movement ends the press, which must also drop its long
// press timer.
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
  // Runs well past the 500 ms so that a long press timer left behind by the cancelled press would
  // show up in the log.
  timers.advance(1000);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@1", "onPressOut@1"}));
}

// The view covers x 50 to 70. A release at 77, 7 px past the edge, still presses; one at 79, 9 px
// past it, does not. The PressOut listener ensures the log has an entry in both cases, so reading
// its last element is valid.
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

// Inside a scroll container press-in waits 130 ms, since the touch could still become a scroll. A
// tap shorter than that must still deliver a matching pair, so the press-in is sent at release,
// just before press-out.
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
  // Separates the two taps so the second is not a double click. The same wait after the second tap
  // shows that its pending press-in does not fire a second time.
  timers.advance(1000);
  input.handle(ev(EventType::ButtonPress, 10, 10));
  input.handle(ev(EventType::ButtonRelease, 10, 10));
  timers.advance(1000);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressOut@2", "onPress@2", "onPressIn@2", "onPressOut@2",
                                                 "onPress@2"}));
}

// The pressed style applies to each view under the pointer that has one, innermost first, even
// when no view receives the press. The inner view has no press listener yet shields the outer one
// until the outer view's press setting is On.
TEST_F(PointerInputTest, PressTargetFollowsPressSettingsAndStylesWithoutTarget) {
  ViewInfo& outer = views.add(1, 0, 0, 0, 100, 100);
  outer.mask = kButton;
  outer.pressed_style = true;
  ViewInfo& inner = views.add(2, 1, 0, 0, 50, 50);
  inner.pressed_style = true;
  // The outer pressable view takes the press only when it allows it.
  tap(10, 10);
  EXPECT_EQ(views.log, (std::vector<std::string>{"+pressed@2", "+pressed@1", "-pressed@2", "-pressed@1"}));
  // Edits the same stored info that outer refers to; the next tap reads it through the hit chain.
  views.views[1].info.press = TriState::On;
  views.log.clear();
  timers.advance(1000);
  tap(10, 10);
  EXPECT_EQ(views.log.back(), "onPress@1");
}

// A second press without a release in between cancels the first, so press-in and press-out stay
// paired. The broken grab cancels the second the same way, without onPress, and clears the held
// button as well as its modifier bits, as no release will follow.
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

// A responder taking over cancels a press only once the pointer has moved; 3 px is enough here,
// far below the distance that cancels a press by itself. The argument says whether native gestures
// are blocked, so passing false ends the press and lifts the block together.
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

// Enter runs from the outer view inwards and leave from the inner view outwards, so a child is
// hovered only while its parent is. Moving from child to parent leaves the child alone.
TEST_F(PointerInputTest, HoverEntersOuterFirstAndLeavesOnExit) {
  ViewInfo& parent = views.add(1, 0, 0, 0, 100, 100);
  parent.mask = mask_of({ViewEventKind::MouseEnter, ViewEventKind::MouseLeave});
  ViewInfo& child = views.add(2, 1, 10, 10, 20, 20);
  child.mask = parent.mask;
  child.hovered_style = true;
  views.add(3, 0, 200, 0, 10, 10);
  // Views with hover or move listeners are announced to the input object here, after their masks
  // are set.
  input.update_listeners(parent);
  input.update_listeners(child);
  // View 3 has no listeners, so this puts the pointer outside the pair without logging anything.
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

// The key event carries no modifier state of its own, so the 0x10000 reported below comes from the
// pressed key itself. The move is sent without any pointer motion, so listeners learn about the
// modifier at once.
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

// A listener is searched outwards from the hit view: the click on view 2 reaches view 1. A text
// field on the way stops the search and handle returns false, leaving the click to others. The
// button is still recorded as held; button 3 is code 1.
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

// Emulated motion updates the stored position but triggers neither enter nor move, even on a view
// that listens to both.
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

// Touch helpers: sequence 1 and 2 are two fingers.
struct TouchTest : PointerInputTest {
  // The finger number becomes the event's sequence, which is how the input code tells fingers
  // apart.
  void touch(EventType type, uint64_t finger, float x, float y) {
    InputEvent e = ev(type, x, y);
    e.sequence = finger;
    input.handle(e);
  }
  // The touches of the last onTouch payload as "identifier:target:changed:listeners".
  std::vector<std::string> touches() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : *views.values.back().as_object()) {
      if (key != "touches") continue;
      for (const Value& t : *value.as_list()) {
        std::string line;
        // Parts are appended in the order the payload object iterates its keys, so the expected
        // strings depend on that order and not on the order of the checks here.
        for (const auto& [k, v] : *t.as_object()) {
          if (k == "identifier" || k == "target") line += std::to_string(int(*v.as_number())) + ":";
          if (k == "changed") line += *v.as_bool() ? "c:" : "-:";
          if (k == "listeners") line += std::to_string(v.as_list()->size()) + ":";
        }
        out.push_back(line);
      }
    }
    return out;
  }
};

// Touch events of both fingers go to the root view, with the listeners of each changed touch in
// the payload. Once the list claims the drag, the finger gets one cancel, its press ends, and from
// then on it only drives the list.
TEST_F(TouchTest, TouchesStreamToTheRootUntilAListTakesTheDrag) {
  ViewInfo& list = views.add(1, 0, 0, 0, 200, 400);
  list.scroll_container = true;
  list.mask = mask_of({ViewEventKind::Touch});
  ViewInfo& row = views.add(2, 1, 0, 0, 200, 50);
  row.mask = kButton;
  row.mask.set(static_cast<uint32_t>(ViewEventKind::Touch));
  touch(EventType::TouchBegin, 1, 10, 10);
  // Start: the changed touch carries both listeners.
  EXPECT_EQ(views.log.back(), "onTouch@1");
  EXPECT_EQ(views.field("phase"), 0);
  // As listeners:identifier:target:changed.
  EXPECT_EQ(touches(), (std::vector<std::string>{"2:1:2:c:"}));
  touch(EventType::TouchBegin, 2, 100, 300);
  EXPECT_EQ(touches(), (std::vector<std::string>{"0:1:2:-:", "1:2:1:c:"}));
  touch(EventType::TouchEnd, 2, 100, 300);
  EXPECT_EQ(views.field("phase"), 2);

  timers.advance(130);  // the list delays press-in
  views.log.clear();
  touch(EventType::TouchUpdate, 1, 11, 12);  // first motion never leaves the slop for a touch that sends
  EXPECT_EQ(touches(), (std::vector<std::string>{"0:1:2:c:"}));
  touch(EventType::TouchUpdate, 1, 12, 17);  // 7 px, mostly vertical: the list takes it
  touch(EventType::TouchUpdate, 1, 12, 30);
  timers.advance(20);
  touch(EventType::TouchEnd, 1, 12, 40);
  // The drag starts at the takeover point (12, 17), so its first update is 0 0 and the next is 30
  // - 17 = 13. The release velocity uses the samples of the last 100 ms: from (11, 12) at 130 ms
  // to (12, 40) at 150 ms is 1 and 28 px in 20 ms, hence 50 and 1400 px/s.
  EXPECT_EQ(views.log, (std::vector<std::string>{"onTouch@1", "onTouch@1", "onTouch@1", "drag@1", "onPressOut@2",
                                                 "drag@1 0 0", "drag@1 0 13", "release@1 50 1400"}));
  // The cancel is the last touch event of that finger.
  EXPECT_EQ(views.field("phase"), 3);
}

// The responder ends the press of the moved finger, but passing false leaves native scrolling
// allowed, so the same finger can still start the list's drag.
TEST_F(TouchTest, AResponderTakesTheTouchButTheListMayStillScroll) {
  views.add(1, 0, 0, 0, 200, 400).scroll_container = true;
  views.add(2, 1, 0, 0, 200, 50).mask = kButton;
  touch(EventType::TouchBegin, 1, 10, 10);
  timers.advance(130);
  touch(EventType::TouchUpdate, 1, 10, 13);
  input.set_responder(false);
  touch(EventType::TouchUpdate, 1, 10, 30);
  touch(EventType::TouchEnd, 1, 10, 30);
  // The release velocity is 0 0 because the later events share one timestamp, which leaves no time
  // span to measure over.
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@2", "onPressOut@2", "drag@1", "drag@1 0 0",
                                                 "release@1 0 0"}));
}

// The vertical list does not claim an 8 px move that is mostly sideways, so the card inside pans.
// Its bound value starts at 30 and the start event reports that value, before the movement is
// added.
TEST_F(TouchTest, SidewaysDragInAVerticalListPansTheViewInside) {
  views.add(1, 0, 0, 0, 200, 400).scroll_container = true;
  ViewInfo& card = views.add(2, 1, 0, 0, 200, 100);
  card.binding.translate_x = 7;
  card.mask = mask_of({ViewEventKind::PanStart, ViewEventKind::PanEnd});
  views.tree.set_animated_value(7, 30);
  touch(EventType::TouchBegin, 1, 50, 50);
  touch(EventType::TouchUpdate, 1, 58, 52);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPanStart@2"}));
  EXPECT_EQ(views.field("translationX"), 30);
  // 30 plus the full 8 px since the finger went down; the distance needed to recognise the pan is
  // not subtracted.
  EXPECT_EQ(views.tree.animated_value(7), 38.0f);
  touch(EventType::TouchUpdate, 1, 90, 60);
  touch(EventType::TouchEnd, 1, 95, 60);
  EXPECT_EQ(views.log.back(), "onPanEnd@2");
  // The end event uses the position of the lift itself: 95 - 50 = 45 px sideways, so 30 + 45 = 75,
  // and 60 - 50 = 10 px down.
  EXPECT_EQ(views.field("translationX"), 75);
  EXPECT_EQ(views.field("dx"), 45);
  EXPECT_EQ(views.field("dy"), 10);
}

// Unlike a finger, the mouse does not scroll by dragging content; only the thumb does that.
TEST_F(PointerInputTest, MouseDragsTheThumbNotTheContent) {
  ViewInfo& list = views.add(1, 0, 0, 0, 200, 400);
  list.scroll_container = true;
  views.thumbs[1] = {100, 150};
  // Only 180 px wide, so the press at x 195 lands on the list itself, where the thumb can be
  // grabbed.
  views.add(2, 1, 0, 0, 180, 400).mask = kButton;
  // A drag on the content is a press that gets cancelled; nothing scrolls.
  input.handle(ev(EventType::ButtonPress, 20, 120));
  timers.advance(130);
  move(20, 180);
  input.handle(ev(EventType::ButtonRelease, 20, 180));
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@2", "onPressOut@2"}));
  views.log.clear();
  timers.advance(1000);
  input.handle(ev(EventType::ButtonPress, 195, 120));
  move(195, 140);
  input.handle(ev(EventType::ButtonRelease, 195, 160));
  // The drag distance counts from the grab point, 140 - 120 = 20. The release at 160 adds no
  // further update, and a thumb drag creates no press.
  EXPECT_EQ(views.log, (std::vector<std::string>{"thumb@1", "thumb@1 0 20", "thumb end@1"}));
  EXPECT_FALSE(input.press());
}

// The second finger turns the running press into a pinch, so press-out comes before the pinch
// start. The reported scale is relative to the fingers' first distance of 100 px, while the bound
// value is that factor times its base.
TEST_F(TouchTest, TwoFingersPinchTheBoundScale) {
  ViewInfo& photo = views.add(1, 0, 0, 0, 400, 400);
  photo.binding.scale = 3;
  photo.mask = kButton;
  photo.mask.set(static_cast<uint32_t>(ViewEventKind::PinchStart));
  photo.mask.set(static_cast<uint32_t>(ViewEventKind::PinchEnd));
  views.tree.set_animated_value(3, 2);
  touch(EventType::TouchBegin, 1, 100, 100);
  touch(EventType::TouchBegin, 2, 200, 100);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPressIn@1", "onPressOut@1", "onPinchStart@1"}));
  EXPECT_EQ(views.field("scale"), 1);
  touch(EventType::TouchUpdate, 2, 250, 100);  // fingers 150 px apart: scale 1.5 of the base 2
  EXPECT_FLOAT_EQ(*views.tree.animated_value(3), 3.0f);
  // Lifting either finger ends the pinch, with the last factor 150 / 100 = 1.5 in the payload.
  touch(EventType::TouchEnd, 1, 100, 100);
  EXPECT_EQ(views.log.back(), "onPinchEnd@1");
  EXPECT_FLOAT_EQ(views.field("scale"), 1.5);
  // The finger left behind presses nothing.
  views.log.clear();
  touch(EventType::TouchUpdate, 2, 260, 100);
  touch(EventType::TouchEnd, 2, 260, 100);
  EXPECT_TRUE(views.log.empty());
  EXPECT_TRUE(input.presses().empty());
}

// A touchpad pinch goes to a view only if one under the point handles it; otherwise handle returns
// false. The dial listens to rotation alone, so the scale sent along has no effect.
TEST_F(PointerInputTest, TouchpadPinchRotatesAndScales) {
  views.add(1, 0, 0, 0, 400, 400);
  ViewInfo& dial = views.add(2, 1, 0, 0, 100, 100);
  dial.binding.rotation = 4;
  dial.mask = mask_of({ViewEventKind::RotationStart, ViewEventKind::RotationEnd});
  InputEvent e = ev(EventType::TouchpadPinch, 300, 300);
  EXPECT_FALSE(input.handle(e));  // nothing there pinches: GTK gets it
  e.x = e.y = 50;
  EXPECT_TRUE(input.handle(e));
  e.phase = GesturePhase::Update;
  // Angles arrive as radians per event and add up: two updates of a quarter of pi make 90 degrees.
  // The bound value was not set before, so it counts from 0.
  e.angle_delta = static_cast<float>(M_PI / 4);
  e.scale = 2;
  input.handle(e);
  input.handle(e);
  EXPECT_FLOAT_EQ(*views.tree.animated_value(4), 90.0f);
  e.phase = GesturePhase::End;
  EXPECT_TRUE(input.handle(e));
  // A second end finds no gesture running and is therefore not handled.
  EXPECT_FALSE(input.handle(e));
  EXPECT_EQ(views.log, (std::vector<std::string>{"onRotationStart@2", "onRotationEnd@2"}));
  EXPECT_FLOAT_EQ(views.field("rotation"), 90);
}

// Wheel steps have no end event, so a zoom gesture ends 300 ms after its last step. Each step
// restarts that wait, which is why pauses of 299 ms keep one gesture going.
TEST_F(PointerInputTest, CtrlWheelZoomEndsAfterItsLastStep) {
  views.add(1, 0, 0, 0, 400, 400).mask = mask_of({ViewEventKind::PinchStart, ViewEventKind::PinchEnd});
  views.add(2, 0, 500, 0, 100, 100);
  FakeContainers containers;
  WheelInput wheel{containers, timers};
  // The wheel offers ctrl steps to this hook first; when it returns false the step scrolls as
  // usual.
  wheel.zoom = [&](float x, float y, float dy) { return input.zoom_step(x, y, dy); };
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(wheel.wheel(50, 50, 0, -1, kControlMask, timers.now));
    timers.advance(299);
  }
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPinchStart@1"}));
  timers.advance(1);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPinchStart@1", "onPinchEnd@1"}));
  // Three steps of factor 1.1 each: 1.1 × 1.1 × 1.1 = 1.331.
  EXPECT_NEAR(views.field("scale"), 1.331, 1e-5);
  // Over a view without zoom handling the wheel scrolls.
  EXPECT_TRUE(wheel.wheel(550, 50, 0, -1, kControlMask, timers.now));
  EXPECT_EQ(containers.log.size(), 1u);
}

// A pressed span takes the press from the views around it. Node 77 is not a view of its own, so
// positions must be computed through the text view. The span listens to Press only, hence no
// press-in or press-out although view 1 wants them.
TEST_F(PointerInputTest, PressOnAnInlineSpanGoesToTheSpan) {
  views.add(1, 0, 0, 0, 300, 300).mask = kButton;
  ViewInfo& paragraph = views.add(2, 1, 0, 0, 300, 40);
  paragraph.press = TriState::On;
  views.spans[2] = SpanHit{77, mask_of({ViewEventKind::Press})};
  tap(10, 10);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPress@77"}));
  // Payload coordinates are the text view's.
  EXPECT_EQ(views.payloads.back(), (std::vector<float>{10, 10, 10, 10}));
}

// The bound translate_y limits the inner view to vertical pans, while the outer one has an
// explicit activation distance. Which view wins depends on the direction and on which condition is
// met first.
TEST_F(PointerInputTest, PanActivationDecidesWhichViewsMayPan) {
  // The outer view activates only beyond 30 px sideways; the inner one pans vertically.
  ViewInfo& outer = views.add(1, 0, 0, 0, 400, 400);
  outer.mask = mask_of({ViewEventKind::PanStart});
  outer.pan_activation = PanActivation{.activation_x = 30};
  ViewInfo& inner = views.add(2, 1, 0, 0, 200, 200);
  inner.binding.translate_y = 5;
  inner.mask = mask_of({ViewEventKind::PanStart});
  // Sideways: the inner view cannot take it, the outer one may not yet.
  input.handle(ev(EventType::ButtonPress, 50, 50));
  move(58, 50);
  EXPECT_TRUE(views.log.empty());
  // 40 px from the start, beyond the outer view's 30.
  move(90, 50);  // activated: the outer view is the responder, no native pan
  move(95, 60);
  input.handle(ev(EventType::ButtonRelease, 95, 60));
  EXPECT_TRUE(views.log.empty());
  // Vertical: the inner view pans before the outer view decides.
  input.handle(ev(EventType::ButtonPress, 50, 50));
  move(50, 58);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPanStart@2"}));
  EXPECT_EQ(views.tree.animated_value(5), 8.0f);
}

// Blocking ends the running pan at once with the last position before the block: dx is 60 - 50 =
// 10, and the later move to 80 does not count. The second half checks how long a block lasts when
// several pointers are down.
TEST_F(PointerInputTest, BlockingResponderEndsThePanAndStopsNewOnes) {
  ViewInfo& v = views.add(1, 0, 0, 0, 400, 400);
  v.mask = mask_of({ViewEventKind::PanStart, ViewEventKind::PanEnd});
  input.handle(ev(EventType::ButtonPress, 50, 50));
  move(60, 50);
  input.set_responder(true);
  move(80, 50);
  input.handle(ev(EventType::ButtonRelease, 80, 50));
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPanStart@1", "onPanEnd@1"}));
  EXPECT_EQ(views.field("dx"), 10);
  // Still blocked for a pointer that goes down while another one is down.
  views.log.clear();
  input.handle(ev(EventType::ButtonPress, 50, 50));
  InputEvent finger = ev(EventType::TouchBegin, 100, 100);
  finger.sequence = 1;
  // Set while the mouse button is down. The finger joins that gesture instead of starting a new
  // one, so its arrival does not lift the block.
  input.set_responder(true);
  input.handle(finger);
  finger.type = EventType::TouchUpdate;
  finger.x = 130;
  input.handle(finger);
  EXPECT_TRUE(views.log.empty());
  // That finger is decided; the next one may pan once the block is cleared.
  input.clear_responder();
  // Moving on after the block is cleared changes nothing for this finger, because it was already
  // refused a pan.
  finger.x = 160;
  input.handle(finger);
  EXPECT_TRUE(views.log.empty());
  finger.type = EventType::TouchBegin;
  finger.sequence = 2;
  finger.y = 200;
  input.handle(finger);
  finger.type = EventType::TouchUpdate;
  finger.x = 190;
  input.handle(finger);
  EXPECT_EQ(views.log, (std::vector<std::string>{"onPanStart@1"}));
}

TEST(InputRules, RubberBandAndThumbGeometry) {
  struct Band {
    float raw, min, max;
    bool bounces;
    float expected;
  };
  // Inside the range the raw offset is kept, and without bouncing it is clamped to the nearer
  // limit. With bouncing only the excess is damped: -80 against a minimum of -56 is 24 px past, 24
  // × 0.55 = 13.2, and 400 × (1 − 1 / (13.2 / 400 + 1)) = 12.778.
  const Band bands[] = {
      {50, 0, 100, true, 50},
      {-50, 0, 100, false, 0},
      {150, 0, 100, false, 100},
      // 400 px viewport, 100 px past the start: 400 × (1 − 1 / (55 / 400 + 1)).
      {-100, 0, 100, true, -48.35165f},
      {-80, -56, 100, true, -56 - 12.7783f},  // a refreshing list rubber-bands below its header
      {200, 0, 100, true, 148.35165f},
  };
  for (const Band& b : bands) EXPECT_NEAR(rubber_band_offset(b.raw, b.min, b.max, 400, b.bounces), b.expected, 1e-3) << b.raw;
  // Thumb at 100..150 along a vertical 200 x 400 container.
  EXPECT_TRUE(thumb_hit(100, 50, false, 200, 400, 189, 97));
  EXPECT_FALSE(thumb_hit(100, 50, false, 200, 400, 187, 120));  // too far from the edge
  EXPECT_FALSE(thumb_hit(100, 50, false, 200, 400, 195, 155));  // past the thumb
  EXPECT_TRUE(thumb_hit(100, 50, true, 400, 200, 120, 195));    // horizontal: bottom edge
}

// Each modifier sets one bit in its own byte of the flags. A button without a code, such as 4,
// yields no value rather than a default.
TEST(InputRules, FlagsButtonsAndSteps) {
  EXPECT_EQ(modifier_flags(kControlMask | kShiftMask | kSuperMask | kAltMask), 0x01010101u);
  EXPECT_EQ(button_code(3), 1);
  EXPECT_EQ(button_code(8), 3);
  EXPECT_FALSE(button_code(4));
  // Held buttons from the state win over the second argument, which is used only when no button
  // bit is set.
  EXPECT_EQ(payload_button(kButton3Mask | kButton2Mask, 255), 1);
  EXPECT_EQ(payload_button(0, 3), 3);
  EXPECT_EQ(modifier_key_mask(0xffe5), 0u);  // Caps_Lock
  EXPECT_NEAR(wheel_step(1, 400), 54.288f, 0.01f);
  EXPECT_NEAR(wheel_step(-1, 100), -21.544f, 0.01f);
  // The step is the size to the power of two thirds, with the sign of the delta: 400 gives 54.288
  // and 100 gives 21.544. A size of 0 still gives 1, so a wheel notch does not turn into no
  // movement.
  EXPECT_NEAR(wheel_step(1, 0), 1.0f, 1e-6f);
}

// Velocity is measured from the oldest sample within 100 ms of the newest. Here that is 100 px and
// 10 px in 40 ms, so 2500 and 250 px/s. With no samples, or no second one recent enough, it is
// zero, so a finger that rested before lifting gives no momentum.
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


struct WheelInputTest : ::testing::Test {
  FakeContainers containers;
  FakeTimers timers;
  WheelInput wheel{containers, timers};
};

// The second notch at 150 ms restarts the 200 ms wait, so the burst ends at 350 ms. Waiting
// another second shows that the end is reported once.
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

// A burst stays with the list it started on, even when that list can no longer move, so scrolling
// does not jump to the outer list midway.
TEST_F(WheelInputTest, BurstKeepsItsContainerUntilPauseOrAxisChange) {
  wheel.wheel(10, 50, 0, 1, 0, timers.now);  // inner list
  containers.can_move[2] = false;               // reaches its end
  timers.advance(100);
  wheel.wheel(10, 50, 0, 1, 0, timers.now);
  EXPECT_EQ(containers.log.back(), "wheel 2 0.00 21.54");
  // Shift turns it horizontal: looked up again, the old burst ends.
  timers.advance(100);
  // The old list gets its end before the new one is scrolled. The fresh lookup skips list 2, which
  // cannot move, and the step now follows the 300 px width: 44.81.
  wheel.wheel(10, 50, 0, 1, kShiftMask, timers.now);
  EXPECT_EQ(containers.log, (std::vector<std::string>{"wheel 2 0.00 21.54", "wheel 2 0.00 21.54", "end 2 0 0",
                                                      "wheel 1 44.81 0.00"}));
  // Nothing to scroll drops the latch; a zero delta is not handled.
  containers.can_move[1] = false;
  // Without shift the axis changes again, which forces a lookup; it finds no list, so the running
  // burst on list 1 ends and the event is not handled.
  EXPECT_FALSE(wheel.wheel(10, 250, 0, 1, 0, timers.now));
  EXPECT_EQ(containers.log.back(), "end 1 0 0");
  EXPECT_FALSE(wheel.wheel(10, 250, 0, 0, kShiftMask, timers.now));
}

// The end is sent when the container goes away, and the burst's timer must go with it, or a second
// end would follow within the next second.
TEST_F(WheelInputTest, UnmappedContainerEndsItsBurst) {
  wheel.wheel(10, 200, 0, 1, 0, timers.now);
  wheel.container_unmapped(1);
  timers.advance(1000);
  EXPECT_EQ(containers.log, (std::vector<std::string>{"wheel 1 0.00 54.29", "end 1 0 0"}));
}

// Five events of 10 px, 10 ms apart, then a stop 10 ms after the last. The first event's distance
// counts too, giving 50 px in 50 ms. A second stop finds no scroll in progress.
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
  // Cleared after the wait, so the end expected below must come from the next event and not from a
  // timer.
  containers.log.clear();
  wheel.touchpad(10, 200, 0, 10, timers.now);
  EXPECT_EQ(containers.log, (std::vector<std::string>{"end 1 0 0", "begin 1", "wheel 1 0.00 10.00"}));
}

// Resting fingers open a scroll without moving it, and lifting them ends it with zero velocity.
// Only one hold can be open, so the repeated begin is refused.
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
  // The scroll has taken over the hold: there was no second begin, and lifting the hold must not
  // end a scroll still in progress.
  EXPECT_FALSE(wheel.hold(HoldPhase::End, 10, 200, timers.now));
  EXPECT_EQ(containers.log, (std::vector<std::string>{"begin 1", "wheel 1 0.00 5.00"}));
}

// Selectable text below the whole surface: the selection drag starts beyond
// 3 px, as the selection side decides.
class SelectingViews : public FakeViews {
 public:
  // Returning true lets a selection drag follow this press; a press on native content refuses it.
  // The call is logged in either case.
  bool selection_press_begin(float, float, bool native) override {
    log.push_back("selection press");
    return !native;
  }
  void selection_press_start(const InputEvent& e, std::optional<uint32_t> target) override {
    log.push_back("selection start " + std::to_string(target.value_or(0)));
    start_x = e.x;
  }
  // Compares only the horizontal distance from the position stored at the start, so
  // selection_press_start has to come first.
  bool selection_pointer_moved(float x, float) override { return std::fabs(x - start_x) > 3; }
  void selection_press_ended() override { log.push_back("selection end"); }
  float start_x = 0;
};

// Press and selection begin together, with the press target handed to the selection side. The move
// to 12 is 2 px and changes nothing; the one to 20 is 10 px, so the selection wins and the press
// ends without onPress.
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

// Checks who gets the pointer first: the thumb comes before the selection, and the selection comes
// before a pan.
TEST(PointerSelection, SelectingTextDoesNotPanAndOnlyTheThumbKeepsTheSelection) {
  SelectingViews views;
  FakeTimers timers;
  PointerInput input{views, timers};
  ViewInfo& list = views.add(1, 0, 0, 0, 200, 400);
  list.scroll_container = true;
  views.thumbs[1] = {100, 150};
  views.add(2, 1, 0, 0, 180, 400).mask = mask_of({ViewEventKind::PanStart, ViewEventKind::PanEnd});
  auto event = [](EventType type, float x, float y) {
    InputEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    // Gives only the finger event a sequence; mouse events keep 0.
    e.sequence = type == EventType::TouchBegin ? 1 : 0;
    return e;
  };
  // A drag that selects text moves no pannable view around it.
  input.handle(event(EventType::ButtonPress, 10, 10));
  input.handle(event(EventType::Motion, 40, 10));
  input.handle(event(EventType::ButtonRelease, 40, 10));
  // The start reports 0 because no view here listens for presses. Without the selection, the 30 px
  // sideways move would have panned view 2.
  EXPECT_EQ(views.log, (std::vector<std::string>{"selection press", "selection start 0", "selection end"}));
  // The scrollbar thumb takes the press before any selection is cleared.
  views.log.clear();
  input.handle(event(EventType::ButtonPress, 195, 120));
  EXPECT_EQ(views.log, (std::vector<std::string>{"thumb@1"}));
  input.handle(event(EventType::ButtonRelease, 195, 120));
  // A finger clears selections too, but never starts one.
  views.log.clear();
  input.handle(event(EventType::TouchBegin, 10, 10));
  EXPECT_EQ(views.log, (std::vector<std::string>{"selection press"}));
}

}  // namespace
}  // namespace vyx::host::input
