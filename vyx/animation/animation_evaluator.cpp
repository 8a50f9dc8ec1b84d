/*
 * Plays the animation tracks of a view's record against a clock that the caller passes in. A track
 * is set up without a start time; the first step stamps it, and later steps turn the elapsed time
 * into an eased fraction and blend the track's two ends. The frame track writes into the caller's
 * rectangle, the others into the record's opacity, scale, rotation and offset factor. A track that
 * reaches its end stops itself, and the step's flags report a finished exit, a changed size and an
 * idle record.
 */
#include "vyx/animation/animation_evaluator.hpp"

#include <algorithm>
#include <cmath>

namespace vyx {

// The start time stays unset, so a track's clock begins with its first step and not when it is set
// up.
TrackTiming running_timing(const LayoutTransitionSpec& spec) {
  TrackTiming t;
  t.state = TrackState::Running;
  t.curve = curve_record(spec.curve, spec.damping);
  // NaN fails the comparison and counts as 0 too.
  t.delay_ms = spec.delay_ms > 0 ? spec.delay_ms : 0;
  t.duration_ms = spec.duration_ms > 0 ? spec.duration_ms : 0;
  return t;
}

namespace {

struct Progress {
  float eased = 0;
  bool done = false;
};

// Stamps the start on the first step; the delay holds the track at its
// start value.
Progress advance(TrackTiming& timing, double now_ms) {
  if (!timing.start_ms) timing.start_ms = now_ms;
  // With a start at 1000, a delay of 50 and a duration of 100, time 1100 gives 50, half-way, and
  // 1150 gives 100, the end.
  const double elapsed = now_ms - *timing.start_ms - timing.delay_ms;
  if (elapsed < 0) return {};
  if (timing.duration_ms <= 0 || elapsed >= timing.duration_ms) {
    timing.state = TrackState::None;
    timing.start_ms.reset();
    return {1, true};
  }
  return {ease(timing.curve, static_cast<float>(elapsed / timing.duration_ms)), false};
}

float lerp(float from, float to, float t) { return from + (to - from) * t; }

// Opacity leaves the switch for the final return, which also serves as the fallback for a value
// outside the enum.
float& channel_value(AnimationRecord& record, AnimatedChannel channel) {
  switch (channel) {
    case AnimatedChannel::Rotation: return record.rotation;
    case AnimatedChannel::Scale: return record.scale;
    case AnimatedChannel::OffsetFactor: return record.offset_factor;
    case AnimatedChannel::Opacity: break;
  }
  return record.opacity;
}

void step_value(AnimationRecord& record, ValueTrack& track, double now_ms) {
  if (!track.timing.running()) return;
  const Progress p = advance(track.timing, now_ms);
  // The last step writes the end value itself, so no rounding from the blend remains.
  channel_value(record, track.channel) = p.done ? track.to : lerp(track.from, track.to, p.eased);
}

// Presence v in [0, 1]: appearing shows v of the view, going away 1 − v.
void show_presence(AnimationRecord& record, LayoutProperty property, float shown) {
  record.opacity = shown;
  if (property == LayoutProperty::Scale) record.scale = lerp(kPresenceMinScale, 1, shown);
}

// Returns true only on the step that completes an exit; a finished appearance returns false.
bool step_presence(AnimationRecord& record, double now_ms) {
  PresenceTrack& track = record.presence;
  if (!track.timing.running()) return false;
  const Progress p = advance(track.timing, now_ms);
  const float v = p.done ? track.to : lerp(track.from, track.to, p.eased);
  if (!record.exiting) {
    show_presence(record, track.property, p.done ? 1 : v);
    return false;
  }
  if (!p.done) {
    show_presence(record, track.property, 1 - v);
    return false;
  }
  // Gone: a view shown again later starts from its full presence.
  record.exiting = false;
  record.opacity = 1;
  record.scale = 1;
  return true;
}

}  // namespace

StepFlags AnimationEvaluator::step(AnimationRecord& record, Rect& frame, const Style&, double now_ms) {
  StepFlags flags;
  if (record.frame.timing.running()) {
    FrameTrack& track = record.frame;
    const Progress p = advance(track.timing, now_ms);
    Rect next = track.to;
    if (!p.done) {
      next = {lerp(track.from.x, track.to.x, p.eased), lerp(track.from.y, track.to.y, p.eased),
              lerp(track.from.width, track.to.width, p.eased), lerp(track.from.height, track.to.height, p.eased)};
    }
    // Compared with the frame the view has now, not with the track's start. A pure move leaves the
    // flag false.
    flags.size_changed = next.width != frame.width || next.height != frame.height;
    frame = next;
  }
  // The order matters where tracks share a channel: presence overwrites an opacity set by the
  // style or text track, and the extra track is written last.
  step_value(record, record.style, now_ms);
  step_value(record, record.text, now_ms);
  flags.exit_finished = step_presence(record, now_ms);
  step_value(record, record.extra, now_ms);
  flags.all_done = record.idle();
  return flags;
}

// The track runs from 0 to 1 although the view fades, because an exiting record shows 1 − v: at
// 0.25 the opacity is 0.75.
void AnimationEvaluator::begin_exit(AnimationRecord& record, const LayoutTransitionSpec& spec) {
  record.presence.timing = running_timing(spec);
  record.presence.from = 0;
  record.presence.to = 1;
  record.presence.property = spec.property;
  record.exiting = true;
}

// Styles of this framework declare no transitions: every change is immediate.
std::optional<ValueTrack> AnimationEvaluator::style_transition(const Style&, const Style&, bool) {
  return std::nullopt;
}

void AnimationEvaluator::put_style_transition(AnimationRecord& record, const ValueTrack& transition) {
  record.style = transition;
  record.style.timing.start_ms.reset();
}

void AnimationEvaluator::clear_style_transition(AnimationRecord& record) {
  // A transition cut short leaves no half-way value behind.
  if (record.style.timing.running()) {
    const AnimatedChannel channel = record.style.channel;
    // Opacity and scale rest at 1, rotation and offset factor at 0.
    const bool unit = channel == AnimatedChannel::Opacity || channel == AnimatedChannel::Scale;
    channel_value(record, channel) = unit ? 1.0f : 0.0f;
  }
  record.style = {};
}

std::optional<TextTransition> AnimationEvaluator::text_transition(const TextContent&, const TextContent&, const Style&,
                                                                  bool) {
  return std::nullopt;
}

void AnimationEvaluator::put_text_transition(AnimationRecord& record, const TextTransition& transition) {
  // With no text track running there is nothing to retarget, so these kinds start a track like the
  // others.
  if (transition.kind >= 2 && record.text.timing.running()) {
    // Keeps its start and timing: the running transition heads for the new value.
    record.text.to = transition.track.to;
    return;
  }
  record.text = transition.track;
  record.text.timing.start_ms.reset();
}

}  // namespace vyx
