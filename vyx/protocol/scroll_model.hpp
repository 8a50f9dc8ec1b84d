#pragma once
// The scroll model the host moves containers by: where a fling or a drag
// comes to rest on a snapping container, how long the snap takes, and the
// easing of animated scrolls.

#include <optional>

#include "vyx/protocol/scroll.hpp"

namespace vyx {

// The content offset a scroll settles at, from the current offset `current`,
// the projected rest offset `projected`, the velocity, the viewport length
// and the end bound (viewport plus the largest offset). None when the
// container does not snap.
std::optional<float> resolve_snap(const ScrollConfig& config, float current, float projected, float velocity,
                                  float viewport, float end_bound);

// Milliseconds of a snap over `distance` at `velocity` (0: no animation).
float snap_duration_ms(float distance, float velocity);

// Cubic ease-out of a progress in [0, 1] (clamped).
float ease_out_cubic(float progress);

// Whether a container whose axis offset is `offset`, within [min_offset,
// max_offset], can move for a wheel or touchpad delta (dx, dy). A horizontal
// container follows dx when there is one (mirrored: reversed), else dy.
bool can_scroll(const ScrollConfig& config, bool horizontal, bool mirrored, float offset, float min_offset,
                float max_offset, float dx, float dy);

}  // namespace vyx

namespace vyx {

// The indicator thumb of a scroll container along its axis: the track runs
// from 2 to viewport - 2, and the thumb shrinks while the content is pulled
// past either end.
struct ScrollThumb {
  float track = 0;
  float start = 0;
  float length = 0;
  float free_track() const { return track - length; }
};

// None when the viewport is 8 px or shorter or the content does not exceed
// it by more than half a pixel. `content` includes both insets; `mirrored`
// flips the thumb (a reversed horizontal container).
std::optional<ScrollThumb> scroll_thumb(float viewport, float content, float offset, bool mirrored);

// Thickness of the drawn indicator and its gap to the container's far edge.
inline constexpr float kScrollIndicatorThickness = 3;
inline constexpr float kScrollIndicatorGap = 2;

}  // namespace vyx
