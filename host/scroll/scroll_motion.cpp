/*
 * Moves a scroll container in response to input, commands and time, and sends the events that go
 * with it. The phase in ScrollState::motion decides what a frame does: input and release functions
 * set it, and the tick steps it, reports the offset and detaches once nothing needs another frame.
 * Offsets change through scroll_set_position, which brings the indicator, sticky children, layout
 * values and tick along. Because borrows end before calls that may change the state, code that
 * borrows again tests the scroll state again.
 */
#include "host/scroll/scroll_motion.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "host/engine_messages.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/scroll/scroll_targeting.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "vyx/protocol/scroll_model.hpp"

namespace vyx::host {

namespace {

constexpr uint32_t kRefresh = static_cast<uint32_t>(ViewEventKind::Refresh);
constexpr uint32_t kScrollEnd = static_cast<uint32_t>(ViewEventKind::ScrollEnd);
constexpr uint32_t kScrollDragStartEvent = static_cast<uint32_t>(ViewEventKind::ScrollDragStart);
constexpr uint32_t kScrollDragEndEvent = static_cast<uint32_t>(ViewEventKind::ScrollDragEnd);
constexpr uint32_t kMomentumStart = static_cast<uint32_t>(ViewEventKind::MomentumStart);
constexpr uint32_t kMomentumEnd = static_cast<uint32_t>(ViewEventKind::MomentumEnd);

constexpr double kBounceMs = 300;
constexpr double kWheelSettleMs = 150;
constexpr double kIndicatorHoldMs = 700;
constexpr double kIndicatorFadeMs = 300;
constexpr float kMinFlingVelocity = 0.05f;
constexpr float kStopVelocity = 0.01f;
constexpr float kWheelHint = 0.6f;

// The reference gives the setter and the reader the same object. It is per thread, so a clock set
// on one thread is not seen on another.
std::function<double()>& clock_override() {
  thread_local std::function<double()> clock;
  return clock;
}

// The axis values of a container, read under one borrow.
struct Axis {
  float p = 0;   // axis offset
  float m = 0;   // minimum offset
  float M = 0;   // maximum offset
  float U = 0;   // upper limit
  float L = 0;   // leading inset
  float V = 0;   // viewport length
};

// Dereferences the scroll state untested, so a caller must have checked it. Reading all values
// under the caller's borrow keeps them consistent with each other.
Axis read_axis(const ViewState& s) {
  const ScrollState& sc = *s.scroll;
  Axis a;
  a.p = axis_offset(sc);
  a.m = min_offset(sc);
  a.M = max_offset(sc, s.frame.width, s.frame.height);
  a.U = upper_limit(sc, s.frame.width, s.frame.height);
  a.L = leading_inset(sc);
  a.V = viewport_length(sc, s.frame.width, s.frame.height);
  return a;
}

// A delta or velocity along the axis: a horizontal container follows x when
// there is one (reversed when mirrored), else y, so that a plain vertical
// wheel moves it.
float along_axis(const ScrollState& s, float x, float y) {
  // With x = 10 a horizontal container moves by 10, or by -10 when mirrored; with x = 0 and y = 10
  // it moves by 10 either way, since y is not reversed.
  if (!s.horizontal) return y;
  if (x != 0) return s.mirrored ? -x : x;
  return y;
}

// Gives snapping a direction when there is no release velocity: an accumulated -12 gives -0.6,
// while 0.4 is under one pixel and gives 0, no direction.
float sign_hint(float accumulated) {
  return std::abs(accumulated) >= 1 ? std::copysign(kWheelHint, accumulated) : 0.0f;
}

// Binding-driven layout runs at once, except while a batch is being applied:
// the pump's own layout pass follows the batch.
void run_bound_layout(Surface& surface) {
  if (surface.applier.exclusively_borrowed() || surface.layout_tree.borrowed()) return;
  apply_layout_pass(surface);
}

void set_idle(VyxView* view) {
  auto s = view_state_mut(view);
  if (s->scroll) s->scroll->motion = scroll_phase::Idle{};
}

}  // namespace

double scroll_clock_ms() {
  if (auto& clock = clock_override()) return clock();
  // GLib counts microseconds, so 2,500,000 becomes 2500 ms.
  return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

void set_scroll_clock(std::function<double()> clock) { clock_override() = std::move(clock); }

void emit_scroll_event(Surface& surface, VyxView* view, uint32_t kind) {
  uint32_t node;
  {
    auto s = view_state(view);
    node = s->node_id;
  }
  // Comes before the mask test below, so the layout tree learns of the scroll end even when the
  // view does not listen to the event.
  if (kind == kScrollEnd && !surface.layout_tree.borrowed()) {
    bool started = surface.layout_tree.borrow_mut()->notify_scroll_end(node);
    if (started) schedule_surface_tick(surface.shared_from_this());
  }
  ContentOffset offset;
  {
    auto s = view_state(view);
    if (!s->event_mask.has(kind)) return;
    // Read after the layout tree was notified, so the event carries the offset as it stands now.
    if (s->scroll) offset = content_offset(*s->scroll, s->frame.width, s->frame.height);
  }
  emit_view_event(surface, node, kind,
                  Value(ValueObject{{"x", Value(double{offset.x})}, {"y", Value(double{offset.y})}}));
}

void scroll_set_position(Surface& surface, VyxView* view, float offset) {
  // A NaN or infinite offset would stick and be reported; it is refused.
  if (!std::isfinite(offset)) return;
  std::optional<float> pull;
  ContentOffset content;
  uint32_t node;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    ScrollState& sc = *s->scroll;
    float old = axis_offset(sc);
    // An unchanged offset ends here without attaching a tick. A caller that needs frames
    // regardless must call ensure_scroll_tick itself.
    if (offset == old) return;
    // Testing the old offset as well lets the pull value return to zero: a move from 0 to -40
    // gives a pull of 40, and one from -30 to 10 gives 0 instead of leaving 30 behind.
    if (!sc.horizontal && (offset < 0 || old < 0)) pull = std::max(-offset, 0.0f);
    set_axis_offset(sc, offset);
    // Any movement shows the indicator at full opacity and restarts its hold time; scroll_tick
    // fades it from there.
    if (sc.indicator_enabled) {
      sc.last_activity_ms = scroll_clock_ms();
      sc.indicator_opacity = 1.0f;
      sc.dark = surface.display.dark;
    }
    sc.offset_changed = true;
    content = content_offset(sc, s->frame.width, s->frame.height);
    node = s->node_id;
  }
  // The borrow above must have ended, because this call reads the view state again.
  scroll_offset_changed(surface, view, content);
  if (pull && !surface.layout_tree.borrowed()) {
    bool bound = surface.layout_tree.borrow_mut()->set_pull_value(node, *pull);
    if (bound) run_bound_layout(surface);
  }
  // An unmapped view cannot count on frames, so its offset is sent here instead of being left to
  // the tick.
  if (gtk_widget_get_mapped(GTK_WIDGET(view))) {
    ensure_scroll_tick(surface, view);
  } else {
    send_scroll_offset(surface, view);
  }
}

void scroll_offset_changed(Surface& surface, VyxView* view, ContentOffset offset) {
  gtk_widget_queue_allocate(GTK_WIDGET(view));
  gtk_widget_queue_draw(GTK_WIDGET(view));
  update_sticky_children(surface, view);
  // Allocation, drawing and sticky children follow the offset in either case; only the tree's
  // scroll value needs the tree to be free.
  if (surface.layout_tree.borrowed()) return;
  uint32_t node = view_state(view)->node_id;
  bool bound = surface.layout_tree.borrow_mut()->set_scroll_value(node, offset.x, offset.y);
  if (bound) run_bound_layout(surface);
}

// Drops whatever phase is running, drags and wheel sequences included; only momentum, or an
// animation that carries the flag, yields an event.
void scroll_interrupt(Surface& surface, VyxView* view) {
  bool momentum_end = false;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    ScrollMotion& motion = s->scroll->motion;
    if (std::holds_alternative<scroll_phase::Momentum>(motion)) {
      momentum_end = true;
    } else if (auto* anim = std::get_if<scroll_phase::Animating>(&motion)) {
      momentum_end = anim->emit_momentum_end;
    }
    // The assignment destroys the alternative that `anim` points to, so its flag has to be copied
    // out first.
    motion = scroll_phase::Idle{};
  }
  if (momentum_end) emit_scroll_event(surface, view, kMomentumEnd);
}

