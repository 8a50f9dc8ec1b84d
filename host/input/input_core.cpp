/*
 * Turns pointer, touch and modifier key events into view events and hands drags and pinches to the
 * native gesture methods. handle() routes each event: begin_press builds a PressRecord from the
 * views under the point, move_pointer updates it, and release passes it to end_press, which picks
 * the closing events. Records live in presses_, but a method takes its record out while working on
 * it and must put it back or end it. Timers find their press again by pointer and press id. Hover
 * is tracked apart from presses, and mouse motion rebuilds it only while update_listeners has
 * registered a view or hover_ still holds one.
 */
#include "host/input/input_core.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vyx/gesture/gesture_values.hpp"

namespace vyx::host::input {

namespace {

// Travel from the press point, in root pixels, that must be exceeded before a native pan or scroll
// is tried. It is below kCancelDistance, so an 8 px wobble with nothing to pan still ends as a
// click, while 11 px does not.
constexpr float kSlop = 6;
constexpr float kCancelDistance = 10;
// Added on each side of the target, on top of its own slop, when end_press decides whether the
// pointer came up inside.
constexpr float kReleaseMargin = 8;
constexpr uint32_t kPressInDelayMs = 130;
constexpr float kDefaultLongPressMs = 500;

bool contains(const std::vector<ViewInfo>& list, uint32_t node) {
  return std::any_of(list.begin(), list.end(), [&](const ViewInfo& v) { return v.node == node; });
}

bool listens_hover(const ViewInfo& v) {
  return v.hovered_style || v.mask.has(ViewEventKind::MouseEnter) || v.mask.has(ViewEventKind::MouseLeave) ||
         v.mask.has(ViewEventKind::MouseMove);
}

}  // namespace

// Each modifier gets its own byte, so Control with Shift (state 0x5) becomes 0x10001.
uint32_t modifier_flags(uint32_t s) {
  uint32_t out = 0;
  if (s & kControlMask) out |= 0x1;
  if (s & kAltMask) out |= 0x100;
  if (s & kShiftMask) out |= 0x10000;
  if (s & kSuperMask) out |= 0x1000000;
  return out;
}

std::optional<uint8_t> button_code(uint32_t b) {
  switch (b) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 1;
    case 8: return 3;
    case 9: return 4;
    default: return std::nullopt;
  }
}

// A button held according to the state wins over the tracked one, in the order primary, secondary,
// middle. Back and forward have no mask here, so they show up only through `current`, which is
// kNoButton when nothing is held.
uint8_t payload_button(uint32_t s, uint8_t current) {
  if (s & kButton1Mask) return 0;
  if (s & kButton3Mask) return 1;
  if (s & kButton2Mask) return 2;
  return current;
}

uint32_t modifier_key_mask(uint32_t keyval) {
  switch (keyval) {
    case 0xffe1: case 0xffe2: return kShiftMask;          // Shift_L, Shift_R
    case 0xffe3: case 0xffe4: return kControlMask;        // Control_L, Control_R
    case 0xffe7: case 0xffe8: case 0xffe9: case 0xffea:   // Meta and Alt
      return kAltMask;
    case 0xffeb: case 0xffec: return kSuperMask;          // Super_L, Super_R
    default: return 0;
  }
}

bool ViewInfo::pressable() const {
  return mask.has(ViewEventKind::Press) || mask.has(ViewEventKind::LongPress) ||
         mask.has(ViewEventKind::PressIn) || mask.has(ViewEventKind::PressOut);
}

bool ViewInfo::pinchable() const {
  return binding.scale || binding.rotation || mask.has(ViewEventKind::PinchStart) ||
         mask.has(ViewEventKind::PinchEnd) || mask.has(ViewEventKind::RotationStart) ||
         mask.has(ViewEventKind::RotationEnd);
}

std::pair<float, float> view_point(InputViews& views, uint32_t node, float x, float y) {
  return views.to_view(node, x, y).value_or(std::pair{x, y});
}

