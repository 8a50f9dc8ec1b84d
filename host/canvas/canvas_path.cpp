/*
 * Turns canvas path segments into cairo path calls, looking up variable operands at the moment a
 * segment is added. One dispatcher picks the cairo calls for each segment type, with helpers that
 * resolve operands, work out signed arc sweeps and build tangent arcs. Segments build on the
 * current point held by the cairo context, so they must be added in order.
 */
#include "host/canvas/canvas_path.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vyx::host {

// Literals pass straight through. A slot past the end of the list, or a variable that is not a
// number, resolves to 0 instead of failing.
float resolve_canvas_value(const CanvasValue& value, const std::vector<CanvasVariable>& variables) {
  if (!value.is_var()) return value.value;
  if (value.slot >= variables.size()) return 0.0f;
  const auto& v = variables[value.slot];
  // The stored integer is the float's bit pattern, so it is reinterpreted, not converted:
  // 0x3F800000 gives 1.0.
  return v.kind == kCanvasVarNumber ? std::bit_cast<float>(v.value) : 0.0f;
}

// Gives the signed angle to travel from start: 0 to 2π normally, -2π to 0 when anticlockwise. From
// 0 to π/2 the sweep is π/2, but anticlockwise it is -3π/2, the long way round. Equal angles give
// a zero sweep.
float arc_sweep(bool anticlockwise, float start, float end) {
  constexpr float kTwoPi = 6.2831855f;
  if (!anticlockwise) {
    // Must come before fmod, which would reduce an exact full turn to 0 and lose the circle.
    if (end - start >= kTwoPi) return kTwoPi;
    float s = std::fmod(end - start, kTwoPi);
    if (s < 0) s += kTwoPi;
    return s;
  }
  if (start - end >= kTwoPi) return -kTwoPi;
  float s = std::fmod(start - end, kTwoPi);
  if (s < 0) s += kTwoPi;
  return -s;
}

namespace {

// The tangent arc between the current point and (x1, y1)-(x2, y2), or a line
// to (x1, y1) when no arc can be formed.
void arc_to(cairo_t* cr, double x1, double y1, double x2, double y2, double r) {
  if (!cairo_has_current_point(cr)) {
    cairo_move_to(cr, x1, y1);
    return;
  }
  double x0 = 0, y0 = 0;
  cairo_get_current_point(cr, &x0, &y0);
  const double l0 = std::hypot(x0 - x1, y0 - y1);
  const double l2 = std::hypot(x2 - x1, y2 - y1);
  // The comparisons are negated so that NaN also lands here. A zero radius or a leg of almost no
  // length leaves no arc to fit, so the corner is joined by a line.
  if (!std::isfinite(r) || !(r > 0) || !(l0 >= 1e-9) || !(l2 >= 1e-9)) {
    cairo_line_to(cr, x1, y1);
    return;
  }
  const double tx = (x0 - x1) / l0, ty = (y0 - y1) / l0;
  const double ux = (x2 - x1) / l2, uy = (y2 - y1) / l2;
  // The cross product of the unit legs is the sine of the angle between them. Near 0 the points
  // lie on one line, and the half-angle divisions and the bisector below would break down.
  if (!(std::abs(tx * uy - ty * ux) >= 1e-9)) {
    cairo_line_to(cr, x1, y1);
    return;
  }
  // Rounding can push the dot product just past 1 or -1, where acos returns NaN.
  const double phi = std::acos(std::clamp(tx * ux + ty * uy, -1.0, 1.0));
  // Distance from the corner to each tangent point. From (0, 0) around (10, 0) towards (10, 10)
  // with r = 5, phi is π/2 and along is 5, so the arc runs from (5, 0) to (10, 5).
  const double along = r / std::tan(phi / 2);
  const double ax = x1 + tx * along, ay = y1 + ty * along;
  const double bx = x1 + ux * along, by = y1 + uy * along;
  double nx = tx + ux, ny = ty + uy;
  const double nl = std::hypot(nx, ny);
  nx /= nl;
  ny /= nl;
  // The centre lies on the bisector of the legs; in the same example dist is about 7.07 and the
  // centre is (5, 5).
  const double dist = r / std::sin(phi / 2);
  const double cx = x1 + nx * dist, cy = y1 + ny * dist;
  const double a0 = std::atan2(ay - cy, ax - cx);
  double sweep = std::atan2(by - cy, bx - cx) - a0;
  // A difference of two atan2 results can exceed half a turn, while a tangent arc never does, so
  // it is wrapped to the short way round.
  if (sweep > std::numbers::pi) sweep -= 2 * std::numbers::pi;
  else if (sweep < -std::numbers::pi) sweep += 2 * std::numbers::pi;
  // cairo_arc raises an end angle below the start by full turns, so negative sweeps need the other
  // call. Both first draw a line from the current point to the arc's start, which supplies the
  // straight leg.
  if (sweep >= 0) cairo_arc(cr, cx, cy, r, a0, a0 + sweep);
  else cairo_arc_negative(cr, cx, cy, r, a0, a0 + sweep);
}

}  // namespace