void scroll_animate_to(Surface& surface, VyxView* view, bool emit_momentum_end, bool emit_scroll_end, float target,
                       double duration_ms) {
  bool immediate;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    Axis a = read_axis(*s);
    target = clamp_offset(target, a.m, a.U);
    // A NaN duration counts as none, so it cannot keep a tick alive.
    immediate = !(duration_ms > 0) || std::abs(target - a.p) < 0.5f || !std::isfinite(duration_ms);
    // The old phase is dropped for an immediate move too, so that it cannot go on moving the
    // content afterwards.
    if (immediate) {
      s->scroll->motion = scroll_phase::Idle{};
    } else {
      s->scroll->motion = scroll_phase::Animating{.emit_momentum_end = emit_momentum_end,
                                                  .emit_scroll_end = emit_scroll_end,
                                                  .from = a.p,
                                                  .to = target,
                                                  .start_ms = scroll_clock_ms(),
                                                  .duration_ms = duration_ms};
    }
  }
  if (!immediate) {
    ensure_scroll_tick(surface, view);
    return;
  }
  // The position is set before the events go out, so they report the final offset. The momentum
  // end comes before the scroll end.
  scroll_set_position(surface, view, target);
  if (emit_momentum_end) emit_scroll_event(surface, view, kMomentumEnd);
  if (emit_scroll_end) emit_scroll_event(surface, view, kScrollEnd);
}

