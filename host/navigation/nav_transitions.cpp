/*
 * Turns a navigation change into motion: start_transition poses the widgets at progress 0, may
 * capture two scenes for a shader effect, and queues a slot in the NavState or finishes at once. A
 * tick callback then reads the frame clock, moves each queued slot forward and hands the ones that
 * are done to finish_transition. Start, frames and end share apply_transition_progress, so a pose
 * depends on the progress value alone. Functions given a NavState work inside the caller's borrow;
 * the tick takes its own and skips the frame when the state is already borrowed.
 */
#include "host/navigation/nav_transitions.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "host/gtk/glib_box.hpp"
#include "host/hooks.hpp"
#include "host/navigation/navigation.hpp"
#include "host/shader/render_texture.hpp"
#include "host/shader/shader_view.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/widget_tree.hpp"

namespace vyx::host {

// Layer transitions belong to no container and give null, so callers test the result before asking
// for its node id. The transition keeps the reference; the pointer is only lent.
VyxView* NavTransition::container() const {
  if (auto* p = std::get_if<PushTransition>(&kind)) return p->container.get();
  if (auto* p = std::get_if<PopTransition>(&kind)) return p->container.get();
  if (auto* p = std::get_if<PopGhostTransition>(&kind)) return p->container.get();
  return nullptr;
}

// A quarter of the way, 1 - 0.75 cubed gives about 0.58, so more than half of the motion is done
// early.
float ease_out_cubic(double p) {
  const double c = std::clamp(p, 0.0, 1.0);
  const double r = 1.0 - c;
  return static_cast<float>(1.0 - r * r * r);
}

// The result is not clamped: 1 or more is how advance_transitions recognises the end. A negative
// duration counts as zero. With 1.0009 ms, 1000.9 is floored to 1000 microseconds, so 0.5 ms
// elapsed gives 0.5.
double slot_progress(double now, double start, double duration_ms) {
  const double micros = std::floor(std::max(duration_ms, 0.0) * 1000.0);
  return (now - start) * 1000.0 / std::max(micros / 1000.0, 1.0);
}

namespace {

Rect frame_of(VyxView* view) { return view_state(view)->frame; }

void place_ghost(VyxView* host, VyxNavLayer* ghost, const Rect& rect) {
  attach_child_widget(host, GTK_WIDGET(ghost), rect);
}

}  // namespace

// Here t is the eased progress, 0 at the start and 1 at the end. Nothing is accumulated between
// calls, so any t may follow any other.
void apply_transition_progress(Surface& surface, const NavTransition& tr, float t) {
  const bool slide = tr.style == NavStyle::Slide;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, PushTransition>) {
          const float w = frame_of(k.container.get()).width;
          if (slide) {
            set_host_translation(k.incoming.get(), (1 - t) * w, 0);
            // The screen beneath travels 30% of the distance the other way. In a container 400
            // wide at t = 0.5 the incoming screen is at 200 and this one at -60.
            if (k.outgoing) set_host_translation(k.outgoing.get(), -0.3f * t * w, 0);
          } else {
            // In a fade only the upper screen changes; the one beneath stays opaque, so it shows
            // through.
            set_transition_opacity(k.incoming.get(), t);
          }
        } else if constexpr (std::is_same_v<K, PopTransition>) {
          const float w = frame_of(k.container.get()).width;
          if (slide) {
            set_host_translation(k.outgoing.get(), t * w, 0);
            // The push run backwards: at width 400 the revealed screen starts at -120 and reaches
            // 0 when t is 1.
            if (k.revealed) set_host_translation(k.revealed.get(), -0.3f * (1 - t) * w, 0);
          } else {
            set_transition_opacity(k.outgoing.get(), 1 - t);
          }
        } else if constexpr (std::is_same_v<K, PopGhostTransition>) {
          const Rect f = frame_of(k.container.get());
          if (slide) {
            // A ghost is no VyxView and has no host translation, so it moves by being placed again
            // with a new rectangle.
            place_ghost(k.container.get(), k.ghost.get(), Rect{t * f.width, 0, f.width, f.height});
            if (k.revealed) set_host_translation(k.revealed.get(), -0.3f * (1 - t) * f.width, 0);
          } else {
            gtk_widget_set_opacity(GTK_WIDGET(k.ghost.get()), 1 - t);
            place_ghost(k.container.get(), k.ghost.get(), Rect{0, 0, f.width, f.height});
          }
        } else if constexpr (std::is_same_v<K, LayerShowTransition>) {
          if (slide) {
            const float root_height = frame_of(surface.root()).height;
            // At t = 0 the layer's top edge is at the bottom of the root. With a root 800 high and
            // a layer at y = 200 the shift goes from 600 to 0.
            set_host_translation(k.layer.get(), 0, (1 - t) * (root_height - frame_of(k.layer.get()).y));
          } else {
            set_transition_opacity(k.layer.get(), t);
          }
        } else {
          const Rect& f = k.frame;
          if (slide) {
            const float root_height = frame_of(surface.root()).height;
            // The frame saved at closing is used, as the layer itself is no longer there. From y =
            // 200 in a root 800 high, t = 0.5 places the ghost at 500.
            place_ghost(surface.root(), k.ghost.get(), Rect{f.x, f.y + t * (root_height - f.y), f.width, f.height});
          } else {
            gtk_widget_set_opacity(GTK_WIDGET(k.ghost.get()), 1 - t);
            place_ghost(surface.root(), k.ghost.get(), f);
          }
        }
      },
      tr.kind);
}

