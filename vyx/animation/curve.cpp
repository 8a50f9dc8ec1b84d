#include "vyx/animation/curve.hpp"

#include <algorithm>
#include <cmath>

namespace vyx {

CurveRecord curve_record(LayoutCurve curve, float damping) {
  switch (curve) {
    case LayoutCurve::Linear: return {};
    case LayoutCurve::EaseIn: return {CurveKind::CubicBezier, 0.42f, 0, 1, 1};
    case LayoutCurve::EaseOut: return {CurveKind::CubicBezier, 0, 0, 0.58f, 1};
    case LayoutCurve::EaseInEaseOut:
    case LayoutCurve::Keyboard: return {CurveKind::CubicBezier, 0.42f, 0, 0.58f, 1};
    case LayoutCurve::Spring: return {CurveKind::Spring, damping, 0, 1, 1};
  }
  return {};
}

namespace {

// One coordinate of the Bézier at parameter t, the end points being 0 and 1.
double bezier(double t, double p1, double p2) {
  const double u = 1 - t;
  return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

double bezier_slope(double t, double p1, double p2) {
  const double u = 1 - t;
  return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

// The parameter whose x is `x`: Newton steps where the slope allows, then
// bisection, which always converges since x grows with t for x1, x2 in [0, 1].
double solve_for_x(double x, double x1, double x2) {
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(t, x1, x2) - x;
    if (std::abs(error) < 1e-7) return t;
    const double slope = bezier_slope(t, x1, x2);
    if (std::abs(slope) < 1e-6) break;
    t -= error / slope;
  }
  double lo = 0;
  double hi = 1;
  t = x;
  for (int i = 0; i < 60 && hi - lo > 1e-9; ++i) {
    if (bezier(t, x1, x2) < x) {
      lo = t;
    } else {
      hi = t;
    }
    t = (lo + hi) / 2;
  }
  return t;
}

// A damped spring released at 0 and settling at 1. Its stiffness is chosen
// so that the swing has died down to a thousandth by the end, where the
// track snaps to 1.
double spring(double damping, double p) {
  constexpr double kSettled = 6.907755;  // ln 1000
  if (!(damping > 0) || damping >= 1) {
    const double w = kSettled;
    return 1 - std::exp(-w * p) * (1 + w * p);
  }
  const double zeta = std::max(damping, 0.05);
  const double w = std::clamp(kSettled / zeta, 10.0, 60.0);
  const double wd = w * std::sqrt(1 - zeta * zeta);
  return 1 - std::exp(-zeta * w * p) * (std::cos(wd * p) + zeta * w / wd * std::sin(wd * p));
}

}  // namespace

float ease(const CurveRecord& curve, float progress) {
  if (!(progress > 0)) return 0;
  if (progress >= 1) return 1;
  switch (curve.kind) {
    case CurveKind::Linear: return progress;
    case CurveKind::CubicBezier: {
      const double x1 = std::clamp(static_cast<double>(curve.x1), 0.0, 1.0);
      const double x2 = std::clamp(static_cast<double>(curve.x2), 0.0, 1.0);
      return static_cast<float>(bezier(solve_for_x(progress, x1, x2), curve.y1, curve.y2));
    }
    case CurveKind::Spring: return static_cast<float>(spring(curve.x1, progress));
  }
  return progress;
}

}  // namespace vyx
