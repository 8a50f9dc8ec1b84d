#include "vyx/protocol/scroll_model.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vyx {

namespace {

std::vector<float> snap_points(const ScrollConfig& config, float viewport, float largest) {
  std::vector<float> points;
  if (config.snap_interval > 0) {
    float interval = config.snap_interval;
    float shift = config.snap_alignment == 1 ? (viewport - interval) / 2
                  : config.snap_alignment == 2 ? viewport - interval
                                               : 0.0f;
    auto last = static_cast<long>(std::ceil((largest + shift) / interval));
    for (long k = 0; k <= last; ++k) {
      points.push_back(std::clamp(static_cast<float>(k) * interval - shift, 0.0f, largest));
    }
  } else if (!config.snap_offsets.empty()) {
    for (float offset : config.snap_offsets) points.push_back(std::clamp(offset, 0.0f, largest));
  } else if (config.paging) {
    float page = std::max(viewport, 1.0f);
    auto last = static_cast<long>(std::ceil(largest / page));
    for (long k = 0; k <= last; ++k) points.push_back(std::min(static_cast<float>(k) * page, largest));
  }
  return points;
}

std::optional<float> nearest(const std::vector<float>& points, float to) {
  std::optional<float> best;
  for (float p : points) {
    // On a tie the earlier point stays.
    if (!best || std::abs(p - to) < std::abs(*best - to)) best = p;
  }
  return best;
}

}  // namespace

std::optional<float> resolve_snap(const ScrollConfig& config, float current, float projected, float velocity,
                                  float viewport, float end_bound) {
  bool snaps = config.snap_interval > 0 || !config.snap_offsets.empty() || config.paging;
  if (!snaps) return std::nullopt;
  float largest = std::max(end_bound - viewport, 0.0f);
  std::vector<float> points = snap_points(config, viewport, largest);
  bool paging_only = config.paging && config.snap_interval <= 0 && config.snap_offsets.empty();
  bool from_current = config.interval_momentum_off || paging_only;
  std::optional<float> found;
  if (!from_current) {
    if (velocity > 0.3f) {
      for (float p : points) {
        if (p >= projected - 0.5f) {
          found = p;
          break;
        }
      }
    } else if (velocity < -0.3f) {
      for (float p : points) {
        if (p <= projected + 0.5f) found = p;
      }
    } else {
      found = nearest(points, projected);
    }
  } else {
    if (velocity > 0.3f) {
      for (float p : points) {
        if (p > current + 0.5f) {
          found = p;
          break;
        }
      }
    } else if (velocity < -0.3f) {
      for (float p : points) {
        if (p < current - 0.5f) found = p;
      }
    } else {
      found = nearest(points, current);
    }
  }
  if (!found) return velocity > 0 ? largest : 0.0f;
  return found;
}

float snap_duration_ms(float distance, float velocity) {
  if (std::abs(distance) < 0.5f) return 0;
  if (distance * velocity <= 0) return 300;
  return std::clamp(3 * std::abs(distance) / std::abs(velocity), 180.0f, 600.0f);
}

float ease_out_cubic(float progress) {
  float t = 1 - std::clamp(progress, 0.0f, 1.0f);
  return 1 - t * t * t;
}

}  // namespace vyx

namespace vyx {

std::optional<ScrollThumb> scroll_thumb(float viewport, float content, float offset, bool mirrored) {
  if (!(viewport > 8) || !(content - viewport > 0.5f)) return std::nullopt;
  const float range = content - viewport;
  ScrollThumb t;
  t.track = viewport - 4;
  const float overscroll = std::max({-offset, offset - range, 0.0f});
  t.length = std::min(std::max(viewport * t.track / content - overscroll, 32.0f), t.track);
  const float progress = std::clamp(offset / range, 0.0f, 1.0f);
  t.start = (t.track - t.length) * progress + 2;
  if (mirrored) t.start = viewport - t.start - t.length;
  return t;
}

}  // namespace vyx