void Samples::add(double time, float x, float y) {
  // next_ is the slot to write, so once 16 samples are stored each new one overwrites the oldest.
  ring_[next_] = {time, x, y};
  next_ = (next_ + 1) % 16;
  count_ = std::min<size_t>(count_ + 1, 16);
}

std::pair<float, float> Samples::velocity() const {
  if (count_ < 2) return {0, 0};
  // Counts back from the newest sample. Adding 16 before subtracting keeps the unsigned index from
  // wrapping below zero.
  auto at = [&](size_t back) -> const Sample& { return ring_[(next_ + 16 - 1 - back) % 16]; };
  const Sample& newest = at(0);
  // A gap of more than 100 ms before the last sample means the pointer had come to rest, so the
  // release carries no speed.
  if (newest.time - at(1).time > 100) return {0, 0};
  size_t oldest = 1;
  while (oldest + 1 < count_ && newest.time - at(oldest + 1).time <= 100) ++oldest;
  // With samples at 0, 40, 80 and 120 ms and x of 0, 10, 30 and 60, the walk stops at 40 ms
  // because 0 is 120 ms old. The result is (60 - 10) * 1000 / 80 = 625 px per second.
  const Sample& o = at(oldest);
  double dt = newest.time - o.time;
  // Samples with almost the same time would divide by zero or give a huge speed.
  if (dt < 1) return {0, 0};
  return {static_cast<float>((newest.x - o.x) * 1000 / dt), static_cast<float>((newest.y - o.y) * 1000 / dt)};
}

// Grows more slowly than the container: a size of 1000 scrolls 100 per unit of delta. Sizes below
// 1 count as 1.
float wheel_step(float delta, float size) { return delta * std::pow(std::max(size, 1.0f), 2.0f / 3.0f); }

PointerInput::PointerInput(InputViews& views, TimerSource& timers, ClickSettings clicks)
    : views_(views), timers_(timers), clicks_(clicks) {}

PointerInput::~PointerInput() {
  *alive_ = false;
  for (PressRecord& r : presses_) drop_timers(r);
  if (zoom_timer_) timers_.remove(*zoom_timer_);
}

const PressRecord* PointerInput::find(PointerId id) const {
  for (const PressRecord& r : presses_) {
    if (r.pointer == id) return &r;
  }
  return nullptr;
}

// Removes the record, so handlers that run while the caller works on it cannot reach it through
// presses_. A record put back goes to the end of the list, so the order of presses_ is not the
// order of the presses.
std::optional<PressRecord> PointerInput::take(PointerId id) {
  for (auto it = presses_.begin(); it != presses_.end(); ++it) {
    if (it->pointer == id) {
      PressRecord r = std::move(*it);
      presses_.erase(it);
      return r;
    }
  }
  return std::nullopt;
}

void PointerInput::record_button_state(const InputEvent& e) {
  if (e.type != EventType::ButtonPress && e.type != EventType::ButtonRelease) return;
  auto code = button_code(e.button);
  if (!code) return;
  // The event's state describes the moment before the button changed, so the button's own bit is
  // added or removed by hand. Back and forward have no bit and only affect button_.
  uint32_t bit = e.button == 1 ? kButton1Mask : e.button == 2 ? kButton2Mask : e.button == 3 ? kButton3Mask : 0;
  uint32_t state = e.state & kModifierMaskFilter;
  if (e.type == EventType::ButtonPress) {
    modifiers_ = state | bit;
    button_ = *code;
  } else {
    modifiers_ = state & ~bit;
    // Only the button pressed last clears the field: after primary down, secondary down, primary
    // up, button_ still says secondary.
    if (button_ == *code) button_ = kNoButton;
  }
}

