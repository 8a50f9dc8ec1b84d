#include "vyx/protocol/decoration.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vyx {

std::vector<std::pair<uint32_t, float>> gradient_stops(const GradientLayer& layer) {
  const auto& stops = layer.stops;
  std::vector<std::pair<uint32_t, float>> out;
  out.reserve(stops.size());
  if (stops.empty()) return out;
  std::vector<std::optional<float>> pos;
  for (const GradientStop& s : stops) pos.push_back(s.position);
  if (!pos.front()) pos.front() = 0.0f;
  if (!pos.back()) pos.back() = 1.0f;
  // An offset is never below an earlier one.
  float highest = *pos.front();
  for (auto& p : pos) {
    if (!p) continue;
    p = std::max(*p, highest);
    highest = *p;
  }
  for (std::size_t i = 0; i < pos.size();) {
    if (pos[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (!pos[end]) ++end;
    float from = *pos[i - 1];
    float to = *pos[end];
    float step = (to - from) / static_cast<float>(end - i + 1);
    for (std::size_t k = i; k < end; ++k) pos[k] = from + step * static_cast<float>(k - i + 1);
    i = end;
  }
  for (std::size_t i = 0; i < stops.size(); ++i) out.emplace_back(stops[i].rgba, *pos[i]);
  return out;
}

float gradient_angle(const GradientLayer& layer, float width, float height) {
  // Towards a corner, the line is perpendicular to the diagonal that joins
  // the two other corners.
  float a = std::atan2(height, width);
  constexpr float pi = std::numbers::pi_v<float>;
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
