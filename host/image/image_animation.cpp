/*
 * Plays a multi-frame image by keeping a deadline for the frame on show and a one-shot timer that
 * fires when it is due. The timer callback takes the view's state, moves the frame on through
 * advance_animation_frame, which also arms the next timer, and repaints after letting the state
 * go. Mapping the widget starts playback and unmapping stops it, while a generation number lets a
 * leftover timer recognise that it is stale.
 */
#include "host/image/image_animation.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "host/gtk/glib_box.hpp"
#include "host/image/image_view.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/weak_widget.hpp"

namespace vyx::host {

namespace {

MonotonicClock installed_clock = nullptr;

struct TimerData {
  WeakWidget widget;
  // Copied from the state when the timer is armed; a mismatch later means another timer has taken
  // over.
  uint64_t generation = 0;
};

int64_t frame_delay_us(const AnimationState& state) {
  // At least 1 ms, so the catch-up loop in advance_animation_frame makes progress even on a zero
  // delay.
  return int64_t(std::max<uint32_t>(state.frames->delays_ms[state.frame_index], 1)) * 1000;
}

bool finished(const AnimationState& state) {
  // In u32: a loop count of 0 never finishes.
  return state.iteration > uint32_t(state.frames->loop_count - 1u);
}

// One frame on; false when that ended the animation (it stays on its last frame).
bool step(AnimationState& state) {
  const std::size_t count = state.frames->textures.size();
  if (state.frame_index + 1 < count) {
    ++state.frame_index;
    return true;
  }
  // A loop count of 3 ends when iteration reaches 3, after the third pass.
  ++state.iteration;
  if (finished(state)) {
    state.frame_index = count - 1;
    state.deadline_set = false;
    return false;
  }
  state.frame_index = 0;
  return true;
}

gboolean on_frame_timer(gpointer data) {
  const auto* timer = &unbox<TimerData>(data);
  auto widget = timer->widget.get();
  if (!widget) return G_SOURCE_REMOVE;
  VyxView* view = VYX_VIEW(widget.get());
  if (view_state_busy(view)) return G_SOURCE_CONTINUE;  // tried again at the next interval
  bool changed = false;
  bool hidden = false;
  {
    auto s = view_state_mut(view);
    hidden = s->style->hidden;
    ImageState* image = s->image.get();
    if (!image || !image->animation || image->animation->timer_generation != timer->generation) {
      // timer_source is left alone here, since it may already name a newer timer.
      return G_SOURCE_REMOVE;
    }
    image->animation->timer_source = 0;  // this source is finishing
    changed = advance_animation_frame(*image->animation, widget.get());
  }
  // A hidden view keeps its place in the animation without drawing.
  if (changed && !hidden) repaint_image_view(view);
  return G_SOURCE_REMOVE;
}

void on_map(GtkWidget* widget, gpointer) {
  VyxView* view = VYX_VIEW(widget);
  if (view_state_busy(view)) return;
  auto s = view_state_mut(view);
  ImageState* image = s->image.get();
  if (!image || !image->animation || image->animation->timer_source != 0) return;
  if (gtk_widget_get_mapped(widget)) advance_animation_frame(*image->animation, widget);
}

void on_unmap(GtkWidget* widget, gpointer) {
  if (view_state_busy(VYX_VIEW(widget))) return;
  auto s = view_state_mut(VYX_VIEW(widget));
  ImageState* image = s->image.get();
  if (!image || !image->animation) return;
  stop_animation_timer(*image->animation);
  // After the next map the current frame gets its full delay again.
  image->animation->deadline_set = false;
}

}  // namespace

void set_animation_clock(MonotonicClock clock) { installed_clock = clock; }

int64_t animation_now() { return installed_clock ? installed_clock() : g_get_monotonic_time(); }

bool advance_animation_frame(AnimationState& state, GtkWidget* widget) {
  const int64_t now = animation_now();
  if (!state.frames || state.frames->textures.size() <= 1 || finished(state)) return false;
  bool changed = false;
  if (!state.deadline_set) {
    state.deadline = now + frame_delay_us(state);
    state.deadline_set = true;
  } else if (now >= state.deadline) {
    // With 100 ms frames, a deadline of 1000 ms and a clock at 1250 ms, the loop below sets
    // deadlines 1100, 1200 and 1300 and ends three frames on.
    const int64_t old_deadline = state.deadline;
    if (!step(state)) return false;
    // Late by more than the limit: timing restarts instead of skipping frames.
    state.deadline = now - old_deadline <= kCatchUpLimitUs ? old_deadline : now;
    while (true) {
      state.deadline += frame_delay_us(state);
      if (now < state.deadline) break;
      // Playback ended during the catch-up, so no new timer is armed.
      if (!step(state)) return true;
    }
    state.deadline_set = true;
    changed = true;
  }
  // Outdates an earlier timer that may still be pending.
  ++state.timer_generation;
  // Rounded up to whole milliseconds, 1500 us giving 2 ms, so the timer does not fire ahead of the
  // deadline.
  const int64_t wait_ms = std::max<int64_t>(0, (state.deadline - now + 999) / 1000);
  state.timer_source = timeout_boxed(G_PRIORITY_DEFAULT, guint(std::min<int64_t>(wait_ms, G_MAXUINT)), on_frame_timer,
                                     TimerData{WeakWidget(widget), state.timer_generation});
  return changed;
}

void stop_animation_timer(AnimationState& state) {
  if (state.timer_source != 0) g_source_remove(state.timer_source);
  state.timer_source = 0;
}

void connect_animation_map_handlers(VyxView* view) {
  g_signal_connect(view, "map", G_CALLBACK(on_map), nullptr);
  g_signal_connect(view, "unmap", G_CALLBACK(on_unmap), nullptr);
}

}  // namespace vyx::host
