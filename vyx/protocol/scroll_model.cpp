#include "vyx/protocol/scroll_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vyx {

namespace {

// Snap points in their order. Both searches answer the point the first (or
// last) in that order that qualifies, and `nearest` the earliest point of
// the least distance.

// Points given one by one, searched in their given order.
struct ListedPoints {
  std::vector<float> points;

  std::optional<float> first(auto&& qualifies) const {
    for (float p : points) {
      if (qualifies(p)) return p;
    }
    return std::nullopt;
  }
  std::optional<float> last(auto&& qualifies) const {
    std::optional<float> found;
    for (float p : points) {
      if (qualifies(p)) found = p;
    }
    return found;
  }
  std::optional<float> nearest(float to) const {
    std::optional<float> best;
    for (float p : points) {
      if (!best || std::abs(p - to) < std::abs(*best - to)) best = p;
    }
    return best;
  }
};

// The run k·step − shift, clamped into [0, largest], for k = 0 … count − 1.
// Its points never decrease, so it is bisected instead of listed: a tiny
// step over long content must not cost a point per step.
struct PointRun {
  float step = 1;
  float shift = 0;
  float largest = 0;
  int64_t count = 0;

  float at(int64_t k) const { return std::clamp(static_cast<float>(k) * step - shift, 0.0f, largest); }
  // The first index whose point qualifies; count when none does. `qualifies`
  // must hold from some index on.
  int64_t first_index(auto&& qualifies) const {
    int64_t lo = 0;
    int64_t hi = count;
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (qualifies(at(mid))) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }
  std::optional<float> first(auto&& qualifies) const {
    int64_t k = first_index(qualifies);
    return k < count ? std::optional<float>(at(k)) : std::nullopt;
  }
  // `qualifies` holds up to some index and not after it.
  std::optional<float> last(auto&& qualifies) const {
    int64_t k = first_index([&](float p) { return !qualifies(p); });
    return k > 0 ? std::optional<float>(at(k - 1)) : std::nullopt;
  }
  std::optional<float> nearest(float to) const {
    if (count == 0) return std::nullopt;
    if (std::isnan(to)) return at(0);
    auto below = last([&](float p) { return p <= to; });
    auto above = first([&](float p) { return p >= to; });
    if (!below) return above;
    if (!above) return below;
    // On a tie the earlier point, the one below, stays.
    return std::abs(*above - to) < std::abs(*below - to) ? above : below;
  }
};

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

PointRun run_of(float step, float shift, float largest) {
  PointRun run{step, finite_or_zero(shift), largest, 0};
  float last = std::ceil((largest + run.shift) / step);
  // Past 2^53 steps the run's points no longer differ; the cap only keeps
  // the index arithmetic defined.
  if (last >= 0) run.count = static_cast<int64_t>(std::min(static_cast<double>(last), 9.0e15)) + 1;
  return run;
}

template <typename Points>
std::optional<float> pick(const Points& points, bool from_current, float current, float projected, float velocity) {
  if (!from_current) {
    if (velocity > 0.3f) return points.first([&](float p) { return p >= projected - 0.5f; });
    if (velocity < -0.3f) return points.last([&](float p) { return p <= projected + 0.5f; });
    return points.nearest(projected);
  }
  if (velocity > 0.3f) return points.first([&](float p) { return p > current + 0.5f; });
  if (velocity < -0.3f) return points.last([&](float p) { return p < current - 0.5f; });
  return points.nearest(current);
}

}  // namespace

std::optional<float> resolve_snap(const ScrollConfig& config, float current, float projected, float velocity,
                                  float viewport, float end_bound) {
  const bool interval = config.snap_interval > 0 && std::isfinite(config.snap_interval);
  if (!interval && config.snap_offsets.empty() && !config.paging) return std::nullopt;
  const float largest = finite_or_zero(std::max(end_bound - viewport, 0.0f));
  const bool paging_only = !interval && config.snap_offsets.empty();
  const bool from_current = config.interval_momentum_off || paging_only;
  std::optional<float> found;
  if (interval) {
    float step = config.snap_interval;
    float shift = config.snap_alignment == 1   ? (viewport - step) / 2
                  : config.snap_alignment == 2 ? viewport - step
                                               : 0.0f;
    found = pick(run_of(step, shift, largest), from_current, current, projected, velocity);
  } else if (!config.snap_offsets.empty()) {
    ListedPoints listed;
    for (float offset : config.snap_offsets) listed.points.push_back(std::clamp(offset, 0.0f, largest));
    found = pick(listed, from_current, current, projected, velocity);
  } else {
    found = pick(run_of(std::max(finite_or_zero(viewport), 1.0f), 0, largest), from_current, current, projected,
                 velocity);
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

bool can_scroll(const ScrollConfig& config, bool horizontal, bool mirrored, float offset, float min_offset,
                float max_offset, float dx, float dy) {
  if (!config.scroll_enabled) return false;
  if (!(max_offset > min_offset)) return false;
  float direction = dy;
  if (horizontal && dx != 0) direction = mirrored ? -dx : dx;
  if (direction > 0) return offset < max_offset - 0.5f;
  if (direction < 0) return offset > min_offset + 0.5f;
  return false;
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
