#pragma once
// Display-free core of pointer input: the rules that turn mouse, touch and
// touchpad events into view events (hover, presses, click counting, long
// presses, touches) and into gestures the host runs itself (pans, scroll and
// thumb drags, pinches, rotations, Ctrl+wheel zoom).
// The GTK side only adapts real events and views to the records below, so
// the rules run under tests with a fake clock and timer source.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vyx/protocol/host_op.hpp"
#include "vyx/protocol/value.hpp"
#include "vyx/protocol/view.hpp"
#include "vyx/protocol/view_event.hpp"

namespace vyx::host::input {

// GdkModifierType bits used here (values of GDK 4).
inline constexpr uint32_t kShiftMask = 1u << 0;
inline constexpr uint32_t kControlMask = 1u << 2;
inline constexpr uint32_t kAltMask = 1u << 3;
inline constexpr uint32_t kButton1Mask = 1u << 8;
inline constexpr uint32_t kButton2Mask = 1u << 9;
inline constexpr uint32_t kButton3Mask = 1u << 10;
inline constexpr uint32_t kSuperMask = 1u << 26;
inline constexpr uint32_t kButtonMasks = 0x700;
inline constexpr uint32_t kModifierMaskFilter = 0x1c001f0f;
inline constexpr uint8_t kNoButton = 255;

// ctrl, alt, shift and meta as bytes 0 to 3 of the framework's flags.
uint32_t modifier_flags(uint32_t gdk_state);
// Tracked button code of a GDK button number: 0 primary, 1 secondary,
// 2 middle, 3 back, 4 forward; nothing for other buttons.
std::optional<uint8_t> button_code(uint32_t gdk_button);
// The button reported with mouse enter, leave and move events.
uint8_t payload_button(uint32_t gdk_state, uint8_t current_button);
// The mask a modifier key sets, 0 for other keys.
uint32_t modifier_key_mask(uint32_t keyval);

// The event record the state machines take; the GTK adapter fills it.
enum class EventType : uint8_t {
  Motion, ButtonPress, ButtonRelease, KeyPress, KeyRelease, Scroll, GrabBroken,
  TouchBegin, TouchUpdate, TouchEnd, TouchCancel, TouchpadPinch,
};
enum class GesturePhase : uint8_t { Begin, Update, End, Cancel };
struct InputEvent {
  EventType type = EventType::Motion;
  float x = 0;  // root view coordinates
  float y = 0;
  double time = 0;  // ms
  uint32_t state = 0;  // GdkModifierType
  uint32_t button = 0;
  uint32_t keyval = 0;
  uint64_t sequence = 0;  // the touch sequence of touch events
  float dx = 0;
  float dy = 0;
  GesturePhase phase = GesturePhase::Begin;  // touchpad gestures
  float scale = 1;                           // pinch: total scale since its begin
  float angle_delta = 0;                     // pinch: radians since the last event
  bool emulated = false;
  // Motion from a pen, touchscreen or tablet pad sends no mouse-move events.
  bool from_touch_device = false;
};

// One-shot timers on the main loop; tests substitute a fake.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  virtual uint64_t add(uint32_t delay_ms, std::function<void()> fire) = 0;
  virtual void remove(uint64_t id) = 0;
};

// Double-click limits (GtkSettings when available).
struct ClickSettings {
  double time_ms = 400;
  double distance = 5;
};

// What input reads of a view.
struct ViewInfo {
  uint32_t node = 0;
  EventMask mask;
  bool pressed_style = false;
  bool hovered_style = false;
  bool text_field = false;
  bool scroll_container = false;
  bool scroll_horizontal = false;
  TriState press = TriState::Unset;  // the style's press setting
  std::optional<float> long_press_delay;
  float width = 0;
  float height = 0;
  float slop_top = 0, slop_right = 0, slop_bottom = 0, slop_left = 0;
  // Present when any of its four values is set.
  std::optional<PanActivation> pan_activation;
  // The values a pan or pinch on this view drives (all empty when none).
  PointerBinding binding;
  bool pressable() const;
  // Takes pinches or rotations: a scale or rotation binding, or a handler.
  bool pinchable() const;
};