namespace {

// The effect is moved out first, so the transition has none afterwards. Its references to host and
// overlay last until the overlay has been unparented.
void drop_effect(NavTransition& tr) {
  std::unique_ptr<EffectState> effect = std::move(tr.effect);
  if (effect && effect->host && effect->overlay) unparent_view(effect->host.get(), GTK_WIDGET(effect->overlay.get()));
}

void end_pop(NavState& state, Surface& surface, VyxView* container, uint32_t dismiss, uint32_t node) {
  show_top_screen(state, view_state(container)->node_id);
  if (dismiss) emit_view_event(surface, node, static_cast<uint32_t>(ViewEventKind::Dismiss), Value());
}

}  // namespace

// The transition must be off the active list already, since it is consumed here. The end pose
// comes first and the effect's overlay goes last, so the real widgets are in place when they
// become visible again.
void finish_transition(NavState& state, Surface& surface, NavTransition tr) {
  apply_transition_progress(surface, tr, 1.0f);
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, PushTransition>) {
          show_top_screen(state, view_state(k.container.get())->node_id);
        } else if constexpr (std::is_same_v<K, PopTransition>) {
          GtkWidget* out = GTK_WIDGET(k.outgoing.get());
          if (gtk_widget_get_child_visible(out)) {
            // Focus leaves the screen before it is hidden, so that keys do not go to something
            // nobody sees.
            release_focus_within(out);
            gtk_widget_set_child_visible(out, FALSE);
          }
          // The end pose leaves the screen shifted by a full width or at opacity 0; without this
          // it would still be so when shown again.
          reset_to_rest(k.outgoing.get());
          end_pop(state, surface, k.container.get(), k.dismiss, k.dismiss_node);
        } else if constexpr (std::is_same_v<K, PopGhostTransition>) {
          unparent_view(k.container.get(), GTK_WIDGET(k.ghost.get()));
          end_pop(state, surface, k.container.get(), k.dismiss, k.dismiss_node);
        } else if constexpr (std::is_same_v<K, LayerShowTransition>) {
          reset_to_rest(k.layer.get());
          emit_view_event(surface, view_state(k.layer.get())->node_id, static_cast<uint32_t>(ViewEventKind::Show),
                          Value());
        } else {
          unparent_view(surface.root(), GTK_WIDGET(k.ghost.get()));
          if (k.dismiss) {
            emit_view_event(surface, k.dismiss_node, static_cast<uint32_t>(ViewEventKind::Dismiss), Value());
          }
        }
      },
      tr.kind);
  drop_effect(tr);
}

