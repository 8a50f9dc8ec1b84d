#pragma once
// Navigation transitions: a pushed screen slides in over its container, a
// popped one slides out, a layer rises from the bottom and sinks back when
// it closes (short fades with reduced motion). A custom effect instead draws
// every frame between two captured scenes into an overlay through the
// surface's shader engine. One tick callback per surface advances them all.

#include <functional>
#include <optional>

#include "host/navigation/nav_state.hpp"

namespace vyx::host {

class Surface;

inline constexpr double kSlideMs = 300;
inline constexpr double kFadeMs = 200;

// Cubic ease-out of a linear progress, clamped to [0, 1].
float ease_out_cubic(double p);
// Linear progress at `now` (seconds) of a slot started at `start`: whole
// microseconds of the duration, divided by at least 1 ms.
double slot_progress(double now, double start, double duration_ms);

// Starts a transition, or completes it at once when it cannot animate (no
// duration and no usable effect).
void start_transition(NavState& state, Surface& surface, std::optional<double> duration_ms, NavTransition transition,
                      const NavEffect* effect);
void apply_transition_progress(Surface& surface, const NavTransition& transition, float t);
// Ends a transition: widgets at their end, events sent, effect dropped.
void finish_transition(NavState& state, Surface& surface, NavTransition transition);
// Takes the matching transitions off the active list, in order, and
// finishes each.
void finish_transitions_where(NavState& state, Surface& surface,
                              const std::function<bool(const NavTransition&)>& match);

// The effect's renderer between the scenes `a` and `b`; none when the
// surface has no shader engine.
std::optional<TransitionRenderer> transition_renderer(Surface& surface, const vyx::NavEffect& effect,
                                                      const vyx::SharedImage& a, const vyx::SharedImage& b,
                                                      float width, float height, double duration_ms, bool reversed);
// Renders the next frame into the overlay.
void present_transition_frame(EffectState& effect);
RenderNodePtr render_transition_frame(TransitionRenderer& renderer, GtkWidget* overlay);

}  // namespace vyx::host