// A pressable inline span under a point of a text view.
struct SpanHit {
  uint32_t node = 0;
  EventMask mask;
};

// The views, the engine and the scroll containers as the state machines see
// them. The gesture operations default to nothing so that a fake implements
// only what its test drives.
class InputViews {
 public:
  virtual ~InputViews() = default;
  // Chain of the deepest view at a root point, innermost first; empty when
  // nothing is hit. `native` tells that a GTK widget inside it was hit.
  virtual std::vector<ViewInfo> chain_at(float x, float y, bool* native) = 0;
  // Root point in the view's coordinates; nothing when it fails.
  virtual std::optional<std::pair<float, float>> to_view(uint32_t node, float x, float y) = 0;
  virtual void emit(uint32_t node, ViewEventKind kind, const std::vector<float>& payload,
                    uint32_t modifiers, uint32_t extra) = 0;
  virtual void set_interaction(uint32_t node, uint16_t bit, bool on) = 0;
  // Events whose payload is not a pointer position (touches, pans, pinches).
  virtual void emit_value(uint32_t /*node*/, ViewEventKind /*kind*/, Value /*payload*/) {}
  // The pressable span under a root point of the text view `node`.
  virtual std::optional<SpanHit> span_at(uint32_t /*node*/, float /*x*/, float /*y*/) { return std::nullopt; }

  // A content drag of a container: the begin stops its momentum and, when it
  // may scroll, emits onScrollDragStart; updates get the pointer's travel
  // since the drag began.
  virtual void scroll_drag_begin(uint32_t /*container*/) {}
  virtual void scroll_drag_update(uint32_t /*container*/, float /*dx*/, float /*dy*/) {}
  virtual void scroll_drag_end(uint32_t /*container*/, float /*vx*/, float /*vy*/) {}
  // A press on the container's indicator thumb starts a thumb drag; true
  // when the point hit the thumb.
  virtual bool thumb_grab(uint32_t /*container*/, float /*x*/, float /*y*/) { return false; }
  virtual void thumb_drag_update(uint32_t /*container*/, float /*dx*/, float /*dy*/) {}
  virtual void thumb_drag_end(uint32_t /*container*/) {}
  // The mouse moved: indicators whose thumb is under it stay shown.
  virtual void indicator_hover(float /*x*/, float /*y*/) {}

  // The gesture value store; updates lay the surface out at once.
  virtual void pan_start(uint32_t /*node*/, const PointerBinding&) {}
  virtual void pan_update(uint32_t /*node*/, const PointerBinding&, float /*dx*/, float /*dy*/) {}
  virtual std::pair<std::optional<float>, std::optional<float>> translation(const PointerBinding&) { return {}; }
  virtual void pinch_begin(uint32_t /*node*/, const PointerBinding&, bool /*pinch*/, bool /*rotate*/) {}
  virtual void pinch_apply(uint32_t /*node*/, const PointerBinding&, float /*scale*/, float /*degrees*/,
                           bool /*pinch*/, bool /*rotate*/) {}
  // Selectable text under a mouse press: true when the press lands in it
  // (it then starts a selection once its target is known).
  virtual bool selection_press_begin(float /*x*/, float /*y*/, bool /*native*/) { return false; }
  virtual void selection_press_start(const InputEvent&, std::optional<uint32_t> /*target*/) {}
  // True while a selection drag runs; the press is then cancelled.
  virtual bool selection_pointer_moved(float /*x*/, float /*y*/) { return false; }
  virtual void selection_press_ended() {}
};

// The view's point for a payload: view coordinates, or root ones on failure.
std::pair<float, float> view_point(InputViews& views, uint32_t node, float x, float y);

struct Sample {
  double time = 0;
  float x = 0;
  float y = 0;
};

// Positions of one pointer for release velocities (newest 16 kept).
class Samples {
 public:
  void add(double time, float x, float y);
  // Newest against the oldest within 100 ms, in px per second.
  std::pair<float, float> velocity() const;
  void clear() { count_ = 0; next_ = 0; }