bool PointerInput::handle(const InputEvent& e) {
  switch (e.type) {
    case EventType::KeyPress:
    case EventType::KeyRelease:
    case EventType::GrabBroken:
      break;
    default:
      // Key and grab events are not taken as positions, so last_ keeps the pointer's place for the
      // move sent on a modifier change.
      last_ = std::pair{e.x, e.y};
      break;
  }
  if (!e.emulated) record_button_state(e);
  const PointerId mouse{};
  const PointerId touch{true, e.sequence};
  switch (e.type) {
    case EventType::Motion:
      if (e.emulated) return false;
      modifiers_ = e.state & kModifierMaskFilter;
      // Runs before the move event so that a newly entered view gets MouseEnter ahead of its first
      // MouseMove. modifiers_ is set earlier still because update_hover reads it.
      move_pointer(e, mouse);
      if (!e.from_touch_device) emit_mouse_move(e.state, e.x, e.y);
      return false;
    case EventType::ButtonPress:
      if (e.emulated) return false;
      if (e.button == 1) begin_press(e, mouse);
      else if (e.button == 3) return emit_context_menu(e.state, e.x, e.y);
      return false;
    case EventType::ButtonRelease:
      if (!e.emulated && e.button == 1) release(e, mouse, false);
      return false;
    case EventType::TouchBegin: begin_press(e, touch); return false;
    case EventType::TouchUpdate: move_pointer(e, touch); return false;
    case EventType::TouchEnd: release(e, touch, false); return false;
    case EventType::TouchCancel: release(e, touch, true); return false;
    case EventType::TouchpadPinch: return handle_touchpad_pinch(e);
    case EventType::KeyPress:
    case EventType::KeyRelease: {
      uint32_t bit = modifier_key_mask(e.keyval);
      if (!bit) return false;
      uint32_t state = e.state & kModifierMaskFilter;
      // The state of a key event does not include the key itself yet: pressing Shift arrives with
      // state 0 and must give 1, and releasing it arrives with 1 and must give 0.
      uint32_t next = e.type == EventType::KeyPress ? (state | bit) : (state & ~bit);
      modifiers_ = next;
      // Hovered views learn of the new modifiers through a move at the last known position, but
      // not while a button is held.
      if (!(next & kButtonMasks) && last_ && button_ == kNoButton) emit_mouse_move(next, last_->first, last_->second);
      return false;
    }
    case EventType::GrabBroken: {
      // The list is emptied first, so handlers called from end_press cannot disturb the loop.
      // Touch presses are cancelled here along with the mouse.
      std::vector<PressRecord> records = std::exchange(presses_, {});
      for (PressRecord& r : records) end_press(std::move(r), true);
      button_ = kNoButton;
      if (modifiers_) *modifiers_ &= ~kButtonMasks;
      return false;
    }
    case EventType::Scroll:
      return false;
  }
  return false;
}

void PointerInput::release(const InputEvent& e, PointerId id, bool cancelled) {
  std::optional<PressRecord> r = take(id);
  if (!r) return;
  r->x = e.x;
  r->y = e.y;
  r->last_time = e.time;
  // The final position is sampled before the press ends so that a release velocity includes it.
  r->samples.add(e.time, e.x, e.y);
  end_press(std::move(*r), cancelled);
}

