/*
 * Turns the raw geometry and configuration held in a ScrollState into the limits, offsets and
 * rates that scrolling works with. Lengths go through finite first; max_along then gives the
 * largest offset of an axis, min_offset the smallest, and upper_limit joins the two.
 * content_offset and can_scroll build on these. Nothing is cached, so a change to the config, the
 * content size or the refreshing flag counts from the next call on.
 */
#include "host/scroll/scroll_state.hpp"

#include <algorithm>
#include <cmath>

#include "vyx/protocol/scroll_model.hpp"

namespace vyx::host {

namespace {

constexpr float kSnappingRate = 0.99f;
constexpr float kFreeRate = 0.998f;
// ln of the two default rates, fixed so releases do not depend on libm.
constexpr float kSnappingLog = -0.010050327f;
constexpr float kFreeLog = -0.0020019768f;

// A bad frame may carry NaN or infinite lengths; the limits every clamp uses
// must stay finite, so such a length counts as 0.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Each length is made finite on its own, and the outer finite catches a sum that overflows to
// infinity. Content 1000 with insets 20 and 30 in a viewport of 400 gives 650; content shorter
// than its viewport gives 0 instead of a negative limit.
float max_along(float content, float lead, float trail, float viewport) {
  return std::max(0.0f, finite(finite(content) + finite(lead) + finite(trail) - finite(viewport)));
}

}  // namespace

ScrollState new_scroll_state() { return ScrollState{}; }

bool snaps(const ScrollConfig& c) { return c.snap_interval > 0 || !c.snap_offsets.empty() || c.paging; }

float leading_inset(const ScrollState& s) { return finite(s.horizontal ? s.config.insets.left : s.config.insets.top); }
float trailing_inset(const ScrollState& s) {
  return finite(s.horizontal ? s.config.insets.right : s.config.insets.bottom);
}
float axis_offset(const ScrollState& s) { return s.horizontal ? s.offset_x : s.offset_y; }
float axis_content_length(const ScrollState& s) { return s.horizontal ? s.content_width : s.content_height; }

float max_offset_x(const ScrollState& s, float viewport_width) {
  return max_along(s.content_width, s.config.insets.left, s.config.insets.right, viewport_width);
}
float max_offset_y(const ScrollState& s, float viewport_height) {
  return max_along(s.content_height, s.config.insets.top, s.config.insets.bottom, viewport_height);
}
float max_offset(const ScrollState& s, float viewport_width, float viewport_height) {
  return s.horizontal ? max_offset_x(s, viewport_width) : max_offset_y(s, viewport_height);
}

float min_offset(const ScrollState& s) {
  if (s.horizontal || !s.refreshing) return 0;
  return -finite(s.config.refresh_offset.value_or(kRefreshHeaderHeight));
}

// A negative refresh_offset makes the smallest offset positive: -20 gives 20. For short content,
// whose maximum is 0, the limit then rises to 20, so the range keeps its lower end at or below its
// upper end.
float upper_limit(const ScrollState& s, float viewport_width, float viewport_height) {
  float m = min_offset(s);
  float big_m = max_offset(s, viewport_width, viewport_height);
  if (std::isnan(m)) return big_m;
  return std::max(big_m, m);
}

ContentOffset content_offset(const ScrollState& s, float viewport_width, float viewport_height) {
  float mx = max_offset_x(s, viewport_width);
  float my = max_offset_y(s, viewport_height);
  return {std::min(std::max(s.offset_x, 0.0f), mx) - finite(s.config.insets.left),
          std::min(std::max(s.offset_y, 0.0f), my) - finite(s.config.insets.top)};
}

// A configured rate counts only strictly between 0 and 1; 0, 1, negative values and NaN fall back
// to a default. deceleration_log has to make the same choice, or rate and logarithm would describe
// different motions.
float deceleration_rate(const ScrollConfig& config) {
  float r = config.deceleration_rate;
  if (r > 0 && r < 1) return r;
  return snaps(config) ? kSnappingRate : kFreeRate;
}

float deceleration_log(const ScrollConfig& config) {
  float r = config.deceleration_rate;
  if (r > 0 && r < 1) return std::log(r);
  return snaps(config) ? kSnappingLog : kFreeLog;
}

float refresh_header_height(const ScrollState& s) {
  return finite(s.config.refresh_offset.value_or(kRefreshHeaderHeight));
}

float viewport_length(const ScrollState& s, float viewport_width, float viewport_height) {
  return finite(s.horizontal ? viewport_width : viewport_height);
}

// Stores the value as given and leaves the other axis alone, so clamping is up to the caller.
void set_axis_offset(ScrollState& s, float offset) { (s.horizontal ? s.offset_x : s.offset_y) = offset; }

bool can_scroll(const ScrollState& s, float viewport_width, float viewport_height, float dx, float dy) {
  return vyx::can_scroll(s.config, s.horizontal, s.mirrored, axis_offset(s), min_offset(s),
                         max_offset(s, viewport_width, viewport_height), dx, dy);
}

}  // namespace vyx::host