 private:
  Sample ring_[16];
  size_t count_ = 0;
  size_t next_ = 0;
};

// The mouse, or one touch sequence.
struct PointerId {
  bool touch = false;
  uint64_t sequence = 0;
  friend bool operator==(const PointerId&, const PointerId&) = default;
};

// A view a drag may pan or scroll: a = 0 or 1 pans (a: horizontally, b:
// vertically); a = 2 is a scroll container (touches only), b its axis is
// horizontal.
struct PanCandidate {
  ViewInfo view;
  uint8_t a = 0;
  uint8_t b = 0;
};

enum class PressMode : uint8_t { Undecided, Decided, Pan, ScrollDrag, ThumbDrag, TouchPair };

// One pointer from going down to coming up.
struct PressRecord {
  PointerId pointer;
  std::vector<uint32_t> touch_listeners;
  std::vector<PanCandidate> pan_candidates;
  std::vector<uint32_t> pressed_style_views;
  bool styles_pressed = false;
  struct Activation {
    PanActivation settings;
    size_t index = 0;  // pan candidates collected inside the settings' view
    uint32_t node = 0;
  };
  std::optional<Activation> pan_activation;
  PressMode mode = PressMode::Undecided;
  // Pan: the panned view; scroll and thumb drags: the container.
  std::optional<PanCandidate> gesture;
  float mode_start_x = 0, mode_start_y = 0;
  // The target's view (for a span, its text view), node and mask.
  std::optional<ViewInfo> target;
  uint32_t target_node = 0;
  EventMask mask;
  uint64_t press_id = 0;
  uint32_t click_count = 1;
  uint32_t modifiers = 0;
  bool pressed_in = false;
  uint8_t press_state = 0;  // 0 pending, 1 long-pressed, 2 done
  uint32_t hit_node = 0;
  float start_x = 0, start_y = 0;
  double last_time = 0;
  Samples samples;
  std::optional<ViewInfo> pinch_view;
  uint32_t touch_id = 0;
  float x = 0, y = 0;
  bool sends_touch = false;
  bool has_moved = false;
  std::optional<uint64_t> press_in_timer;
  std::optional<uint64_t> long_press_timer;
};

class PointerInput {
 public:
  PointerInput(InputViews& views, TimerSource& timers, ClickSettings clicks = {});
  ~PointerInput();
  PointerInput(const PointerInput&) = delete;
  PointerInput& operator=(const PointerInput&) = delete;

  // Consumes one event; true when it must not reach GTK.
  bool handle(const InputEvent& event);
  // The pointer left the surface: every hovered view gets onMouseLeave.
  void pointer_left();
  // Drops every state without emitting.
  void reset();

  // The framework's responder commands: a set responder cancels a press
  // that has moved; with `block` no native pan or scroll drag may start
  // until it is cleared or a gesture starts with no pointer down.
  void set_responder(bool block);
  void clear_responder() { responder_block_ = false; }
  bool responder_blocked() const { return responder_block_; }
  // Keeps the stored modifiers and held button in step with a button event.
  void record_button_state(const InputEvent& event);
  // Re-files a view after its handlers or styles changed.
  void update_listeners(const ViewInfo& view);
  // One Ctrl+wheel step: true when a view under the point zooms with it.
  bool zoom_step(float x, float y, float dy);
  // Where each mouse press reads the double-click limits (the desktop may
  // change them); without a source the ones given at construction hold.
  void set_click_source(std::function<ClickSettings()> source) { click_source_ = std::move(source); }
  // Wheel and hold events keep the last position too.
  void note_position(float x, float y) { last_ = std::pair{x, y}; }

  const std::vector<PressRecord>& presses() const { return presses_; }
  const PressRecord* press() const { return find(PointerId{}); }
  const std::vector<ViewInfo>& hover_set() const { return hover_; }
  std::optional<std::pair<float, float>> last_position() const { return last_; }
  uint32_t stored_modifiers() const { return modifiers_.value_or(0); }
  uint8_t current_button() const { return button_; }

