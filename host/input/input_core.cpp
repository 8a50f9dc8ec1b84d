#include "host/input/input_core.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vyx::host::input {

namespace {

constexpr float kSlop = 6;
constexpr float kCancelDistance = 10;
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

std::pair<float, float> view_point(InputViews& views, uint32_t node, float x, float y) {
  return views.to_view(node, x, y).value_or(std::pair{x, y});
}

void Samples::add(double time, float x, float y) {
  ring_[next_] = {time, x, y};
  next_ = (next_ + 1) % 16;
  count_ = std::min<size_t>(count_ + 1, 16);
}

std::pair<float, float> Samples::velocity() const {
  if (count_ < 2) return {0, 0};
  auto at = [&](size_t back) -> const Sample& { return ring_[(next_ + 16 - 1 - back) % 16]; };
  const Sample& newest = at(0);
  if (newest.time - at(1).time > 100) return {0, 0};
  size_t oldest = 1;
  while (oldest + 1 < count_ && newest.time - at(oldest + 1).time <= 100) ++oldest;
  const Sample& o = at(oldest);
  double dt = newest.time - o.time;
  if (dt < 1) return {0, 0};
  return {static_cast<float>((newest.x - o.x) * 1000 / dt), static_cast<float>((newest.y - o.y) * 1000 / dt)};
}

float wheel_step(float delta, float size) { return delta * std::pow(std::max(size, 1.0f), 2.0f / 3.0f); }

PointerInput::PointerInput(InputViews& views, TimerSource& timers, ClickSettings clicks)
    : views_(views), timers_(timers), clicks_(clicks) {}

PointerInput::~PointerInput() {
  *alive_ = false;
  if (press_) drop_timers(*press_);
}

void PointerInput::record_button_state(const InputEvent& e) {
  if (e.type != EventType::ButtonPress && e.type != EventType::ButtonRelease) return;
  auto code = button_code(e.button);
  if (!code) return;
  uint32_t bit = e.button == 1 ? kButton1Mask : e.button == 2 ? kButton2Mask : e.button == 3 ? kButton3Mask : 0;
  uint32_t state = e.state & kModifierMaskFilter;
  if (e.type == EventType::ButtonPress) {
    modifiers_ = state | bit;
    button_ = *code;
  } else {
    modifiers_ = state & ~bit;
    if (button_ == *code) button_ = kNoButton;
  }
}

bool PointerInput::handle(const InputEvent& e) {
  switch (e.type) {
    case EventType::Motion:
    case EventType::ButtonPress:
    case EventType::ButtonRelease:
      last_ = std::pair{e.x, e.y};
      break;
    default:
      break;
  }
  if (!e.emulated) record_button_state(e);
  switch (e.type) {
    case EventType::Motion:
      if (e.emulated) return false;
      modifiers_ = e.state & kModifierMaskFilter;
      move_pointer(e);
      if (!e.from_touch_device) emit_mouse_move(e.state, e.x, e.y);
      return false;
    case EventType::ButtonPress:
      if (e.emulated) return false;
      if (e.button == 1) begin_press(e);
      else if (e.button == 3) return emit_context_menu(e.state, e.x, e.y);
      return false;
    case EventType::ButtonRelease:
      if (e.emulated || e.button != 1 || !press_) return false;
      {
        PressRecord r = std::move(*press_);
        press_.reset();
        r.x = e.x;
        r.y = e.y;
        r.last_time = e.time;
        r.samples.add(e.time, e.x, e.y);
        end_press(std::move(r), false);
      }
      return false;
    case EventType::KeyPress:
    case EventType::KeyRelease: {
      uint32_t bit = modifier_key_mask(e.keyval);
      if (!bit) return false;
      uint32_t state = e.state & kModifierMaskFilter;
      uint32_t next = e.type == EventType::KeyPress ? (state | bit) : (state & ~bit);
      modifiers_ = next;
      if (!(next & kButtonMasks) && last_ && button_ == kNoButton) emit_mouse_move(next, last_->first, last_->second);
      return false;
    }
    case EventType::GrabBroken:
      if (press_) {
        PressRecord r = std::move(*press_);
        press_.reset();
        end_press(std::move(r), true);
      }
      button_ = kNoButton;
      if (modifiers_) *modifiers_ &= ~kButtonMasks;
      return false;
    case EventType::Scroll:
      return false;
  }
  return false;
}

void PointerInput::begin_press(const InputEvent& e) {
  if (press_) {
    PressRecord old = std::move(*press_);
    press_.reset();
    end_press(std::move(old), true);
  }
  // A gesture that starts with no pointer down lifts a responder block.
  responder_block_ = false;
  bool native = false;
  std::vector<ViewInfo> chain = views_.chain_at(e.x, e.y, &native);
  if (chain.empty()) return;
  const bool in_selectable_text = views_.selection_press_begin(e.x, e.y, native);
  PressRecord r;
  bool scroll_on_chain = false;
  for (const ViewInfo& v : chain) {
    if (v.pressed_style) r.pressed_style_views.push_back(v.node);
    if (v.scroll_container) scroll_on_chain = true;
  }
  if (native) {
    r.press_state = 2;
  } else {
    uint32_t count = 1;
    if (click_ && e.time - click_->time >= 0 && e.time - click_->time <= clicks_.time_ms &&
        std::fabs(e.x - click_->x) <= clicks_.distance && std::fabs(e.y - click_->y) <= clicks_.distance) {
      count = click_->count % 3 + 1;
    }
    click_ = Click{e.time, e.x, e.y, count};
    r.click_count = count;
    for (size_t i = 0; i < chain.size(); ++i) {
      const ViewInfo& v = chain[i];
      if (!v.pressable()) continue;
      bool admitted = i == 0 ? v.press != ViewInfo::PressSetting::Refuse : v.press == ViewInfo::PressSetting::Allow;
      if (admitted) {
        r.target = v;
        break;
      }
    }
    if (!r.target) r.press_state = 2;
    if (in_selectable_text) views_.selection_press_start(e, r.target ? std::optional(r.target->node) : std::nullopt);
  }
  r.press_id = ++press_counter_;
  r.modifiers = modifier_flags(e.state);
  r.start_x = r.x = e.x;
  r.start_y = r.y = e.y;
  r.last_time = e.time;
  r.samples.add(e.time, e.x, e.y);
  for (uint32_t node : r.pressed_style_views) views_.set_interaction(node, kInteractionPressed, true);
  if (r.target) {
    uint64_t id = r.press_id;
    std::weak_ptr<bool> alive = alive_;
    if (scroll_on_chain) {
      r.press_in_timer = timers_.add(kPressInDelayMs, [this, alive, id] {
        if (alive.expired() || !*alive.lock() || !press_ || press_->press_id != id) return;
        press_->press_in_timer.reset();
        if (press_->press_state != 2 && !press_->pressed_in) press_in(*press_);
      });
    } else {
      press_in(r);
    }
    if (r.target->mask.has(ViewEventKind::LongPress)) {
      float delay = std::max(r.target->long_press_delay.value_or(kDefaultLongPressMs), 0.0f);
      r.long_press_timer = timers_.add(static_cast<uint32_t>(delay), [this, alive, id] {
        if (alive.expired() || !*alive.lock() || !press_ || press_->press_id != id) return;
        PressRecord& rec = *press_;
        rec.long_press_timer.reset();
        if (rec.press_state == 2) return;
        if (!rec.pressed_in) press_in(rec);
        rec.press_state = 1;
        emit_press(rec, ViewEventKind::LongPress);
      });
    }
  }
  press_ = std::move(r);
}

void PointerInput::press_in(PressRecord& r) {
  r.pressed_in = true;
  if (r.target && r.target->mask.has(ViewEventKind::PressIn)) emit_press(r, ViewEventKind::PressIn);
}

void PointerInput::emit_press(const PressRecord& r, ViewEventKind kind) {
  auto [vx, vy] = view_point(views_, r.target->node, r.x, r.y);
  views_.emit(r.target->node, kind, {vx, vy, r.x, r.y}, r.modifiers, r.click_count);
}

void PointerInput::drop_timers(PressRecord& r) {
  if (r.press_in_timer) timers_.remove(*r.press_in_timer);
  if (r.long_press_timer) timers_.remove(*r.long_press_timer);
  r.press_in_timer.reset();
  r.long_press_timer.reset();
}

void PointerInput::release_pressed_views(PressRecord& r) {
  for (uint32_t node : r.pressed_style_views) views_.set_interaction(node, kInteractionPressed, false);
}

void PointerInput::cancel_press(PressRecord& r) {
  if (r.press_state != 2) {
    r.press_state = 2;
    if (r.pressed_in && r.target && r.target->mask.has(ViewEventKind::PressOut)) emit_press(r, ViewEventKind::PressOut);
  }
  drop_timers(r);
  release_pressed_views(r);
}

void PointerInput::move_pointer(const InputEvent& e) {
  // Move listeners count too: a view with only onMouseMove must get into the
  // hover set to receive its moves.
  if (!hover_trackers_.empty() || !move_listeners_.empty() || !hover_.empty()) {
    bool native = false;
    std::vector<ViewInfo> next;
    for (ViewInfo& v : views_.chain_at(e.x, e.y, &native)) {
      if (listens_hover(v)) next.push_back(std::move(v));
    }
    update_hover(std::move(next), e.x, e.y);
  }
  if (!press_) return;
  PressRecord& r = *press_;
  if (r.x == e.x && r.y == e.y) return;
  r.x = e.x;
  r.y = e.y;
  r.last_time = e.time;
  r.samples.add(e.time, e.x, e.y);
  r.has_moved = true;
  if (views_.selection_pointer_moved(e.x, e.y)) cancel_press(r);
  float d = std::hypot(e.x - r.start_x, e.y - r.start_y);
  (void)kSlop;  // pans and scroll drags start beyond the slop; a mouse drag never scrolls
  if (d > kCancelDistance) cancel_press(r);
}

void PointerInput::end_press(PressRecord r, bool cancelled) {
  drop_timers(r);
  release_pressed_views(r);
  views_.selection_press_ended();
  if (r.press_state == 2) return;
  bool long_pressed = r.press_state == 1;
  r.press_state = 2;
  const ViewInfo* t = r.target ? &*r.target : nullptr;
  if (!t) return;
  if (cancelled) {
    if (r.pressed_in && t->mask.has(ViewEventKind::PressOut)) emit_press(r, ViewEventKind::PressOut);
    return;
  }
  if (!r.pressed_in) press_in(r);
  auto [vx, vy] = view_point(views_, t->node, r.x, r.y);
  bool inside = vx >= -kReleaseMargin - t->slop_left && vy >= -kReleaseMargin - t->slop_top &&
                vx <= t->width + t->slop_right + kReleaseMargin && vy <= t->height + t->slop_bottom + kReleaseMargin;
  if (t->mask.has(ViewEventKind::PressOut)) emit_press(r, ViewEventKind::PressOut);
  if (inside && !long_pressed && t->mask.has(ViewEventKind::Press)) emit_press(r, ViewEventKind::Press);
}

void PointerInput::emit_mouse(const ViewInfo& v, ViewEventKind kind, uint32_t state, float x, float y) {
  if (!v.mask.has(kind)) return;
  auto [vx, vy] = view_point(views_, v.node, x, y);
  views_.emit(v.node, kind, {vx, vy, x, y}, modifier_flags(state), payload_button(state, button_));
}

void PointerInput::emit_mouse_move(uint32_t state, float x, float y) {
  if (move_listeners_.empty()) return;
  std::vector<ViewInfo> snapshot = hover_;
  for (const ViewInfo& v : snapshot) emit_mouse(v, ViewEventKind::MouseMove, state, x, y);
}

void PointerInput::update_hover(std::vector<ViewInfo> next, float x, float y) {
  uint32_t state = modifiers_.value_or(0);
  std::vector<ViewInfo> old = std::exchange(hover_, next);
  for (const ViewInfo& v : old) {
    if (contains(next, v.node)) continue;
    if (v.hovered_style) views_.set_interaction(v.node, kInteractionHovered, false);
    emit_mouse(v, ViewEventKind::MouseLeave, state, x, y);
  }
  for (auto it = next.rbegin(); it != next.rend(); ++it) {
    if (contains(old, it->node)) continue;
    if (it->hovered_style) views_.set_interaction(it->node, kInteractionHovered, true);
    emit_mouse(*it, ViewEventKind::MouseEnter, state, x, y);
  }
}

void PointerInput::pointer_left() {
  auto [x, y] = last_.value_or(std::pair{0.0f, 0.0f});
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
    if (v.text_field) return false;
  }
  return false;
}

void PointerInput::set_responder(bool block) {
  responder_block_ = block;
  if (press_ && press_->has_moved) cancel_press(*press_);
}

void PointerInput::reset() {
  if (press_) drop_timers(*press_);
  press_.reset();
  click_.reset();
  hover_.clear();
  hover_trackers_.clear();
  move_listeners_.clear();
  responder_block_ = false;
  modifiers_.reset();
  button_ = kNoButton;
}

}  // namespace vyx::host::input
