/*
 * Turns a gradient layer and a box size into the numbers needed to paint it: stop offsets, the
 * angle and length of a linear layer, and the radii of a radial one. gradient_stops converts pixel
 * positions with line_length, which uses the gradient line for linear layers and the horizontal
 * radius for radial ones. Offsets from pixel stops thus hold for one box size and need computing
 * again when it changes.
 */
#include "vyx/protocol/decoration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vyx {

namespace {

// Length of the gradient line that pixel positions are measured along.
float line_length(const GradientLayer& layer, float width, float height) {
  switch (layer.kind) {
    case GradientKind::Linear: return gradient_line_length(layer, width, height);
    case GradientKind::Radial: return radial_radii(layer, width, height).first;
    case GradientKind::Conic: return 0;
  }
  return 0;
}

}  // namespace

void gradient_stops(const GradientLayer& layer, float width, float height,
                    std::vector<std::pair<uint32_t, float>>& out) {
  const auto& stops = layer.stops;
  out.clear();
  // The code below reads the first and last entry, so it needs at least one stop.
  if (stops.empty()) return;
  const float length = line_length(layer, width, height);
  // Filled in place (NaN marks a missing offset), so a reused list does not
  // allocate.
  constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();
  for (const GradientStop& s : stops) {
    float p = s.position.value_or(kMissing);
    // A stop at 50 pixels on a line of 200 becomes 0.25. On a line without length, pixel stops
    // fall to 0.
    if (s.position && s.unit == StopUnit::Pixels) p = length > 0 ? p / length : 0.0f;
    if (s.position && s.unit == StopUnit::Radians) p = p / (2 * std::numbers::pi_v<float>);
    out.emplace_back(s.rgba, p);
  }
  auto missing = [&](std::size_t i) { return std::isnan(out[i].second); };
  // A single stop without a position gets 0 here, so the next check no longer finds it missing.
  if (missing(0)) out.front().second = 0.0f;
  if (missing(out.size() - 1)) out.back().second = 1.0f;
  // An offset is never below an earlier one.
  float highest = out.front().second;
  // Offsets 0.6 and 0.4 become 0.6 and 0.6. This precedes the spreading, so gaps are filled
  // between the raised values.
  for (auto& [rgba, p] : out) {
    if (std::isnan(p)) continue;
    p = std::max(p, highest);
    highest = p;
  }
  for (std::size_t i = 0; i < out.size();) {
    if (!missing(i)) {
      ++i;
      continue;
    }
    // The first and last offsets are set by now, so i - 1 exists and the scan stops inside the
    // list.
    std::size_t end = i;
    while (missing(end)) ++end;
    const float from = out[i - 1].second;
    const float to = out[end].second;
    // For 0, two missing and 1, i is 1 and end is 3, so the step is 1/3 and the gaps become 1/3
    // and 2/3.
    const float step = (to - from) / static_cast<float>(end - i + 1);
    for (std::size_t k = i; k < end; ++k) out[k].second = from + step * static_cast<float>(k - i + 1);
    i = end;
  }
}

std::vector<std::pair<uint32_t, float>> gradient_stops(const GradientLayer& layer, float width, float height) {
  std::vector<std::pair<uint32_t, float>> out;
  gradient_stops(layer, width, height, out);
  return out;
}

float gradient_angle(const GradientLayer& layer, float width, float height) {
  // Towards a corner, the line is perpendicular to the diagonal that joins
  // the two other corners.
  float a = std::atan2(height, width);
  constexpr float pi = std::numbers::pi_v<float>;
  // A named corner overrides layer.angle. In a 200 x 100 box, a is about 0.46 radians, or 27
  // degrees; in a square it is 45 degrees.
  switch (layer.corner) {
    case GradientCorner::None: return layer.angle;
    case GradientCorner::TopRight: return a;
    case GradientCorner::BottomRight: return pi - a;
    case GradientCorner::BottomLeft: return pi + a;
    case GradientCorner::TopLeft: return 2 * pi - a;
  }
  return layer.angle;
}

}  // namespace vyx

namespace vyx {

float gradient_line_length(const GradientLayer& layer, float width, float height) {
  const float a = gradient_angle(layer, width, height);
  // Adds the extents of both sides along the line's direction: pointing down gives the height, and
  // 45 degrees in a 100 x 100 box gives about 141.
  return std::fabs(width * std::sin(a)) + std::fabs(height * std::cos(a));
}

std::pair<float, float> radial_radii(const GradientLayer& layer, float width, float height) {
  const float cx = width * layer.center_x;
  const float cy = height * layer.center_y;
  // A centre outside the box makes one distance negative: with width 100 and cx 150 the minimum is
  // -50, and the closest side is 50 away.
  const float closest_x = std::fabs(std::min(cx, width - cx));
  const float closest_y = std::fabs(std::min(cy, height - cy));
  const float farthest_x = std::fabs(std::max(cx, width - cx));
  const float farthest_y = std::fabs(std::max(cy, height - cy));
  constexpr float kSqrt2 = 1.4142135f;
  const bool circle = layer.shape == RadialShape::Circle;
  switch (layer.size) {
    case RadialSize::ClosestSide:
      if (circle) return {std::min(closest_x, closest_y), std::min(closest_x, closest_y)};
      return {closest_x, closest_y};
    case RadialSize::ClosestCorner:
      if (circle) return {std::hypot(closest_x, closest_y), std::hypot(closest_x, closest_y)};
      // Scaling both closest-side radii by the square root of 2 keeps their ratio and puts the
      // corner on the ellipse, as 1/2 + 1/2 = 1.
      return {closest_x * kSqrt2, closest_y * kSqrt2};
    case RadialSize::FarthestSide:
      if (circle) return {std::max(farthest_x, farthest_y), std::max(farthest_x, farthest_y)};
      return {farthest_x, farthest_y};
    case RadialSize::FarthestCorner:
      if (circle) return {std::hypot(farthest_x, farthest_y), std::hypot(farthest_x, farthest_y)};
      return {farthest_x * kSqrt2, farthest_y * kSqrt2};
  }
  return {0, 0};
}

}  // namespace vyx