void scroll_wheel(Surface& surface, VyxView* view, float dx, float dy) {
  bool wheeling;
  {
    auto s = view_state(view);
    if (!s->scroll || !s->scroll->config.scroll_enabled) return;
    wheeling = s->scroll->phase() == ScrollPhase::Wheeling;
  }
  // A running wheel sequence goes on and keeps its accumulated distance. Any other phase is ended
  // first, together with the momentum end it may owe.
  if (!wheeling) scroll_interrupt(surface, view);
  float next;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    // The range is widened to include the present offset. With m = 0, U = 500 and p = -40, a step
    // of 10 leads to -30 and a step of -10 stays at -40.
    Axis a = read_axis(*s);
    float delta = along_axis(*s->scroll, dx, dy);
    // An offset already outside [m, U] (refresh header, shrunk content) is
    // not snapped back by a wheel step.
    next = clamp_offset(a.p + delta, std::min(a.m, a.p), std::max(a.U, a.p));
    scroll_phase::Wheeling w;
    // Continues from the running sequence, so the touchpad flag and the distance so far survive
    // the new step.
    if (auto* running = std::get_if<scroll_phase::Wheeling>(&s->scroll->motion)) w = *running;
    // Counts the whole step even when clamping shortens the move, so the direction is still known
    // at an edge.
    if (std::isfinite(delta)) w.accumulated += delta;
    w.last_event_ms = scroll_clock_ms();
    s->scroll->motion = w;
  }
  scroll_set_position(surface, view, next);
  // Needed although scroll_set_position may attach the tick: at an edge the offset does not
  // change, yet a wheel sequence needs frames to notice that it has settled.
  ensure_scroll_tick(surface, view);
}

void scroll_touchpad_begin(Surface& surface, VyxView* view) {
  {
    auto s = view_state(view);
    if (!s->scroll || !s->scroll->config.scroll_enabled) return;
  }
  scroll_interrupt(surface, view);
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    // The touchpad flag exempts the sequence from the settle timeout in step_phase;
    // scroll_wheel_end finishes it instead.
    s->scroll->motion = scroll_phase::Wheeling{.touchpad = true, .accumulated = 0, .last_event_ms = scroll_clock_ms()};
  }
  emit_scroll_event(surface, view, kScrollDragStartEvent);
}