void PointerInput::begin_press(const InputEvent& e, PointerId id) {
  // A pointer has one record at a time; if its release never arrived, the old press is cancelled
  // before the new one starts.
  if (std::optional<PressRecord> old = take(id)) end_press(std::move(*old), true);
  // A gesture that starts with no pointer down lifts a responder block.
  if (presses_.empty()) responder_block_ = false;
  bool native = false;
  std::vector<ViewInfo> chain = views_.chain_at(e.x, e.y, &native);
  // Without a record, later moves and the release of this pointer find nothing to act on.
  if (chain.empty()) return;

  PressRecord r;
  r.pointer = id;
  // Fixed for the whole press: PressOut and Press report the modifiers held when the pointer went
  // down.
  r.modifiers = modifier_flags(e.state);
  r.start_x = r.x = e.x;
  r.start_y = r.y = e.y;
  r.last_time = e.time;
  r.samples.add(e.time, e.x, e.y);
  r.hit_node = chain.front().node;

  if (!id.touch && !native) {
    for (const ViewInfo& v : chain) {
      if (!v.scroll_container || !views_.thumb_grab(v.node, e.x, e.y)) continue;
      r.mode = PressMode::ThumbDrag;
      r.gesture = PanCandidate{v, 2, v.scroll_horizontal};
      r.mode_start_x = e.x;
      r.mode_start_y = e.y;
      // State 2 from the start means a thumb drag sends no press events; it also skips click
      // counting, touches and timers.
      r.press_state = 2;
      r.press_id = ++press_counter_;
      presses_.push_back(std::move(r));
      return;
    }
  }
  // Every press clears the selections it does not land in; only the mouse
  // goes on to select, and text it selects is not dragged as a pan.
  const bool selects = views_.selection_press_begin(e.x, e.y, native);
  const bool in_selectable_text = !id.touch && selects;

  bool scroll_on_chain = false;
  const bool first_pointer = presses_.empty();
  for (const ViewInfo& v : chain) {
    if (v.mask.has(ViewEventKind::Touch)) r.touch_listeners.push_back(v.node);
    if (v.pressed_style) r.pressed_style_views.push_back(v.node);
    if (!native) {
      // The innermost view with settings wins, and only for the first pointer down. It is stored
      // before the view's own candidates are collected, so index counts just those from views
      // inside it: with two candidates collected further in, index is 2.
      if (first_pointer && !r.pan_activation && v.pan_activation) {
        r.pan_activation = PressRecord::Activation{*v.pan_activation, r.pan_candidates.size(), v.node};
      }
      if (!in_selectable_text) collect_candidates(r, v, id.touch);
    }
    if (!r.pinch_view && v.pinchable()) r.pinch_view = v;
    if (v.scroll_container) scroll_on_chain = true;
  }

  if (native) {
    // The record is kept for touches, pressed styles and pinches, but the press itself is left to
    // the widget.
    r.press_state = 2;
  } else {
    if (!id.touch) {
      uint32_t count = 1;
      const ClickSettings limits = click_source_ ? click_source_() : clicks_;
      // Compared with the previous press, not the first of the series, and a clock that runs
      // backwards starts over at 1.
      if (click_ && e.time - click_->time >= 0 && e.time - click_->time <= limits.time_ms &&
          std::fabs(e.x - click_->x) <= limits.distance && std::fabs(e.y - click_->y) <= limits.distance) {
        // Cycles 1, 2, 3, 1: a second quick click gives 1 % 3 + 1 = 2, a fourth 3 % 3 + 1 = 1.
        count = click_->count % 3 + 1;
      }
      click_ = Click{e.time, e.x, e.y, count};
      r.click_count = count;
    }
    // A span takes the press before any view does. Its node and mask receive the events, while
    // target stays the text view, whose geometry is used for coordinates and the release test.
    if (std::optional<SpanHit> span = views_.span_at(chain.front().node, e.x, e.y)) {
      r.target = chain.front();
      r.target_node = span->node;
      r.mask = span->mask;
    } else {
      // Goes from the innermost view outwards and stops at the first that both listens and admits
      // the press. The mask is copied, so handler changes during the press do not alter which
      // events it sends.
      for (size_t i = 0; i < chain.size(); ++i) {
        const ViewInfo& v = chain[i];
        if (!v.pressable()) continue;
        if (press_admits(v.press, i == 0)) {
          r.target = v;
          r.target_node = v.node;
          r.mask = v.mask;
          break;
        }
      }
    }
    if (!r.target) r.press_state = 2;
    if (in_selectable_text) views_.selection_press_start(e, r.target ? std::optional(r.target_node) : std::nullopt);
  }
  // Must be set before arm_timers, whose callbacks capture it to tell this press from a later one.
  r.press_id = ++press_counter_;
  if (id.touch) r.touch_id = ++touch_counter_;
  r.sends_touch = !r.touch_listeners.empty();
  if (r.sends_touch) emit_touch(0, r, std::nullopt);

  r.styles_pressed = true;
  for (uint32_t node : r.pressed_style_views) views_.set_interaction(node, kInteractionPressed, true);

  // When the touch joins a pair, no press timers are armed and the record is not stored here.
  if (id.touch && begin_touch_pair(r)) return;
  // With a scroll container on the chain, PressIn waits 130 ms, so a drag that starts sooner can
  // cancel the press without the view ever seeing it.
  if (r.target) arm_timers(r, scroll_on_chain);
  presses_.push_back(std::move(r));
}