void finish_transitions_where(NavState& state, Surface& surface,
                              const std::function<bool(const NavTransition&)>& match) {
  // All matches are collected before the first is finished, so the walk over the list is over when
  // the finishing code runs and sends events.
  std::vector<NavTransition> taken;
  for (auto it = state.transitions.begin(); it != state.transitions.end();) {
    if (match(it->transition)) {
      taken.push_back(std::move(it->transition));
      it = state.transitions.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& tr : taken) finish_transition(state, surface, std::move(tr));
}

std::optional<TransitionRenderer> transition_renderer(Surface& surface, const vyx::NavEffect& effect,
                                                      const vyx::SharedImage& a, const vyx::SharedImage& b,
                                                      float width, float height, double duration_ms, bool reversed) {
  std::shared_ptr<vyx::ShaderEngine> engine = surface_shader_engine(surface);
  if (!engine) return std::nullopt;
  TransitionRenderer r;
  r.engine = engine;
  engine->set_program(r.instance, effect.program);
  for (const auto& p : effect.parameters) engine->set_uniform(r.instance, p.slot, p.kind, p.value);
  // The effect's picture runs on the shader clock from here, while the slot's frame-clock time
  // decides when the transition ends.
  r.instance.transition_start = vyx::ShaderClock::now();
  r.instance.transition_duration = std::chrono::duration_cast<vyx::ShaderClock::duration>(
      std::chrono::duration<double, std::milli>(std::max(duration_ms, 0.0)));
  r.instance.reversed = reversed;
  r.instance.changed = true;
  // Until the engine delivers a frame, the overlay shows the scene the animation begins with,
  // which is b when reversed. The From and To slots are the same in both directions.
  const vyx::SharedImage& first = reversed ? b : a;
  r.last_output = memory_texture(first->pixels.data(), first->width, first->height, first->stride());
  engine->set_image(r.instance, vyx::kSlotFrom, a);
  engine->set_image(r.instance, vyx::kSlotTo, b);
  r.width = width;
  r.height = height;
  return r;
}

RenderNodePtr render_transition_frame(TransitionRenderer& r, GtkWidget* overlay) {
  const float scale = native_scale_factor(overlay);
  // The stored scale starts at 0, so the first call passes through here and gives the instance its
  // size.
  if (r.instance.width != r.width || r.instance.height != r.height || r.scale != scale) {
    r.scale = scale;
    r.instance.width = r.width;
    r.instance.height = r.height;
    r.instance.scale = scale;
    r.instance.changed = true;
  }
  // When the engine has no new frame, or an empty one, the previous picture is drawn again instead
  // of leaving a gap.
  if (r.engine->render_frame(r.instance, vyx::ShaderClock::now())) {
    const vyx::ShaderFrame& frame = r.engine->current_frame(r.instance);
    if (frame.width > 0 && frame.height > 0) {
      r.last_output = memory_texture(frame.pixels.data(), frame.width, frame.height, frame.stride);
    }
  }
  if (!r.last_output) return nullptr;
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, r.width, r.height);
  return RenderNodePtr(gsk_texture_node_new(r.last_output.get(), &bounds));
}

void present_transition_frame(EffectState& effect) {
  RenderNodePtr node = render_transition_frame(effect.renderer, GTK_WIDGET(effect.overlay.get()));
  nav_layer_set_node(effect.overlay.get(), std::move(node));
}

namespace {

// What to render for the two scenes. Scene a uses stop_at or hidden, of which each kind of
// transition sets exactly one, to leave out the moving widget; scene b is rendered without either.
struct Capture {
  VyxView* host = nullptr;
  GtkWidget* stop_at = nullptr;
  GtkWidget* hidden = nullptr;
  bool reversed = false;
};

// Brings the widgets to rest and says what to capture.
Capture prepare_capture(Surface& surface, NavTransition& tr) {
  Capture c;
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, PushTransition>) {
          // start_transition has already applied the pose for t = 0, which puts a sliding screen a
          // full width aside; captured like that, it would be missing from its own scene.
          reset_to_rest(k.incoming.get());
          if (k.outgoing) reset_to_rest(k.outgoing.get());
          c = {k.container.get(), GTK_WIDGET(k.incoming.get()), nullptr, false};
        } else if constexpr (std::is_same_v<K, PopTransition>) {
          if (k.revealed) reset_to_rest(k.revealed.get());
          reset_to_rest(k.outgoing.get());
          c = {k.container.get(), GTK_WIDGET(k.outgoing.get()), nullptr, true};
        } else if constexpr (std::is_same_v<K, PopGhostTransition>) {
          if (k.revealed) reset_to_rest(k.revealed.get());
          gtk_widget_set_opacity(GTK_WIDGET(k.ghost.get()), 1.0);
          c = {k.container.get(), nullptr, GTK_WIDGET(k.ghost.get()), true};
        } else if constexpr (std::is_same_v<K, LayerShowTransition>) {
          reset_to_rest(k.layer.get());
          c = {surface.root(), GTK_WIDGET(k.layer.get()), nullptr, false};
        } else {
          gtk_widget_set_opacity(GTK_WIDGET(k.ghost.get()), 1.0);
          c = {surface.root(), nullptr, GTK_WIDGET(k.ghost.get()), true};
        }
      },
      tr.kind);
  return c;
}

