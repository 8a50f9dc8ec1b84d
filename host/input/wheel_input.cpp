/*
 * Routes wheel and touchpad deltas to scroll containers and tells each container when its sequence
 * is over. Wheel notches share a latch that keeps a burst on one container until a timer, a change
 * of target or an unmap ends it. Touchpad input keeps a separate sequence, started by a delta or a
 * resting hold, whose samples give the release velocity. Both clear their own state before calling
 * wheel_end, so a call back into this object finds the sequence already gone.
 */
#include "host/input/wheel_input.hpp"

#include <cmath>

namespace vyx::host::input {

namespace {
constexpr double kLatchMs = 200;
constexpr double kTouchpadQuietMs = 200;
}  // namespace

WheelInput::WheelInput(ScrollContainers& containers, TimerSource& timers) : containers_(containers), timers_(timers) {}

// The timer's callback captures this, so it must not outlive the object.
WheelInput::~WheelInput() {
  if (latch_timer_) timers_.remove(*latch_timer_);
}

std::optional<uint32_t> WheelInput::latched() const {
  return latch_ ? std::optional{latch_->node} : std::nullopt;
}
std::optional<uint32_t> WheelInput::touchpad_container() const {
  return touchpad_ ? std::optional{touchpad_->node} : std::nullopt;
}

void WheelInput::end_latch() {
  if (latch_timer_) timers_.remove(*latch_timer_);
  latch_timer_.reset();
  if (!latch_) return;
  uint32_t node = latch_->node;
  latch_.reset();
  containers_.wheel_end(node, 0, 0);
}

// Zoom gets the first chance with Control held, and if it declines the delta scrolls as usual.
// Shift turns a purely vertical delta sideways: (0, 3) becomes (3, 0).
bool WheelInput::wheel(float x, float y, float dx, float dy, uint32_t state, double time) {
  if ((state & kControlMask) && dy != 0 && zoom && zoom(x, y, dy)) return true;
  if ((state & kShiftMask) && dx == 0) {
    dx = dy;
    dy = 0;
  }
  if (dx == 0 && dy == 0) return false;
  bool horizontal = std::fabs(dx) > std::fabs(dy);
  std::optional<uint32_t> node;
  // Within 200 ms of the last notch on the same axis, the latched container keeps the burst even
  // if the pointer has moved over another one.
  if (latch_ && latch_->horizontal == horizontal && time - latch_->time < kLatchMs && containers_.mapped(latch_->node)) {
    node = latch_->node;
  } else {
    node = containers_.target_at(x, y, dx, dy);
    // Another container (or none) takes over: the burst on the old one ends.
    if (latch_ && (!node || *node != latch_->node)) end_latch();
    if (!node) return false;
  }
  latch_ = Latch{*node, horizontal, time};
  if (latch_timer_) timers_.remove(*latch_timer_);
  // Each notch restarts the timer. The id is cleared first so that end_latch does not remove a
  // timer that is already firing.
  latch_timer_ = timers_.add(static_cast<uint32_t>(kLatchMs), [this] {
    latch_timer_.reset();
    end_latch();
  });
  auto [w, h] = containers_.size(*node);
  containers_.wheel(*node, wheel_step(dx, w), wheel_step(dy, h));
  return true;
}

void WheelInput::end_touchpad(float vx, float vy) {
  if (!touchpad_) return;
  uint32_t node = touchpad_->node;
  touchpad_.reset();
  containers_.wheel_end(node, vx, vy);
}

void WheelInput::expire_touchpad(double time) {
  if (!touchpad_) return;
  // A held sequence does not expire from silence, since resting fingers send no deltas.
  if (!containers_.mapped(touchpad_->node) || (!touchpad_->held && time - touchpad_->last_time >= kTouchpadQuietMs)) {
    end_touchpad(0, 0);
  }
}

bool WheelInput::touchpad(float x, float y, float dx, float dy, double time) {
  expire_touchpad(time);
  // A zero delta scrolls nothing, but is reported as handled while a sequence is open.
  if (dx == 0 && dy == 0) return touchpad_.has_value();
  if (touchpad_ && touchpad_->held) {
    auto node = containers_.target_at(x, y, dx, dy);
    if (node && *node == touchpad_->node) {
      // The hold becomes a scroll on the same container without a second touchpad_begin. Samples
      // restart here so the resting time stays out of the velocity.
      touchpad_->held = false;
      touchpad_->total_x = touchpad_->total_y = 0;
      touchpad_->samples.clear();
      touchpad_->samples.add(time, 0, 0);
    } else {
      end_touchpad(0, 0);
    }
  }
  if (!touchpad_) {
    auto node = containers_.target_at(x, y, dx, dy);
    if (!node) return false;
    touchpad_ = Touchpad{*node};
    touchpad_->samples.add(time, 0, 0);
    containers_.touchpad_begin(*node);
    if (!touchpad_) return true;  // the begin ended it
  }
  Touchpad& t = *touchpad_;
  t.total_x += dx;
  t.total_y += dy;
  t.last_time = time;
  t.samples.add(time, t.total_x, t.total_y);
  containers_.wheel(t.node, dx, dy);
  return true;
}

bool WheelInput::touchpad_stop(double time) {
  if (!touchpad_) return false;
  // The unchanged total is sampled at the stop time, so a pause before lifting is part of the
  // velocity data.
  touchpad_->samples.add(time, touchpad_->total_x, touchpad_->total_y);
  auto [vx, vy] = touchpad_->samples.velocity();
  end_touchpad(vx, vy);
  return true;
}

// Begin takes the innermost container even if it cannot move, and is refused while a sequence is
// open. Another phase ends the sequence only while it is still held; once deltas have arrived,
// touchpad_stop or expiry closes it.
bool WheelInput::hold(HoldPhase phase, float x, float y, double time) {
  expire_touchpad(time);
  if (phase == HoldPhase::Begin) {
    if (touchpad_) return false;
    auto node = containers_.container_at(x, y);
    if (!node) return false;
    touchpad_ = Touchpad{*node};
    touchpad_->held = true;
    touchpad_->last_time = time;
    touchpad_->samples.add(time, 0, 0);
    containers_.touchpad_begin(*node);
    return true;
  }
  if (!touchpad_ || !touchpad_->held) return false;
  end_touchpad(0, 0);
  return true;
}

void WheelInput::container_unmapped(uint32_t node) {
  if (latch_ && latch_->node == node) end_latch();
  if (touchpad_ && touchpad_->node == node) end_touchpad(0, 0);
}

// Drops both sequences without sending wheel_end to their containers.
void WheelInput::reset() {
  if (latch_timer_) timers_.remove(*latch_timer_);
  latch_timer_.reset();
  latch_.reset();
  touchpad_.reset();
}

}  // namespace vyx::host::input
