#pragma once
// The animation record of one view: the tracks that move its frame, fade or
// grow it in and out and carry style and text transitions, and the values
// they currently give. The host keeps one per animating view and steps it
// once per frame.

#include <cstdint>
#include <optional>

#include "vyx/animation/curve.hpp"
#include "vyx/protocol/layout_animation.hpp"
#include "vyx/protocol/view.hpp"

namespace vyx {

enum class TrackState : uint8_t { None = 0, Running = 1 };

struct TrackTiming {
  TrackState state = TrackState::None;
  CurveRecord curve;
  float delay_ms = 0;
  float duration_ms = 0;
  // Stamped by the first step, so a track starts on the frame after it was set.
  std::optional<double> start_ms;
  bool running() const { return state == TrackState::Running; }
  bool started() const { return start_ms.has_value(); }
};

// A running timing with the transition's curve; negative delays and
// durations count as 0.
TrackTiming running_timing(const LayoutTransitionSpec& spec);

struct FrameTrack {
  TrackTiming timing;
  Rect from;
  Rect to;
};

// Which current value of the record a value track drives.
enum class AnimatedChannel : uint8_t { Opacity = 0, Rotation = 1, Scale = 2, OffsetFactor = 3 };

struct ValueTrack {
  TrackTiming timing;
  AnimatedChannel channel = AnimatedChannel::Opacity;
  float from = 0;
  float to = 0;
};

// Appearing or going away: progress from 0 to 1 of the animated property.
struct PresenceTrack {
  TrackTiming timing;
  float from = 0;
  float to = 1;
  LayoutProperty property = LayoutProperty::Opacity;
};

// The scale a view grows from, or shrinks to, with the scale property.
inline constexpr float kPresenceMinScale = 0.01f;

struct AnimationRecord {
  FrameTrack frame;
  ValueTrack style;
  ValueTrack text;
  PresenceTrack presence;
  ValueTrack extra;
  float rotation = 0;  // radians
  float scale = 1;
  float offset_factor = 0;  // vertical offset, as a fraction of the height
  float opacity = 1;
  // The host's tick callback while one is installed, else 0.
  unsigned tick = 0;
  bool exiting = false;

  bool ticking() const { return tick != 0; }
  bool neutral() const { return scale == 1 && rotation == 0 && offset_factor == 0; }
  // No track runs: the record has nothing more to do.
  bool idle() const {
    return !frame.timing.running() && !style.timing.running() && !text.timing.running() && !presence.timing.running() &&
           !extra.timing.running();
  }
};

}  // namespace vyx
