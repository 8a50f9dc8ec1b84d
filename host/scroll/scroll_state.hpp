#pragma once
// The scroll record of a scroll container's view state: configuration,
// content geometry, sticky children and the motion the host animates, plus
// the values every module derives from it the same way.

#include <cstdint>
#include <variant>
#include <vector>

#include "vyx/protocol/scroll.hpp"

namespace vyx::host {

enum class ScrollPhase : uint8_t { Idle = 0, Dragging = 1, ThumbDragging = 2, Wheeling = 3, Momentum = 4, Animating = 5 };

namespace scroll_phase {
struct Idle {};
struct Dragging {
  float start_offset = 0;
  double anchor_x = 0;
  double anchor_y = 0;
};
struct ThumbDragging {
  float start_offset = 0;
};
struct Wheeling {
  bool touchpad = false;
  float accumulated = 0;
  double last_event_ms = 0;
};
struct Momentum {
  float velocity = 0;  // pixels per millisecond
  double last_step_ms = 0;
};
struct Animating {
  bool emit_momentum_end = false;
  bool emit_scroll_end = false;
  float from = 0;
  float to = 0;
  double start_ms = 0;
  double duration_ms = 0;
};
}  // namespace scroll_phase

// Alternative index is the phase value.
using ScrollMotion = std::variant<scroll_phase::Idle, scroll_phase::Dragging, scroll_phase::ThumbDragging,
                                  scroll_phase::Wheeling, scroll_phase::Momentum, scroll_phase::Animating>;

using vyx::StickyEntry;

struct ScrollState {
  ScrollConfig config;
  float content_width = 0;
  float content_height = 0;
  float offset_x = 0;
  float offset_y = 0;
  bool horizontal = false;
  bool indicator_enabled = false;
  bool mirrored = false;
  bool refreshing = false;
  uint32_t scroll_requests = 0;
  std::vector<StickyEntry> sticky;

  ScrollMotion motion;
  double last_activity_ms = 0;
  float indicator_opacity = 0;
  float spinner_angle = 0;
  bool tick_attached = false;
  bool offset_changed = false;
  bool dark = false;

  ScrollPhase phase() const { return static_cast<ScrollPhase>(motion.index()); }
};

// A scroll container's state as the framework's defaults make it.
ScrollState new_scroll_state();

// The built-in refresh header: its height, and how far a pull must go.
inline constexpr float kRefreshHeaderHeight = 56;
inline constexpr float kRefreshPullThreshold = 64;

// Insets along the scroll axis.
float leading_inset(const ScrollState& s);
float trailing_inset(const ScrollState& s);
float axis_offset(const ScrollState& s);
float axis_content_length(const ScrollState& s);

// Largest offset along one axis for a viewport length on that axis (M).
float max_offset_x(const ScrollState& s, float viewport_width);
float max_offset_y(const ScrollState& s, float viewport_height);
// Along the scroll axis, for the viewport (width, height).
float max_offset(const ScrollState& s, float viewport_width, float viewport_height);
// Smallest offset (m): below 0 only while a vertical container shows its
// refresh header.
float min_offset(const ScrollState& s);
// Upper limit U of the offset.
float upper_limit(const ScrollState& s, float viewport_width, float viewport_height);

struct ContentOffset {
  float x = 0;
  float y = 0;
  friend bool operator==(const ContentOffset&, const ContentOffset&) = default;
};
// The offset the framework sees: clamped to [0, M] on each axis, minus that
// axis's leading inset, so overscroll and the refresh header never show.
ContentOffset content_offset(const ScrollState& s, float viewport_width, float viewport_height);

// The height of the refresh header while refreshing (R, or the built-in 56).
float refresh_header_height(const ScrollState& s);
// The viewport's length along the scroll axis.
float viewport_length(const ScrollState& s, float viewport_width, float viewport_height);
void set_axis_offset(ScrollState& s, float offset);
bool snaps(const ScrollConfig& config);

// Clamps an offset into [lo, hi] without asserting on the bounds; a NaN
// offset stays NaN, which scroll_set_position then refuses.
inline float clamp_offset(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Whether the container can move for a wheel or touchpad delta (dx, dy).
bool can_scroll(const ScrollState& s, float viewport_width, float viewport_height, float dx, float dy);

// Deceleration per millisecond, and its natural logarithm used by releases.
float deceleration_rate(const ScrollConfig& config);
float deceleration_log(const ScrollConfig& config);

}  // namespace vyx::host
