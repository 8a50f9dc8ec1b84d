#pragma once
// Canvas path segments added to a cairo path under the context's current matrix.

#include <cairo.h>

#include <vector>

#include "vyx/protocol/canvas.hpp"

namespace vyx::host {

// The number a value operand stands for: literals as they are; references read
// their slot when it holds a number, and 0 otherwise.
float resolve_canvas_value(const CanvasValue& value, const std::vector<CanvasVariable>& variables);

// The signed sweep of an arc from start to end, a full turn at most.
float arc_sweep(bool anticlockwise, float start, float end);

// Adds the segment to the context's current path; points are fixed in device
// space as they are added. Invalid operands never fail (see the rules inside).
void add_path_segment(cairo_t* cr, const CanvasPathSegment& segment, const std::vector<CanvasVariable>& variables);

// Whether `dep` holds for any value operand of the segment.
template <typename Pred>
bool segment_uses_value(const CanvasPathSegment& segment, const Pred& dep) {
  return std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        namespace seg = canvas_seg;
        if constexpr (std::is_same_v<T, seg::MoveTo> || std::is_same_v<T, seg::LineTo>) {
          return dep(s.x) || dep(s.y);
        } else if constexpr (std::is_same_v<T, seg::QuadraticCurveTo>) {
          return dep(s.cpx) || dep(s.cpy) || dep(s.x) || dep(s.y);
        } else if constexpr (std::is_same_v<T, seg::BezierCurveTo>) {
          return dep(s.cp1x) || dep(s.cp1y) || dep(s.cp2x) || dep(s.cp2y) || dep(s.x) || dep(s.y);
        } else if constexpr (std::is_same_v<T, seg::Arc>) {
          return dep(s.x) || dep(s.y) || dep(s.radius) || dep(s.start_angle) || dep(s.end_angle);
        } else if constexpr (std::is_same_v<T, seg::ArcTo>) {
          return dep(s.x1) || dep(s.y1) || dep(s.x2) || dep(s.y2) || dep(s.radius);
        } else if constexpr (std::is_same_v<T, seg::Ellipse>) {
          return dep(s.x) || dep(s.y) || dep(s.radius_x) || dep(s.radius_y) || dep(s.rotation) ||
                 dep(s.start_angle) || dep(s.end_angle);
        } else if constexpr (std::is_same_v<T, seg::Rect>) {
          return dep(s.x) || dep(s.y) || dep(s.width) || dep(s.height);
        } else if constexpr (std::is_same_v<T, seg::RoundRect>) {
          return dep(s.x) || dep(s.y) || dep(s.width) || dep(s.height) || dep(s.tl) || dep(s.tr) || dep(s.br) ||
                 dep(s.bl);
        } else {
          return false;
        }
      },
      segment);
}

}  // namespace vyx::host