void PointerInput::arm_timers(PressRecord& r, bool delay_press_in) {
  const PointerId pointer = r.pointer;
  const uint64_t id = r.press_id;
  std::weak_ptr<bool> alive = alive_;
  // The record is looked up when the timer fires: it may have ended, or a
  // newer press of the same pointer may have replaced it.
  auto live_record = [this, alive, pointer, id]() -> PressRecord* {
    // Checked before any member is touched, since the input object may be gone when a timer fires.
    if (alive.expired() || !*alive.lock()) return nullptr;
    for (PressRecord& rec : presses_) {
      if (rec.pointer == pointer) return rec.press_id == id && rec.press_state != 2 ? &rec : nullptr;
    }
    return nullptr;
  };
  if (delay_press_in) {
    r.press_in_timer = timers_.add(kPressInDelayMs, [this, live_record] {
      PressRecord* rec = live_record();
      if (!rec) return;
      // The timer has fired, so its id is forgotten and drop_timers will not remove it again.
      rec->press_in_timer.reset();
      if (!rec->pressed_in) press_in(*rec);
    });
  } else {
    press_in(r);
  }
  if (r.mask.has(ViewEventKind::LongPress)) {
    // Requires a target, which begin_press checks before calling. A negative delay becomes 0.
    float delay = std::max(r.target->long_press_delay.value_or(kDefaultLongPressMs), 0.0f);
    r.long_press_timer = timers_.add(static_cast<uint32_t>(delay), [this, live_record] {
      PressRecord* rec = live_record();
      if (!rec) return;
      rec->long_press_timer.reset();
      // A long press shorter than the PressIn delay, say 100 ms in a scroll container, still sends
      // PressIn first; the 130 ms timer then finds pressed_in set and does nothing.
      if (!rec->pressed_in) press_in(*rec);
      // State 1 makes end_press leave out Press after a long press, while PressOut is still sent.
      rec->press_state = 1;
      emit_press(*rec, ViewEventKind::LongPress);
    });
  }
}

void PointerInput::press_in(PressRecord& r) {
  // Set even when nobody listens for PressIn, because PressOut on a cancelled press depends on it.
  r.pressed_in = true;
  if (r.target && r.mask.has(ViewEventKind::PressIn)) emit_press(r, ViewEventKind::PressIn);
}

void PointerInput::emit_press(const PressRecord& r, ViewEventKind kind) {
  auto [vx, vy] = view_point(views_, r.target->node, r.x, r.y);
  views_.emit(r.target_node, kind, {vx, vy, r.x, r.y}, r.modifiers, r.click_count);
}

