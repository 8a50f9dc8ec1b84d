/*
 * Turns changes of frame, presence, style and text into tracks on a view's animation record and
 * plays them from the frame clock. The animate functions fill their part of the record while
 * holding the view's state, release it and call start_tick. The tick callback takes the record
 * out, lets the evaluator step it, puts it back unless it is idle, and queues layout and drawing.
 * A finished exit ends there with the view being unparented.
 */
#include "host/animation/layout_animation.hpp"

#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/view/view_registry.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

// Kept per thread: an installed evaluator affects only the thread that installed it, while the
// framework's own is one shared object.
vyx::AnimationEvaluator*& installed_evaluator() {
  thread_local vyx::AnimationEvaluator* evaluator = nullptr;
  return evaluator;
}

// Looks at the direct parent only, so a walk built on it stops at the first widget that is not a
// view.
VyxView* parent_view_of(VyxView* view) {
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
  return parent && VYX_IS_VIEW(parent) ? VYX_VIEW(parent) : nullptr;
}

// A view going away is not a target; coming back it follows its props again.
void set_targetable(VyxView* view, bool targetable) {
  // True is only a request: props that refuse pointer events still win.
  if (targetable) targetable = view_state(view)->props->pointer_events != PointerEvents::None;
  gtk_widget_set_can_target(GTK_WIDGET(view), targetable);
}

// Tracks of different kinds share one record, so an existing one is kept. Use the reference only
// while the state is held.
AnimationRecord& record_of(ViewState& s) {
  if (!s.animation) s.animation.emplace();
  return *s.animation;
}

void start_tick(VyxView* view) {
  {
    auto s = view_state_mut(view);
    // One callback serves the whole record; a running one picks up new tracks at its next step.
    if (!s->animation || s->animation->ticking()) return;
    if (s->animation->idle()) {
      s->animation.reset();
      return;
    }
  }
  const guint id = gtk_widget_add_tick_callback(GTK_WIDGET(view), on_layout_animation_tick, nullptr, nullptr);
  // drop_animation needs this id to remove the callback.
  view_state_mut(view)->animation->tick = id;
}

bool reduce_motion(const Surface& surface) { return surface.display.reduce_motion; }

// Whether an ancestor view is going away too: its exit carries this view.
bool ancestor_exiting(VyxView* view) {
  for (VyxView* v = parent_view_of(view); v; v = parent_view_of(v)) {
    auto s = view_state(v);
    if (s->animation && s->animation->exiting) return true;
  }
  return false;
}

}  // namespace

vyx::AnimationEvaluator& animation_evaluator() {
  static vyx::AnimationEvaluator framework;
  vyx::AnimationEvaluator* installed = installed_evaluator();
  return installed ? *installed : framework;
}

void set_animation_evaluator(vyx::AnimationEvaluator* evaluator) { installed_evaluator() = evaluator; }

bool excluded_from_layout_animation(VyxView* view) {
  const auto kind = static_cast<uint8_t>(view_kind(view));
  // Tests a range of enumerators, so the order of ViewKind matters: a kind placed between these
  // two is excluded as well.
  if (kind >= static_cast<uint8_t>(ViewKind::NavigationContainer) &&
      kind <= static_cast<uint8_t>(ViewKind::InputAccessory)) {
    return true;
  }
  VyxView* parent = parent_view_of(view);
  return parent && view_kind(parent) == ViewKind::NavigationContainer;
}

std::optional<Rect> animation_end_frame(VyxView* view) {
  auto s = view_state(view);
  // While the track runs, the state's frame is not the target, so the target has to be read from
  // here.
  if (s->animation && s->animation->frame.timing.running()) return s->animation->frame.to;
  return std::nullopt;
}

void animate_frame_change(const Surface& surface, VyxView* view, const Rect& previous,
                          const PendingLayoutAnimation& pending) {
  // A default `previous` means the view was never laid out; it takes its place at once instead of
  // travelling from the origin.
  const bool animate = pending && pending->update && previous != Rect{} && !reduce_motion(surface) &&
                       !excluded_from_layout_animation(view);
  {
    auto s = view_state_mut(view);
    if (!animate) {
      // The state already holds the new frame; a track left running would pull the view towards
      // its old target.
      if (s->animation) s->animation->frame.timing = {};
      return;
    }
    FrameTrack& track = record_of(*s).frame;
    // Swaps the two frames: for a move from 0 to 100, the track ends at 100 and the state goes
    // back to 0, so the view does not jump before the first step.
    track.to = std::exchange(s->frame, previous);
    track.from = previous;
    track.timing = running_timing(*pending->update);
  }
  start_tick(view);
}