 private:
  // Two touches driving a pinch or rotation of one view.
  struct TouchPair {
    PointerId first, second;
    ViewInfo view;
    float scale = 1, rotation = 0;
    bool pinch = false, rotate = false;
    float distance = 1, angle = 0;
  };
  // A touchpad pinch or a Ctrl+wheel zoom.
  struct Pinch {
    ViewInfo view;
    float scale = 1, rotation = 0;
    bool pinch = false, rotate = false;
    uint64_t id = 0;
  };

  const PressRecord* find(PointerId id) const;
  std::optional<PressRecord> take(PointerId id);
  void begin_press(const InputEvent& e, PointerId id);
  void move_pointer(const InputEvent& e, PointerId id);
  void release(const InputEvent& e, PointerId id, bool cancelled);
  void end_press(PressRecord record, bool cancelled);
  void cancel_press(PressRecord& record);
  void release_pressed_views(PressRecord& record);
  void press_in(PressRecord& record);
  void emit_press(const PressRecord& record, ViewEventKind kind);
  void emit_touch(uint8_t phase, const PressRecord& record, std::optional<uint32_t> responder);
  void drop_timers(PressRecord& record);
  void arm_timers(PressRecord& record, bool delay_press_in);
  void update_hover(std::vector<ViewInfo> next, float x, float y);
  void emit_mouse(const ViewInfo& view, ViewEventKind kind, uint32_t state, float x, float y);
  void emit_mouse_move(uint32_t state, float x, float y);
  bool emit_context_menu(uint32_t state, float x, float y);

  // Pans, drags and two-finger gestures (gesture_input.cpp).
  static void collect_candidates(PressRecord& record, const ViewInfo& view, bool touch);
  void try_native_gesture(PressRecord& record, size_t candidates);
  void update_gesture(PressRecord& record);
  void end_gesture(PressRecord& record);
  void end_pan(PressRecord& record, bool relayout);
  bool begin_touch_pair(PressRecord& record);
  void update_touch_pair();
  void end_touch_pair();
  void begin_pinch_rotation(const ViewInfo& view, bool pinch, bool rotate);
  void end_pinch_rotation(const ViewInfo& view, float scale, float rotation, bool pinch, bool rotate);
  bool handle_touchpad_pinch(const InputEvent& e);

  InputViews& views_;
  TimerSource& timers_;
  ClickSettings clicks_;
  std::function<ClickSettings()> click_source_;
  std::optional<std::pair<float, float>> last_;
  std::optional<uint32_t> modifiers_;
  uint8_t button_ = kNoButton;
  std::vector<ViewInfo> hover_;
  std::map<uint32_t, bool> hover_trackers_;  // node → tracks
  std::map<uint32_t, bool> move_listeners_;
  std::vector<PressRecord> presses_;
  struct Click {
    double time;
    float x, y;
    uint32_t count;
  };
  std::optional<Click> click_;
  uint64_t press_counter_ = 0;
  uint32_t touch_counter_ = 0;
  bool responder_block_ = false;
  std::optional<TouchPair> touch_pair_;
  std::optional<Pinch> touchpad_pinch_;
  std::optional<Pinch> zoom_;
  std::optional<uint64_t> zoom_timer_;
  // Timers look the record up by pointer and press id and do nothing for an
  // older press.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Degrees per radian, as the gestures report rotations.
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// A content drag's offset: base plus the drag's travel, past a bound
// following a rubber band on a bouncing container, else clamped.
float rubber_band_offset(float raw, float min, float max, float viewport, bool bounces);

// The thumb under a point, in the container's coordinates: within 12 px of
// its far edge across the axis and 4 px of the thumb along it.
bool thumb_hit(float thumb_start, float thumb_length, bool horizontal, float width, float height, float x, float y);

// One wheel step of a container: delta × max(size, 1)^(2/3).
float wheel_step(float delta, float size);

}  // namespace vyx::host::input