void scroll_wheel_end(Surface& surface, VyxView* view, float vx, float vy) {
  float velocity;
  scroll_phase::Wheeling ended;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return;
    auto* w = std::get_if<scroll_phase::Wheeling>(&s->scroll->motion);
    // The tick may already have settled the sequence, or another phase replaced it; then there is
    // nothing left to release.
    if (!w) return;
    ended = *w;
    // From pixels per second to pixels per millisecond: 1200 becomes 1.2.
    velocity = along_axis(*s->scroll, vx, vy) / 1000.0f;
    s->scroll->motion = scroll_phase::Idle{};
  }
  if (ended.touchpad) emit_scroll_event(surface, view, kScrollDragEndEvent);
  // The accumulated direction counts only without a velocity; otherwise the velocity gives the
  // direction itself.
  float hint = velocity == 0 ? sign_hint(ended.accumulated) : 0.0f;
  scroll_release(surface, view, velocity, hint);
}

void scroll_drag_release(Surface& surface, VyxView* view, float vx, float vy) {
  float velocity;
  bool trigger = false;
  uint32_t node;
  {
    auto s = view_state_mut(view);
    if (!s->scroll || s->scroll->phase() != ScrollPhase::Dragging) return;
    ScrollState& sc = *s->scroll;
    // Dragging the content up scrolls down.
    velocity = sc.horizontal ? (sc.mirrored ? vx : -vx) : -vy;
    if (!sc.horizontal && !sc.refreshing && s->event_mask.has(kRefresh)) {
      // Pulled offsets are negative, and so is the threshold. With a header 60 high, a release at
      // -75 triggers a refresh and one at -40 does not.
      float threshold = sc.config.refresh_offset ? -refresh_header_height(sc) : -kRefreshPullThreshold;
      trigger = threshold >= sc.offset_y;
    }
    sc.motion = scroll_phase::Idle{};
    node = s->node_id;
  }
  emit_scroll_event(surface, view, kScrollDragEndEvent);
  if (trigger) {
    {
      auto s = view_state_mut(view);
      // Set before the event is sent. While it stays set, another release does not trigger a
      // second refresh.
      if (s->scroll) s->scroll->refreshing = true;
    }
    gtk_widget_queue_draw(GTK_WIDGET(view));
    // The subscription was tested above.
    emit_view_event(surface, node, kRefresh, Value());
  }
  scroll_release(surface, view, velocity / 1000.0f, 0);
}

// Tries the outcomes in a fixed order: bounce back when out of range, then snap, then fling, and
// otherwise end the scroll on the spot. Each path leads to a scroll end, at once or when its
// motion finishes.
void scroll_release(Surface& surface, VyxView* view, float velocity, float hint) {
  Axis a;
  std::optional<float> snap;
  {
    auto s = view_state(view);
    if (!s->scroll) return;
    const ScrollState& sc = *s->scroll;
    a = read_axis(*s);
    float k = deceleration_log(sc.config);
    // p - velocity / k is where a free fling would come to rest, the limit of the decay in
    // step_phase. With velocity 1 and k = -0.002 that is 500 pixels further on. The leading inset
    // is taken off for the snap computation and added back to its result.
    snap = resolve_snap(sc.config, a.p - a.L, a.p - velocity / k - a.L, hint != 0 ? hint : velocity, a.V,
                        a.V + a.M - a.L);
  }
  if (a.p < a.m - 0.5f || a.p > a.M + 0.5f) {
    // An offset past M but within U is its own target, so that scroll ends where it stands instead
    // of bouncing.
    scroll_animate_to(surface, view, false, true, clamp_offset(a.p, a.m, a.U), kBounceMs);
    return;
  }
  if (snap) {
    float target = a.L + *snap;
    float duration = snap_duration_ms(target - a.p, velocity);
    // Start and end of momentum are tied to the same condition, so a snap that takes no time sends
    // neither.
    if (duration > 0) emit_scroll_event(surface, view, kMomentumStart);
    scroll_animate_to(surface, view, duration > 0, true, target, duration);
    return;
  }
  // A fling needs room in its own direction; at the maximum, a positive velocity falls through to
  // the scroll end.
  if (std::abs(velocity) > kMinFlingVelocity && ((velocity > 0 && a.M > a.p) || (velocity < 0 && a.p > a.m))) {
    {
      auto s = view_state_mut(view);
      if (!s->scroll) return;
      s->scroll->motion = scroll_phase::Momentum{.velocity = velocity, .last_step_ms = scroll_clock_ms()};
    }
    emit_scroll_event(surface, view, kMomentumStart);
    ensure_scroll_tick(surface, view);
    return;
  }
  set_idle(view);
  emit_scroll_event(surface, view, kScrollEnd);
}

