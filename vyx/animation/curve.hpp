#pragma once
// Easing curves of layout transitions: the record a track keeps and the eased
// progress it gives.

#include <cstdint>

#include "vyx/protocol/layout_animation.hpp"

namespace vyx {

enum class CurveKind : uint8_t { Linear = 0, CubicBezier = 1, Spring = 2 };

// A cubic Bézier from (0, 0) to (1, 1) through (x1, y1) and (x2, y2); a
// spring keeps its damping in x1.
struct CurveRecord {
  CurveKind kind = CurveKind::Linear;
  float x1 = 0;
  float y1 = 0;
  float x2 = 0;
  float y2 = 0;
  friend bool operator==(const CurveRecord&, const CurveRecord&) = default;
};

CurveRecord curve_record(LayoutCurve curve, float damping);

// The eased value of `progress`, which is taken into [0, 1]; 0 gives 0 and 1
// gives 1 for every curve.
float ease(const CurveRecord& curve, float progress);

}  // namespace vyx
