#pragma once
// Display-free core of pointer input: the rules that turn pointer events into
// view events (hover, presses, click counting, long presses, wheel steps).
// The GTK side only adapts real events and views to the records below, so
// the rules run under tests with a fake clock and timer source.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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
enum class EventType : uint8_t { Motion, ButtonPress, ButtonRelease, KeyPress, KeyRelease, Scroll, GrabBroken };
struct InputEvent {
  EventType type = EventType::Motion;
  float x = 0;  // root view coordinates
  float y = 0;
  double time = 0;  // ms
  uint32_t state = 0;  // GdkModifierType
  uint32_t button = 0;
  uint32_t keyval = 0;
  float dx = 0;
  float dy = 0;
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
  enum class PressSetting : uint8_t { Unset, Refuse, Allow } press = PressSetting::Unset;
  std::optional<float> long_press_delay;
  float width = 0;
  float height = 0;
  float slop_top = 0, slop_right = 0, slop_bottom = 0, slop_left = 0;
  bool pressable() const;
};

// The views and the engine as the state machines see them.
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

// Mouse press recognition: target, press in, long press, slop, click count.
struct PressRecord {
  std::optional<ViewInfo> target;
  std::vector<uint32_t> pressed_style_views;
  uint64_t press_id = 0;
  uint32_t click_count = 1;
  uint32_t modifiers = 0;
  bool pressed_in = false;
  uint8_t press_state = 0;  // 0 pending, 1 long-pressed, 2 done
  bool has_moved = false;
  float start_x = 0, start_y = 0;
  float x = 0, y = 0;
  double last_time = 0;
  Samples samples;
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

  const std::optional<PressRecord>& press() const { return press_; }
  const std::vector<ViewInfo>& hover_set() const { return hover_; }
  std::optional<std::pair<float, float>> last_position() const { return last_; }
  uint32_t stored_modifiers() const { return modifiers_.value_or(0); }
  uint8_t current_button() const { return button_; }

 private:
  void begin_press(const InputEvent& e);
  void move_pointer(const InputEvent& e);
  void end_press(PressRecord record, bool cancelled);
  void cancel_press(PressRecord& record);
  void release_pressed_views(PressRecord& record);
  void press_in(PressRecord& record);
  void emit_press(const PressRecord& record, ViewEventKind kind);
  void drop_timers(PressRecord& record);
  void update_hover(std::vector<ViewInfo> next, float x, float y);
  void emit_mouse(const ViewInfo& view, ViewEventKind kind, uint32_t state, float x, float y);
  void emit_mouse_move(uint32_t state, float x, float y);
  bool emit_context_menu(uint32_t state, float x, float y);

  InputViews& views_;
  TimerSource& timers_;
  ClickSettings clicks_;
  std::optional<std::pair<float, float>> last_;
  std::optional<uint32_t> modifiers_;
  uint8_t button_ = kNoButton;
  std::vector<ViewInfo> hover_;
  std::map<uint32_t, bool> hover_trackers_;  // node → tracks
  std::map<uint32_t, bool> move_listeners_;
  std::optional<PressRecord> press_;
  struct Click {
    double time;
    float x, y;
    uint32_t count;
  };
  std::optional<Click> click_;
  uint64_t press_counter_ = 0;
  bool responder_block_ = false;
  // Timers look the record up by press id and do nothing for an older press.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One wheel step of a container: delta × max(size, 1)^(2/3).
float wheel_step(float delta, float size);

}  // namespace vyx::host::input