namespace {

// Steps the phase for one frame; the operations it calls take their own
// borrows.
void step_phase(Surface& surface, VyxView* view, double now) {
  Axis a;
  ScrollMotion motion;
  bool snapping;
  float rate_log;
  {
    auto s = view_state(view);
    a = read_axis(*s);
    // A copy, because the operations called below replace the phase in the view state while this
    // function still reads the old one.
    motion = s->scroll->motion;
    snapping = snaps(s->scroll->config);
    rate_log = deceleration_log(s->scroll->config);
  }
  auto finish = [&] {
    // The phase is Idle before either event goes out, so a new motion started in response is not
    // overwritten here.
    set_idle(view);
    emit_scroll_event(surface, view, kMomentumEnd);
    emit_scroll_event(surface, view, kScrollEnd);
  };
  // The variant index is used as the enum value, so the variant's alternatives and ScrollPhase
  // must keep the same order.
  switch (static_cast<ScrollPhase>(motion.index())) {
    case ScrollPhase::Idle:
      // Content shrank under the offset.
      if (a.p > a.U + 0.5f) scroll_set_position(surface, view, a.U);
      break;
    case ScrollPhase::Dragging:
    case ScrollPhase::ThumbDragging: break;
    case ScrollPhase::Wheeling: {
      const auto& w = std::get<scroll_phase::Wheeling>(motion);
      // A touchpad sequence ends with its own end event.
      if (w.touchpad || now - w.last_event_ms <= kWheelSettleMs) break;
      set_idle(view);
      if (snapping) {
        // A wheel has no release velocity, so the accumulated direction alone tells the snap which
        // way to go.
        scroll_release(surface, view, 0, sign_hint(w.accumulated));
      } else {
        emit_scroll_event(surface, view, kScrollEnd);
      }
      break;
    }
    case ScrollPhase::Momentum: {
      const auto& mo = std::get<scroll_phase::Momentum>(motion);
      // Closed form of an exponential decay, so frame rate does not matter.
      double dt = std::max(now - mo.last_step_ms, 0.0);
      // With rate_log = -0.002, velocity 1 and 16 ms elapsed, f is about 0.9685, the content
      // travels about 15.7 pixels and the velocity drops to 0.9685.
      float f = static_cast<float>(std::exp(static_cast<double>(rate_log) * dt));
      float travel = (f - 1) * mo.velocity / rate_log;
      float next = a.p + travel;
      float velocity = mo.velocity * f;
      // The negated comparison also holds for a NaN velocity, which therefore ends the fling.
      // Reaching either end of the range stops it too.
      bool done = !(std::abs(velocity) >= kStopVelocity) || next <= a.m || next >= a.M;
      scroll_set_position(surface, view, clamp_offset(next, a.m, a.U));
      if (done) {
        finish();
      } else {
        auto s = view_state_mut(view);
        if (s->scroll) s->scroll->motion = scroll_phase::Momentum{.velocity = velocity, .last_step_ms = now};
      }
      break;
    }
    case ScrollPhase::Animating: {
      const auto& anim = std::get<scroll_phase::Animating>(motion);
      double t = (now - anim.start_ms) / anim.duration_ms;
      // The last frame takes the target itself, so easing and rounding cannot leave the content
      // just short of it.
      float position = t >= 1 ? anim.to : anim.from + ease_out_cubic(static_cast<float>(t)) * (anim.to - anim.from);
      scroll_set_position(surface, view, position);
      // A NaN progress ends the animation instead of running forever.
      if (t >= 1 || std::isnan(t)) {
        set_idle(view);
        if (anim.emit_momentum_end) emit_scroll_event(surface, view, kMomentumEnd);
        if (anim.emit_scroll_end) emit_scroll_event(surface, view, kScrollEnd);
      }
      break;
    }
  }
}

}  // namespace