// Phases are 0 start, 1 move, 2 end and 3 cancel. The changed touch is passed in because its
// record is usually outside presses_ at this time; it goes last in the list, and an ending touch
// is still included. Listener nodes are sent only for the touch that starts.
void PointerInput::emit_touch(uint8_t phase, const PressRecord& changed, std::optional<uint32_t> responder) {
  auto entry = [&](const PressRecord& r, bool is_changed) {
    ValueList listeners;
    if (is_changed && phase == 0) {
      for (uint32_t node : r.touch_listeners) listeners.emplace_back(static_cast<double>(node));
    }
    auto [vx, vy] = view_point(views_, r.hit_node, r.x, r.y);
    return Value(ValueObject{{"listeners", Value(std::move(listeners))},
                             {"rootX", Value(static_cast<double>(r.x))},
                             {"rootY", Value(static_cast<double>(r.y))},
                             {"x", Value(static_cast<double>(vx))},
                             {"y", Value(static_cast<double>(vy))},
                             {"identifier", Value(static_cast<double>(r.touch_id))},
                             {"target", Value(static_cast<double>(r.hit_node))},
                             {"changed", Value(is_changed)}});
  };
  ValueList touches;
  for (const PressRecord& r : presses_) {
    if (r.sends_touch && !(r.pointer == changed.pointer)) touches.push_back(entry(r, false));
  }
  if (changed.sends_touch) touches.push_back(entry(changed, true));
  ValueObject payload{{"touches", Value(std::move(touches))}};
  if (responder) payload.emplace_back("responder", Value(static_cast<double>(*responder)));
  payload.emplace_back("time", Value(changed.last_time));
  payload.emplace_back("phase", Value(static_cast<double>(phase)));
  views_.emit_value(1, ViewEventKind::Touch, Value(std::move(payload)));
}

void PointerInput::drop_timers(PressRecord& r) {
  if (r.press_in_timer) timers_.remove(*r.press_in_timer);
  if (r.long_press_timer) timers_.remove(*r.long_press_timer);
  r.press_in_timer.reset();
  r.long_press_timer.reset();
}

void PointerInput::release_pressed_views(PressRecord& r) {
  if (!r.styles_pressed) return;
  r.styles_pressed = false;
  for (uint32_t node : r.pressed_style_views) views_.set_interaction(node, kInteractionPressed, false);
}

// Ends only the press part: the record, its touches and its gesture go on. Repeated calls send
// nothing more, since state 2 and the cleared flags stop them.
void PointerInput::cancel_press(PressRecord& r) {
  if (r.press_state != 2) {
    r.press_state = 2;
    if (r.pressed_in && r.target && r.mask.has(ViewEventKind::PressOut)) emit_press(r, ViewEventKind::PressOut);
  }
  drop_timers(r);
  release_pressed_views(r);
}

void PointerInput::move_pointer(const InputEvent& e, PointerId id) {
  if (!id.touch) {
    // Move listeners count too: a view with only onMouseMove must get into
    // the hover set to receive its moves.
    if (!hover_trackers_.empty() || !move_listeners_.empty() || !hover_.empty()) {
      bool native = false;
      std::vector<ViewInfo> next;
      for (ViewInfo& v : views_.chain_at(e.x, e.y, &native)) {
        if (listens_hover(v)) next.push_back(std::move(v));
      }
      update_hover(std::move(next), e.x, e.y);
    }
    views_.indicator_hover(e.x, e.y);
  }
  std::optional<PressRecord> taken = take(id);
  if (!taken) return;
  PressRecord r = std::move(*taken);
  // An event without movement must not set has_moved or send a touch move.
  if (r.x == e.x && r.y == e.y) {
    presses_.push_back(std::move(r));
    return;
  }
  r.x = e.x;
  r.y = e.y;
  r.last_time = e.time;
  r.samples.add(e.time, e.x, e.y);
  const bool had_moved = std::exchange(r.has_moved, true);
  const float dx = r.x - r.start_x;
  const float dy = r.y - r.start_y;
  if (!r.pointer.touch && views_.selection_pointer_moved(e.x, e.y)) cancel_press(r);

  std::optional<uint32_t> responder;
  if (r.pan_activation) {
    switch (decide_pan_activation(r.pan_activation->settings, r.pan_activation->node, dx, dy)) {
      // A failed activation lifts the restriction, so all pan candidates may compete once the slop
      // is passed.
      case PanActivationAnswer::Fail: r.pan_activation.reset(); break;
      case PanActivationAnswer::Undecided: break;
      case PanActivationAnswer::Activate:
        // Activation makes the settings' view the responder reported with this touch move. Moving
        // the mode to Decided keeps a native gesture from starting afterwards.
        r.pan_candidates.resize(std::min(r.pan_candidates.size(), r.pan_activation->index));
        if (r.mode == PressMode::Undecided) r.mode = PressMode::Decided;
        responder = r.pan_activation->node;
        r.pan_activation.reset();
        break;
    }
  }
  if (r.sends_touch) emit_touch(1, r, responder);

  if (r.mode == PressMode::TouchPair) {
    // The pair update gets no arguments, so the moved record must be back in presses_ for its new
    // position to be seen.
    presses_.push_back(std::move(r));
    update_touch_pair();
    return;
  }
  const float d = std::hypot(dx, dy);
  // A press with touch listeners sends its first move before a native gesture may start, which
  // gives the framework a chance to block it. A first jump of 20 px therefore only sends the
  // touch, and the gesture is tried on the next move.
  if (r.mode == PressMode::Undecided && d > kSlop && (had_moved || !r.sends_touch)) {
    if (!r.pan_activation) {
      // There is one try: if the slop is crossed while a responder blocks, this press starts no
      // pan later, even after the block is lifted.
      r.mode = PressMode::Decided;
      if (!responder_block_) try_native_gesture(r, r.pan_candidates.size());
    } else if (!responder_block_) {
      // Only the views inside the one that decides activation may take it.
      try_native_gesture(r, r.pan_activation->index);
    }
  }
  if (d > kCancelDistance || r.mode == PressMode::Pan || r.mode == PressMode::ScrollDrag) cancel_press(r);
  update_gesture(r);
  presses_.push_back(std::move(r));
}

