// Pans, scroll drags, thumb drags and the two-finger gestures of the
// pointer state machine: a pointer that moves past the slop may stop being a
// press and become a gesture the host runs itself.

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/input/input_core.hpp"

namespace vyx::host::input {

namespace {

// Quiet time after the last zoom step before the zoom ends.
constexpr uint32_t kZoomEndMs = 300;

Value number(double v) { return Value(v); }

// onPanStart and onPanEnd: the bound translation read back, the travel from
// the press point and the pointer's velocity.
Value pan_payload(InputViews& views, const PressRecord& r, const ViewInfo& view, float dx, float dy) {
  // An axis without a translation is sent as an empty Value rather than as 0.
  auto [tx, ty] = views.translation(view.binding);
  auto [vx, vy] = r.samples.velocity();
  return Value(ValueObject{{"translationX", tx ? number(*tx) : Value()},
                           {"translationY", ty ? number(*ty) : Value()},
                           {"dx", number(dx)},
                           {"dy", number(dy)},
                           {"velocityX", number(vx)},
                           {"velocityY", number(vy)}});
}

// The name becomes the key of the value, \"scale\" or \"rotation\" here; the velocity is sent as
// 0.
Value gesture_values(const char* name, float value) {
  return Value(ValueObject{{name, number(value)}, {"velocity", number(0)}});
}

}  // namespace

// Maps a raw scroll offset to the one shown. Past a limit the excess is damped, and the pull grows
// towards the viewport size without reaching it. With raw -100, limits 0 and 500 and viewport 400,
// the pull is (1 - 1 / 1.1375) * 400, about 48.4, so the result is about -48.4.
float rubber_band_offset(float raw, float min, float max, float viewport, bool bounces) {
  if (raw >= min && raw <= max) return raw;
  if (!bounces) return std::clamp(raw, min, max);
  // At least 1, so an empty viewport cannot cause a division by zero.
  const float d = std::max(viewport, 1.0f);
  const bool below = raw < min;
  const float excess = below ? min - raw : raw - max;
  const float pull = (1 - 1 / (excess * 0.55f / d + 1)) * d;
  return below ? min - pull : max + pull;
}

// The thumb is grabbed within 12 units of the far edge, with 4 units of slack at either end. A
// vertical thumb with start 50 and length 40 in a view 300 wide is hit for x from 288 to 300 and y
// from 46 to 94.
bool thumb_hit(float start, float length, bool horizontal, float width, float height, float x, float y) {
  const float across = horizontal ? y : x;
  const float far_edge = horizontal ? height : width;
  const float along = horizontal ? x : y;
  return across >= far_edge - 12 && across <= far_edge && along >= start - 4 && along <= start + length + 4;
}

// Appends what this view could turn the press into. The number pairs are read by
// try_native_gesture: 1,0 fits horizontal travel, 0,1 vertical, 1,1 both, and a leading 2 marks a
// scroll container whose second number is 1 if it scrolls horizontally. Bound translations decide
// the axes; the pan events count only when neither axis is bound. The pan goes in before the
// scroll, so it wins where both fit.
void PointerInput::collect_candidates(PressRecord& r, const ViewInfo& v, bool touch) {
  const PointerBinding& b = v.binding;
  if (b.translate_x) {
    r.pan_candidates.push_back({v, 1, static_cast<uint8_t>(b.translate_y ? 1 : 0)});
  } else if (b.translate_y) {
    r.pan_candidates.push_back({v, 0, 1});
  } else if (v.mask.has(ViewEventKind::PanStart) || v.mask.has(ViewEventKind::PanEnd)) {
    r.pan_candidates.push_back({v, 1, 1});
  }
  // A mouse drag never scrolls content.
  if (touch && v.scroll_container) r.pan_candidates.push_back({v, 2, static_cast<uint8_t>(v.scroll_horizontal)});
}

// Starts the first of the leading count candidates that fits the dominant axis of travel. Travel
// of 10 by 4 is horizontal, so 0,1 is skipped and 1,0 taken; equal travel counts as vertical. If
// nothing fits, the press stays as it was.
void PointerInput::try_native_gesture(PressRecord& r, size_t count) {
  const float dx = r.x - r.start_x;
  const float dy = r.y - r.start_y;
  const bool horizontal = std::fabs(dy) < std::fabs(dx);
  count = std::min(count, r.pan_candidates.size());
  for (size_t i = 0; i < count; ++i) {
    const PanCandidate& c = r.pan_candidates[i];
    const bool fits = horizontal ? (c.a == 1 || (c.a == 2 && c.b == 1)) : (c.a == 2 ? c.b == 0 : c.b == 1);
    if (!fits) continue;
    PanCandidate chosen = c;
    r.pan_activation.reset();
    if (chosen.a == 2) {
      // The container claims the touch: the framework hears it cancelled.
      if (r.sends_touch) {
        emit_touch(3, r, std::nullopt);
        r.sends_touch = false;
      }
      views_.scroll_drag_begin(chosen.view.node);
      r.mode = PressMode::ScrollDrag;
      // A scroll drag is measured from here rather than from the press point, so the content does
      // not jump by the distance already travelled.
      r.mode_start_x = r.x;
      r.mode_start_y = r.y;
    } else {
      views_.pan_start(chosen.view.node, chosen.view.binding);
      r.mode = PressMode::Pan;
      if (chosen.view.mask.has(ViewEventKind::PanStart)) {
        // The start event reports zero travel, while later updates measure from the press point.
        views_.emit_value(chosen.view.node, ViewEventKind::PanStart, pan_payload(views_, r, chosen.view, 0, 0));
      }
    }
    r.gesture = chosen;
    return;
  }
}

void PointerInput::update_gesture(PressRecord& r) {
  if (!r.gesture) return;
  const uint32_t node = r.gesture->view.node;
  switch (r.mode) {
    case PressMode::Pan:
      // Passes the whole travel since the press, not the step since the last update.
      views_.pan_update(node, r.gesture->view.binding, r.x - r.start_x, r.y - r.start_y);
      break;
    case PressMode::ScrollDrag:
      views_.scroll_drag_update(node, r.x - r.mode_start_x, r.y - r.mode_start_y);
      break;
    case PressMode::ThumbDrag:
      views_.thumb_drag_update(node, r.x - r.mode_start_x, r.y - r.mode_start_y);
      break;
    default: break;
  }
}

void PointerInput::end_pan(PressRecord& r, bool relayout) {
  if (!r.gesture) return;
  const ViewInfo& view = r.gesture->view;
  const float dx = r.x - r.start_x;
  const float dy = r.y - r.start_y;
  // Applies the final position first, so the translation read back for PanEnd includes it.
  if (relayout) views_.pan_update(view.node, view.binding, dx, dy);
  if (view.mask.has(ViewEventKind::PanEnd)) {
    views_.emit_value(view.node, ViewEventKind::PanEnd, pan_payload(views_, r, view, dx, dy));
  }
}

// Finishes whatever the press had become. Only a scroll drag passes on the pointer's velocity; for
// a touch pair, either finger ends the gesture for both.
void PointerInput::end_gesture(PressRecord& r) {
  switch (r.mode) {
    case PressMode::Pan: end_pan(r, true); break;
    case PressMode::ScrollDrag: {
      auto [vx, vy] = r.samples.velocity();
      if (r.gesture) views_.scroll_drag_end(r.gesture->view.node, vx, vy);
      break;
    }
    case PressMode::ThumbDrag:
      if (r.gesture) views_.thumb_drag_end(r.gesture->view.node);
      break;
    case PressMode::TouchPair: end_touch_pair(); break;
    default: break;
  }
}

// Shared by touch pairs, touchpad pinches and zoom steps. The views are told first, then the start
// events go out with the neutral values, scale 1 and rotation 0.
void PointerInput::begin_pinch_rotation(const ViewInfo& view, bool pinch, bool rotate) {
  views_.pinch_begin(view.node, view.binding, pinch, rotate);
  if (pinch && view.mask.has(ViewEventKind::PinchStart)) {
    views_.emit_value(view.node, ViewEventKind::PinchStart, gesture_values("scale", 1));
  }
  if (rotate && view.mask.has(ViewEventKind::RotationStart)) {
    views_.emit_value(view.node, ViewEventKind::RotationStart, gesture_values("rotation", 0));
  }
}

void PointerInput::end_pinch_rotation(const ViewInfo& view, float scale, float rotation, bool pinch, bool rotate) {
  if (pinch && view.mask.has(ViewEventKind::PinchEnd)) {
    views_.emit_value(view.node, ViewEventKind::PinchEnd, gesture_values("scale", scale));
  }
  if (rotate && view.mask.has(ViewEventKind::RotationEnd)) {
    views_.emit_value(view.node, ViewEventKind::RotationEnd, gesture_values("rotation", rotation));
  }
}

namespace {

// Listening for the end event alone is enough, since the gesture must run for that event to come.
bool wants_pinch(const ViewInfo& v) {
  return v.binding.scale || v.mask.has(ViewEventKind::PinchStart) || v.mask.has(ViewEventKind::PinchEnd);
}
bool wants_rotation(const ViewInfo& v) {
  return v.binding.rotation || v.mask.has(ViewEventKind::RotationStart) || v.mask.has(ViewEventKind::RotationEnd);
}

}  // namespace

// Joins a new touch with the one already down into a two-finger gesture. The new press must not be
// in presses_ yet. On false it is left untouched; on true it has been moved into presses_, and the
// caller's record must not be used further.
bool PointerInput::begin_touch_pair(PressRecord& r) {
  size_t touches = 0;
  size_t other_index = 0;
  for (size_t i = 0; i < presses_.size(); ++i) {
    if (presses_[i].pointer.touch) {
      ++touches;
      other_index = i;
    }
  }
  // Exactly one other touch may be down, so a third finger never forms a pair.
  if (touches != 1) return false;
  PressRecord& other_slot = presses_[other_index];
  if (!r.pinch_view && !other_slot.pinch_view) return false;
  // The record is moved out and erased first; from here on other_slot no longer refers to it.
  PressRecord old = std::move(other_slot);
  presses_.erase(presses_.begin() + static_cast<std::ptrdiff_t>(other_index));
  const ViewInfo view = r.pinch_view ? *r.pinch_view : *old.pinch_view;

  cancel_press(old);
  cancel_press(r);
  // A gesture the first finger was already running is closed before the pair begins. A pan gets
  // its last update and PanEnd, a scroll drag ends with zero velocity.
  switch (old.mode) {
    case PressMode::Pan: end_pan(old, true); break;
    case PressMode::ScrollDrag:
      if (old.gesture) views_.scroll_drag_end(old.gesture->view.node, 0, 0);
      break;
    default: break;
  }
  old.mode = PressMode::TouchPair;
  r.mode = PressMode::TouchPair;

  TouchPair pair;
  pair.first = old.pointer;
  pair.second = r.pointer;
  pair.view = view;
  pair.pinch = wants_pinch(view);
  pair.rotate = wants_rotation(view);
  begin_pinch_rotation(view, pair.pinch, pair.rotate);
  // Kept at 1 or more because update_touch_pair divides by it.
  pair.distance = std::max(std::hypot(r.x - old.x, r.y - old.y), 1.0f);
  pair.angle = std::atan2(r.y - old.y, r.x - old.x);
  touch_pair_ = pair;
  presses_.push_back(std::move(old));
  presses_.push_back(std::move(r));
  return true;
}

// Scale and rotation are computed against the start of the pair, not step by step. Fingers that
// began 100 apart and are now 150 apart give scale 1.5, and an unchanged angle gives rotation 0.
void PointerInput::update_touch_pair() {
  if (!touch_pair_) return;
  const PressRecord* first = find(touch_pair_->first);
  const PressRecord* second = find(touch_pair_->second);
  if (!first || !second) return;
  TouchPair& p = *touch_pair_;
  p.scale = std::hypot(second->x - first->x, second->y - first->y) / p.distance;
  p.rotation = static_cast<float>((std::atan2(second->y - first->y, second->x - first->x) - p.angle) *
                                  kDegreesPerRadian);
  // The call gets a copy, so its arguments stay valid even if the pair is reset meanwhile.
  const TouchPair snapshot = p;
  views_.pinch_apply(snapshot.view.node, snapshot.view.binding, snapshot.scale, snapshot.rotation, snapshot.pinch,
                     snapshot.rotate);
}

void PointerInput::end_touch_pair() {
  if (!touch_pair_) return;
  // The pair is cleared before the end events go out, so a second call, as for the other finger,
  // finds nothing to end.
  TouchPair p = std::move(*touch_pair_);
  touch_pair_.reset();
  // The finger left on the pad produces no further press events.
  for (PressRecord& r : presses_) {
    if (r.pointer == p.first || r.pointer == p.second) r.mode = PressMode::Decided;
  }
  end_pinch_rotation(p.view, p.scale, p.rotation, p.pinch, p.rotate);
}

// Runs one touchpad pinch from Begin to End or Cancel and returns whether it was handled. If Begin
// finds no pinchable view, the updates and the end that follow are declined too.
bool PointerInput::handle_touchpad_pinch(const InputEvent& e) {
  switch (e.phase) {
    case GesturePhase::Begin: {
      bool native = false;
      std::vector<ViewInfo> chain = views_.chain_at(e.x, e.y, &native);
      auto target = std::find_if(chain.begin(), chain.end(), [](const ViewInfo& v) { return v.pinchable(); });
      if (target == chain.end()) return false;
      Pinch p;
      p.view = *target;
      p.pinch = wants_pinch(p.view);
      p.rotate = wants_rotation(p.view);
      begin_pinch_rotation(p.view, p.pinch, p.rotate);
      touchpad_pinch_ = p;
      return true;
    }
    case GesturePhase::Update: {
      if (!touchpad_pinch_) return false;
      // The scale arrives as a total and replaces the old one, while the angle arrives as steps in
      // radians and is summed in degrees.
      touchpad_pinch_->scale = e.scale;
      touchpad_pinch_->rotation += static_cast<float>(e.angle_delta * kDegreesPerRadian);
      const Pinch p = *touchpad_pinch_;
      views_.pinch_apply(p.view.node, p.view.binding, p.scale, p.rotation, p.pinch, p.rotate);
      return true;
    }
    case GesturePhase::End:
    // A cancelled pinch ends like a finished one, with the last scale and rotation.
    case GesturePhase::Cancel: {
      if (!touchpad_pinch_) return false;
      Pinch p = std::move(*touchpad_pinch_);
      touchpad_pinch_.reset();
      end_pinch_rotation(p.view, p.scale, p.rotation, p.pinch, p.rotate);
      return true;
    }
  }
  return false;
}

// Treats separate steps as one continuous zoom. The view is looked up only for the first step;
// later ones stay with it even if the pointer has moved elsewhere.
bool PointerInput::zoom_step(float x, float y, float dy) {
  const uint64_t id = ++press_counter_;
  if (!zoom_) {
    bool native = false;
    std::vector<ViewInfo> chain = views_.chain_at(x, y, &native);
    // A view that wants only rotation is passed over, as a zoom step never rotates.
    auto target = std::find_if(chain.begin(), chain.end(), [](const ViewInfo& v) { return wants_pinch(v); });
    if (target == chain.end()) return false;
    Pinch z;
    z.view = *target;
    z.pinch = true;
    begin_pinch_rotation(z.view, true, false);
    zoom_ = z;
  }
  // Each unit of dy is a factor of 1.1: -1 enlarges to 1.1, a second -1 to 1.21, and +1 undoes one
  // of them.
  zoom_->scale *= static_cast<float>(std::pow(1.1, -static_cast<double>(dy)));
  zoom_->id = id;
  const Pinch z = *zoom_;
  views_.pinch_apply(z.view.node, z.view.binding, z.scale, z.rotation, true, false);
  // Every step restarts the countdown.
  if (zoom_timer_) timers_.remove(*zoom_timer_);
  std::weak_ptr<bool> alive = alive_;
  // The zoom ends once its steps stop for a while.
  zoom_timer_ = timers_.add(kZoomEndMs, [this, alive, id] {
    // The timer can outlive this object, so the flag is checked before any member is touched.
    if (alive.expired() || !*alive.lock()) return;
    zoom_timer_.reset();
    // Only the timer of the latest step may end the zoom; an older id means another step has come
    // since.
    if (!zoom_ || zoom_->id != id) return;
    Pinch ended = std::move(*zoom_);
    zoom_.reset();
    end_pinch_rotation(ended.view, ended.scale, ended.rotation, true, false);
  });
  return true;
}

}  // namespace vyx::host::input