// Steps the motion, reports the offset, and only then decides about further frames, from a fresh
// look at the state because the step may have changed the phase.
bool scroll_tick(Surface& surface, VyxView* view, double now_ms) {
  if (!view_state(view)->scroll) return false;
  step_phase(surface, view, now_ms);
  send_scroll_offset(surface, view);

  bool keep = false;
  bool redraw = false;
  bool spinning = false;
  {
    auto s = view_state_mut(view);
    if (!s->scroll) return false;
    ScrollState& sc = *s->scroll;
    ScrollPhase phase = sc.phase();
    switch (phase) {
      case ScrollPhase::Idle:
      // A held or resting container needs no frames for motion. The tick may detach here, since
      // the next offset change on a mapped view attaches it again.
      case ScrollPhase::Dragging: keep = false; break;
      case ScrollPhase::ThumbDragging:
        // The thumb holds the indicator at full opacity.
        sc.last_activity_ms = now_ms;
        break;
      // A plain wheel needs frames to time out; a touchpad sequence waits for its end event
      // instead.
      case ScrollPhase::Wheeling: keep = !std::get<scroll_phase::Wheeling>(sc.motion).touchpad; break;
      case ScrollPhase::Momentum:
      case ScrollPhase::Animating: keep = true; break;
    }
    if (phase != ScrollPhase::ThumbDragging && sc.indicator_opacity > 0) {
      // Full opacity for 700 ms, then a linear fade over 300: after 850 ms idle the opacity is
      // 0.5, after 1000 ms it is 0.
      double idle = now_ms - sc.last_activity_ms;
      float opacity = idle < kIndicatorHoldMs
                          ? 1.0f
                          : static_cast<float>(std::max(1 - (idle - kIndicatorHoldMs) / kIndicatorFadeMs, 0.0));
      // A NaN clock reading hides the indicator rather than keeping the tick.
      if (std::isnan(opacity)) opacity = 0;
      if (opacity != sc.indicator_opacity) {
        sc.indicator_opacity = opacity;
        redraw = true;
      }
      keep = keep || opacity > 0;
    }
    if (!sc.horizontal && sc.refreshing && !sc.config.refresh_offset && sc.offset_y < 0) {
      constexpr double kTurn = 2 * std::numbers::pi;
      // One turn per second: at 250 ms past a full second the angle is a quarter turn.
      sc.spinner_angle = static_cast<float>(std::fmod(kTurn * now_ms / 1000.0, kTurn));
      spinning = true;
    } else if (!keep) {
      // Cleared just when the function answers false, so flag and callback agree. Left set, it
      // would keep ensure_scroll_tick from ever attaching a new tick.
      sc.tick_attached = false;
    }
  }
  if (redraw || spinning) gtk_widget_queue_draw(GTK_WIDGET(view));
  return spinning || keep;
}

namespace {

gboolean on_view_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto surface = boxed_surface(data);
  // The callback holds the surface weakly, so it may outlive it; it then removes itself.
  if (!surface) return G_SOURCE_REMOVE;
  double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1000.0;
  return scroll_tick(*surface, VYX_VIEW(widget), now) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

unsigned add_view_tick(VyxView* view, const std::shared_ptr<Surface>& surface) {
  return tick_boxed(GTK_WIDGET(view), on_view_tick, WeakSurface(surface));
}

void ensure_scroll_tick(Surface& surface, VyxView* view) {
  {
    auto s = view_state_mut(view);
    if (!s->scroll || s->scroll->tick_attached) return;
    // Marked before the callback is added, so further calls do not attach a second one.
    s->scroll->tick_attached = true;
  }
  add_view_tick(view, surface.shared_from_this());
}

}  // namespace vyx::host