void PointerInput::end_press(PressRecord r, bool cancelled) {
  drop_timers(r);
  if (r.sends_touch) emit_touch(cancelled ? 3 : 2, r, std::nullopt);
  release_pressed_views(r);
  if (!r.pointer.touch) views_.selection_press_ended();
  // A running gesture or touch pair ends on its own path and sends no press events.
  if (r.mode != PressMode::Undecided && r.mode != PressMode::Decided) {
    end_gesture(r);
    return;
  }
  if (r.press_state == 2) return;
  bool long_pressed = r.press_state == 1;
  r.press_state = 2;
  const ViewInfo* t = r.target ? &*r.target : nullptr;
  if (!t) return;
  if (cancelled) {
    if (r.pressed_in && r.mask.has(ViewEventKind::PressOut)) emit_press(r, ViewEventKind::PressOut);
    return;
  }
  // A tap released before the PressIn delay still gets the full order PressIn, PressOut, Press. A
  // cancelled one returned above and stays silent if PressIn was never sent.
  if (!r.pressed_in) press_in(r);
  auto [vx, vy] = view_point(views_, t->node, r.x, r.y);
  // For a view 100 wide with a right slop of 4 and no left slop, x from -8 to 112 counts as
  // inside.
  bool inside = vx >= -kReleaseMargin - t->slop_left && vy >= -kReleaseMargin - t->slop_top &&
                vx <= t->width + t->slop_right + kReleaseMargin && vy <= t->height + t->slop_bottom + kReleaseMargin;
  if (r.mask.has(ViewEventKind::PressOut)) emit_press(r, ViewEventKind::PressOut);
  if (inside && !long_pressed && r.mask.has(ViewEventKind::Press)) emit_press(r, ViewEventKind::Press);
}

void PointerInput::emit_mouse(const ViewInfo& v, ViewEventKind kind, uint32_t state, float x, float y) {
  if (!v.mask.has(kind)) return;
  auto [vx, vy] = view_point(views_, v.node, x, y);
  views_.emit(v.node, kind, {vx, vy, x, y}, modifier_flags(state), payload_button(state, button_));
}

void PointerInput::emit_mouse_move(uint32_t state, float x, float y) {
  if (move_listeners_.empty()) return;
  // Iterates over a copy because a handler may change hover_ through update_listeners.
  std::vector<ViewInfo> snapshot = hover_;
  for (const ViewInfo& v : snapshot) emit_mouse(v, ViewEventKind::MouseMove, state, x, y);
}