void animate_appear(const Surface& surface, VyxView* view, const PendingLayoutAnimation& pending) {
  bool returning = false;
  {
    auto s = view_state_mut(view);
    if (s->animation && s->animation->exiting) {
      AnimationRecord& r = *s->animation;
      // Cancels the exit and puts the presence values back at rest, so the view is whole again at
      // once.
      r.exiting = false;
      r.presence.timing = {};
      r.opacity = 1;
      r.rotation = 0;
      r.scale = 1;
      r.offset_factor = 0;
      returning = true;
    }
  }
  if (returning) {
    set_targetable(view, true);
    // Other tracks may still need the callback; if nothing is left, start_tick drops the record.
    start_tick(view);
    relayout_view(view);
  }
  if (!pending || !pending->create || reduce_motion(surface) || excluded_from_layout_animation(view)) return;
  const LayoutTransitionSpec& spec = *pending->create;
  {
    auto s = view_state_mut(view);
    // Only a view that was never laid out appears; one that was keeps its place.
    if (s->frame != Rect{}) return;
    AnimationRecord& r = record_of(*s);
    r.opacity = 0;
    r.rotation = 0;
    // Only the Scale property starts small; the others fade at full size.
    r.scale = spec.property == LayoutProperty::Scale ? kPresenceMinScale : 1;
    r.offset_factor = 0;
    r.presence.timing = running_timing(spec);
    r.presence.from = 0;
    r.presence.to = 1;
    r.presence.property = spec.property;
  }
  start_tick(view);
  relayout_view(view);
}

bool animate_exit(const Surface& surface, VyxView* view, const PendingLayoutAnimation& pending) {
  // False leaves the removal to the caller. A view without a parent has nothing to be taken out
  // of.
  if (!pending || !pending->remove || !gtk_widget_get_parent(GTK_WIDGET(view)) || reduce_motion(surface) ||
      excluded_from_layout_animation(view)) {
    return false;
  }
  {
    auto s = view_state_mut(view);
    // A second removal lets the running exit go on instead of restarting it.
    if (s->animation && s->animation->exiting) return true;
    animation_evaluator().begin_exit(record_of(*s), *pending->remove);
  }
  set_targetable(view, false);
  start_tick(view);
  return true;
}

void animate_style_change(const Surface& surface, VyxView* view, const ViewStyle& previous) {
  vyx::AnimationEvaluator& evaluator = animation_evaluator();
  {
    auto s = view_state_mut(view);
    std::optional<ValueTrack> transition = evaluator.style_transition(previous, *s->style, reduce_motion(surface));
    if (!transition) {
      // Without a transition for this change, an earlier one must not keep overriding the new
      // style.
      if (s->animation) evaluator.clear_style_transition(*s->animation);
      return;
    }
    evaluator.put_style_transition(record_of(*s), *transition);
  }
  start_tick(view);
}

void animate_text_change(const Surface& surface, VyxView* view, const std::shared_ptr<const TextContent>& previous,
                         const std::shared_ptr<const TextContent>& next) {
  if (!previous || !next) return;
  vyx::AnimationEvaluator& evaluator = animation_evaluator();
  {
    auto s = view_state_mut(view);
    std::optional<TextTransition> transition =
        evaluator.text_transition(*previous, *next, *s->style, reduce_motion(surface));
    if (!transition) return;
    // A transition that only adjusts a running one needs a record to adjust.
    if (transition->kind >= 2 && !s->animation) return;
    evaluator.put_text_transition(record_of(*s), *transition);
  }
  start_tick(view);
}

void drop_animation(VyxView* view) {
  unsigned tick = 0;
  {
    auto s = view_state_mut(view);
    if (!s->animation) return;
    // Read before the reset destroys the record that holds it.
    tick = s->animation->tick;
    s->animation.reset();
  }
  // A later animation of the view installs its own callback.
  if (tick != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(view), tick);
}

gboolean on_layout_animation_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
  VyxView* view = VYX_VIEW(widget);
  bool cancel_exit = false;
  {
    auto s = view_state(view);
    if (!s->animation) return G_SOURCE_REMOVE;
    const AnimationRecord& r = *s->animation;
    // Only an exit that has not taken its first step can be cancelled. An ancestor's exit may
    // begin after this view's own, so the check waits until the first tick.
    cancel_exit = r.exiting && r.presence.timing.running() && !r.presence.timing.started();
  }
  cancel_exit = cancel_exit && ancestor_exiting(view);

  // The frame clock counts microseconds: 16667 becomes 16.667 ms.
  const double now_ms = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1000.0;
  StepFlags flags;
  bool keep;
  {
    auto s = view_state_mut(view);
    // The record is moved out so it can be stepped alongside the state's frame; one that ends up
    // idle is simply not put back.
    BoxedOptional<AnimationRecord> record = std::exchange(s->animation, std::nullopt);
    if (!record) return G_SOURCE_REMOVE;
    if (cancel_exit) {
      // The view stays inside its ancestor and leaves with it, instead of fading twice.
      record->presence.timing = {};
      record->exiting = false;
    }
    flags = animation_evaluator().step(*record, s->frame, *s->style, now_ms);
    keep = !flags.exit_finished && !flags.all_done;
    if (!record->idle()) {
      // A record that outlives its callback gets a new one when it next animates.
      if (!keep) record->tick = 0;
      s->animation = std::move(record);
    }
  }
  if (cancel_exit) set_targetable(view, true);

  if (flags.exit_finished) {
    set_targetable(view, true);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
      // The parent may hold the last reference, so the view is kept alive until this block ends.
      ViewPtr hold = ref_view(view);
      gtk_widget_unparent(widget);
      gtk_widget_queue_allocate(parent);
      gtk_widget_queue_draw(parent);
    }
    return G_SOURCE_REMOVE;
  }
  if (flags.size_changed) gtk_widget_queue_allocate(widget);
  // The parent places this widget, so a changed frame shows only after the parent allocates again.
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_widget_queue_allocate(parent);
  gtk_widget_queue_draw(widget);
  view_hooks(view).invalidate_backdrops(view);
  return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace vyx::host