// An early return leaves the transition without an effect, and start_transition then falls back to
// the plain animation or finishes at once.
void start_effect(Surface& surface, NavTransition& tr, const NavEffect& effect) {
  Capture c = prepare_capture(surface, tr);
  vyx::SharedImage a = render_widget_texture(c.host, c.stop_at, c.hidden);
  vyx::SharedImage b = render_widget_texture(c.host, nullptr, nullptr);
  if (!a || !b || a->width == 0 || b->width == 0) return;
  const Rect f = frame_of(c.host);
  auto renderer = transition_renderer(surface, *effect.effect, a, b, f.width, f.height, effect.duration_ms, c.reversed);
  if (!renderer) return;
  auto state = std::make_unique<EffectState>();
  state->renderer = std::move(*renderer);
  state->host = ref_view(c.host);
  state->overlay = NavLayerPtr(VYX_NAV_LAYER(g_object_ref_sink(vyx_nav_layer_new())));
  // The overlay covers the whole host, so it must let pointer and focus through to the widgets
  // beneath.
  gtk_widget_set_can_target(GTK_WIDGET(state->overlay.get()), FALSE);
  gtk_widget_set_focusable(GTK_WIDGET(state->overlay.get()), FALSE);
  // Attached only after both captures, so the overlay cannot appear in its own scenes.
  attach_child_widget(c.host, GTK_WIDGET(state->overlay.get()), Rect{0, 0, f.width, f.height});
  state->duration_ms = effect.duration_ms;
  drop_effect(tr);
  tr.effect = std::move(state);
  present_transition_frame(*tr.effect);
}

gboolean advance_transitions(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto surface = boxed_surface(data);
  if (!surface) return G_SOURCE_REMOVE;
  // A skipped frame costs nothing but smoothness, because progress is computed from the clock and
  // not counted in frames.
  if (surface->navigation.borrowed()) return G_SOURCE_CONTINUE;
  auto state = surface->navigation.borrow_mut();
  const double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1000000.0;
  for (auto& slot : state->transitions) {
    // Time starts at the first tick that sees the slot, so a delay between queueing and that tick
    // does not cut off the beginning.
    if (!slot.started) {
      slot.started = true;
      slot.start = now;
    }
  }
  struct Step {
    std::size_t index = 0;
    float eased = 0;
    std::optional<NavTransition> finished;
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < state->transitions.size();) {
    TransitionSlot& slot = state->transitions[i];
    const double p = slot_progress(now, slot.start, slot.duration_ms);
    if (p >= 1) {
      // The slot is erased while i stays put, so recorded indices already fit the shortened list:
      // with A, B, C and B done, A keeps 0 and C gets 1.
      steps.push_back({0, 0, std::move(slot.transition)});
      state->transitions.erase(state->transitions.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      steps.push_back({i, ease_out_cubic(p), std::nullopt});
      ++i;
    }
  }
  for (auto& step : steps) {
    if (step.finished) {
      finish_transition(*state, *surface, std::move(*step.finished));
      continue;
    }
    // Finishing never adds or removes slots, so the index still holds.
    if (step.index >= state->transitions.size()) continue;
    NavTransition& tr = state->transitions[step.index].transition;
    if (tr.effect) {
      present_transition_frame(*tr.effect);
    } else {
      apply_transition_progress(*surface, tr, step.eased);
    }
  }
  if (!state->transitions.empty()) return G_SOURCE_CONTINUE;
  // Cleared together with the callback's removal, so that the next start_transition installs a new
  // one.
  state->transition_tick_installed = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void start_transition(NavState& state, Surface& surface, std::optional<double> duration_ms, NavTransition tr,
                      const NavEffect* effect) {
  // Besides the pose, this puts a ghost into its host for the first time, which the capture in
  // start_effect relies on.
  apply_transition_progress(surface, tr, 0.0f);
  if (effect && effect->effect) start_effect(surface, tr, *effect);
  double duration;
  // An effect's own duration wins over the caller's. With neither, the change completes here and
  // never reaches the list.
  if (tr.effect) {
    duration = tr.effect->duration_ms;
  } else if (duration_ms) {
    duration = *duration_ms;
  } else {
    finish_transition(state, surface, std::move(tr));
    return;
  }
  // Under an effect the real widgets wait in their final places.
  apply_transition_progress(surface, tr, tr.effect ? 1.0f : 0.0f);
  state.transitions.push_back(TransitionSlot{.started = false, .start = 0, .transition = std::move(tr),
                                             .duration_ms = duration});
  if (state.transition_tick_installed) return;
  state.transition_tick_installed = true;
  // The callback gets a weak reference, so a running animation does not keep the surface alive.
  tick_boxed(GTK_WIDGET(surface.root()), advance_transitions, surface.weak_from_this());
}

}  // namespace vyx::host