void PointerInput::update_hover(std::vector<ViewInfo> next, float x, float y) {
  uint32_t state = modifiers_.value_or(0);
  // hover_ already holds the new set when handlers run. Moving from child A to child B of one
  // parent sends leave to A and enter to B, and nothing to the parent, which is in both lists.
  std::vector<ViewInfo> old = std::exchange(hover_, next);
  for (const ViewInfo& v : old) {
    if (contains(next, v.node)) continue;
    if (v.hovered_style) views_.set_interaction(v.node, kInteractionHovered, false);
    emit_mouse(v, ViewEventKind::MouseLeave, state, x, y);
  }
  // Enters run from the outermost view inwards, the reverse of the leaves above.
  for (auto it = next.rbegin(); it != next.rend(); ++it) {
    if (contains(old, it->node)) continue;
    if (it->hovered_style) views_.set_interaction(it->node, kInteractionHovered, true);
    emit_mouse(*it, ViewEventKind::MouseEnter, state, x, y);
  }
}

void PointerInput::pointer_left() {
  auto [x, y] = last_.value_or(std::pair{0.0f, 0.0f});
  // An empty set makes every hovered view leave, at the last known position.
  update_hover({}, x, y);
}

void PointerInput::update_listeners(const ViewInfo& v) {
  bool moves = v.mask.has(ViewEventKind::MouseMove);
  if (moves) move_listeners_[v.node] = true;
  else move_listeners_.erase(v.node);
  if (v.hovered_style || v.mask.has(ViewEventKind::MouseEnter) || v.mask.has(ViewEventKind::MouseLeave)) {
    hover_trackers_[v.node] = true;
  } else {
    hover_trackers_.erase(v.node);
    // A view that still listens for moves stays in the hover set, since emit_mouse_move reaches
    // views only through it.
    if (!moves) std::erase_if(hover_, [&](const ViewInfo& h) { return h.node == v.node; });
  }
}

bool PointerInput::emit_context_menu(uint32_t state, float x, float y) {
  bool native = false;
  for (const ViewInfo& v : views_.chain_at(x, y, &native)) {
    if (v.mask.has(ViewEventKind::ContextMenu)) {
      auto [vx, vy] = view_point(views_, v.node, x, y);
      views_.emit(v.node, ViewEventKind::ContextMenu, {vx, vy, x, y}, modifier_flags(state), 0);
      return true;
    }
    // A text field without its own handler ends the search, so outer views do not take the menu
    // and the event goes on to GTK.
    if (v.text_field) return false;
  }
  return false;
}

void PointerInput::set_responder(bool block) {
  responder_block_ = block;
  std::vector<PressRecord> records = std::exchange(presses_, {});
  for (PressRecord& r : records) {
    // A press that has not moved stays alive and can still end as a click.
    if (r.has_moved) cancel_press(r);
    if (block && r.mode == PressMode::Pan) {
      end_pan(r, false);
      // Decided keeps end_press from ending the pan a second time and move_pointer from starting
      // another.
      r.mode = PressMode::Decided;
    }
  }
  // Records added meanwhile stay after the ones processed here.
  records.insert(records.end(), std::make_move_iterator(presses_.begin()), std::make_move_iterator(presses_.end()));
  presses_ = std::move(records);
}

void PointerInput::reset() {
  // Timers go first, as clearing the list would lose their ids. The press counter is not reset, so
  // ids from before are never reused.
  for (PressRecord& r : presses_) drop_timers(r);
  presses_.clear();
  if (zoom_timer_) timers_.remove(*zoom_timer_);
  zoom_timer_.reset();
  touch_pair_.reset();
  touchpad_pinch_.reset();
  zoom_.reset();
  click_.reset();
  hover_.clear();
  hover_trackers_.clear();
  move_listeners_.clear();
  responder_block_ = false;
  modifiers_.reset();
  button_ = kNoButton;
}

}  // namespace vyx::host::input