void add_path_segment(cairo_t* cr, const CanvasPathSegment& segment, const std::vector<CanvasVariable>& variables) {
  auto v = [&](const CanvasValue& value) { return static_cast<double>(resolve_canvas_value(value, variables)); };
  namespace seg = canvas_seg;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, seg::MoveTo>) {
          cairo_move_to(cr, v(s.x), v(s.y));
        } else if constexpr (std::is_same_v<T, seg::LineTo>) {
          cairo_line_to(cr, v(s.x), v(s.y));
        } else if constexpr (std::is_same_v<T, seg::QuadraticCurveTo>) {
          const double cpx = v(s.cpx), cpy = v(s.cpy), x = v(s.x), y = v(s.y);
          double x0 = cpx, y0 = cpy;
          if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &x0, &y0);
          else cairo_move_to(cr, cpx, cpy);
          // Raises the quadratic to a cubic by placing each control point two thirds of the way
          // from an end to cp. With x0 = 0, cpx = 3 and x = 6 they fall at 2 and 4.
          cairo_curve_to(cr, x0 + 2.0 / 3.0 * (cpx - x0), y0 + 2.0 / 3.0 * (cpy - y0), x + 2.0 / 3.0 * (cpx - x),
                         y + 2.0 / 3.0 * (cpy - y), x, y);
        } else if constexpr (std::is_same_v<T, seg::BezierCurveTo>) {
          cairo_curve_to(cr, v(s.cp1x), v(s.cp1y), v(s.cp2x), v(s.cp2y), v(s.x), v(s.y));
        } else if constexpr (std::is_same_v<T, seg::Arc>) {
          const float r = resolve_canvas_value(s.radius, variables);
          // A negative radius adds nothing, not even the joining line.
          if (r < 0) return;
          const float start = resolve_canvas_value(s.start_angle, variables);
          const float sweep = arc_sweep(s.anticlockwise, start, resolve_canvas_value(s.end_angle, variables));
          const double a0 = start, a1 = static_cast<double>(start) + sweep;
          if (sweep >= 0) cairo_arc(cr, v(s.x), v(s.y), r, a0, a1);
          else cairo_arc_negative(cr, v(s.x), v(s.y), r, a0, a1);
        } else if constexpr (std::is_same_v<T, seg::ArcTo>) {
          arc_to(cr, v(s.x1), v(s.y1), v(s.x2), v(s.y2), v(s.radius));
        } else if constexpr (std::is_same_v<T, seg::Ellipse>) {
          const double rx = v(s.radius_x), ry = v(s.radius_y);
          if (rx < 0 || ry < 0) return;
          const float start = resolve_canvas_value(s.start_angle, variables);
          const float sweep = arc_sweep(s.anticlockwise, start, resolve_canvas_value(s.end_angle, variables));
          cairo_matrix_t noted;
          cairo_get_matrix(cr, &noted);
          // The unit circle is scaled first, then rotated, then moved, because cairo applies the
          // latest transform to points first.
          cairo_translate(cr, v(s.x), v(s.y));
          cairo_rotate(cr, v(s.rotation));
          // A tiny radius keeps the matrix invertible: a flat ellipse is a line.
          cairo_scale(cr, std::max(rx, 1e-6), std::max(ry, 1e-6));
          const double a1 = static_cast<double>(start) + sweep;
          if (sweep >= 0) cairo_arc(cr, 0, 0, 1, start, a1);
          else cairo_arc_negative(cr, 0, 0, 1, start, a1);
          // Points are transformed as they are added, so the ellipse keeps its shape, while later
          // segments need the caller's matrix back.
          cairo_set_matrix(cr, &noted);
        } else if constexpr (std::is_same_v<T, seg::Rect>) {
          cairo_rectangle(cr, v(s.x), v(s.y), v(s.width), v(s.height));
        } else if constexpr (std::is_same_v<T, seg::RoundRect>) {
          const double x = v(s.x), y = v(s.y), w = v(s.width), h = v(s.height);
          double tl = std::max(v(s.tl), 0.0), tr = std::max(v(s.tr), 0.0);
          double br = std::max(v(s.br), 0.0), bl = std::max(v(s.bl), 0.0);
          double f = 1.0;
          // Finds one factor that makes the radii fit every side. With a side of 10 and two radii
          // of 8, f is 10 / 16 = 0.625 and both become 5; sharing f keeps the corners in
          // proportion.
          auto limit = [&f](double side, double sum) {
            if (sum > 0) f = std::min(f, std::abs(side) / sum);
          };
          limit(w, tl + tr);
          limit(h, tl + bl);
          limit(w, bl + br);
          limit(h, tr + br);
          tl *= f;
          tr *= f;
          br *= f;
          bl *= f;
          cairo_move_to(cr, x + tl, y);
          // Each call draws the edge up to its corner and then the corner itself; a zero radius
          // becomes a plain line to the corner.
          arc_to(cr, x + w, y, x + w, y + h, tr);
          arc_to(cr, x + w, y + h, x, y + h, br);
          arc_to(cr, x, y + h, x, y, bl);
          arc_to(cr, x, y, x + w, y, tl);
          cairo_close_path(cr);
          // Closing leaves the current point at (x + tl, y); this move makes the next segment
          // start from (x, y), as it does after a plain rectangle.
          cairo_move_to(cr, x, y);
        } else {
          cairo_close_path(cr);
        }
      },
      segment);
}

}  // namespace vyx::host
