/*
 * Works out which part of a canvas must be repainted after some of its variables changed.
 * canvas_damage replays the whole command list through Walk, which tracks the transform, the
 * current path and a "changed" flag for each input that depends on a changed variable. A drawing
 * command touched by such a flag adds its bounds to one accumulated box; the others add nothing.
 * Bounds are estimates on the large side, and whatever cannot be bounded becomes full damage.
 * Results use the given variable values only, and merge_damage joins two of them.
 */
#include "host/canvas/canvas_damage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/canvas/canvas_path.hpp"

namespace vyx::host {

// Full wins over everything and None adds nothing. Two rectangles become the one around both: (0,
// 0, 10, 10) and (20, 5, 10, 10) give (0, 0, 30, 15), including the gap between them.
CanvasDamage merge_damage(const CanvasDamage& a, const CanvasDamage& b) {
  if (a.kind == CanvasDamage::Full || b.kind == CanvasDamage::Full) return CanvasDamage::full();
  if (a.kind == CanvasDamage::None) return b;
  if (b.kind == CanvasDamage::None) return a;
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return CanvasDamage::rect(x0, y0, x1 - x0, y1 - y0);
}

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

void include(CanvasBox& box, float x, float y) {
  // A NaN coordinate cannot be bounded: that axis becomes infinite.
  if (std::isnan(x)) {
    box.min_x = -kInf;
    box.max_x = kInf;
  } else {
    box.min_x = box.empty() ? x : std::min(box.min_x, x);
    box.max_x = box.empty() ? x : std::max(box.max_x, x);
  }
  // The y axis tests its own range for the first point, because x has already been written by now.
  if (std::isnan(y)) {
    box.min_y = -kInf;
    box.max_y = kInf;
  } else if (box.min_y > box.max_y) {
    box.min_y = box.max_y = y;
  } else {
    box.min_y = std::min(box.min_y, y);
    box.max_y = std::max(box.max_y, y);
  }
}

void include_box(CanvasBox& into, const CanvasBox& box) {
  // An empty box has its limits the wrong way round, so it must not take part in the minimum and
  // maximum below.
  if (box.empty()) return;
  if (into.empty()) {
    into = box;
    return;
  }
  into.min_x = std::min(into.min_x, box.min_x);
  into.min_y = std::min(into.min_y, box.min_y);
  into.max_x = std::max(into.max_x, box.max_x);
  into.max_y = std::max(into.max_y, box.max_y);
}

void grow(CanvasBox& box, float by) {
  // Without this test, growing could push the reversed limits of an empty box past each other and
  // turn it into a real area.
  if (box.empty()) return;
  box.min_x -= by;
  box.min_y -= by;
  box.max_x += by;
  box.max_y += by;
}

struct Point {
  float x, y;
};

// With a = d = 2, b = c = 0, e = 10 and f = 20, the point (3, 4) becomes (16, 28).
Point apply(const CanvasWalkState& m, float x, float y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

void include_point(CanvasBox& box, const CanvasWalkState& m, float x, float y) {
  const auto p = apply(m, x, y);
  include(box, p.x, p.y);
}

// The transformed corners of an axis-aligned rectangle in user space.
void include_rect(CanvasBox& box, const CanvasWalkState& m, float x0, float y0, float x1, float y1) {
  // All four corners are needed, because under rotation or skew any of them can be the outermost.
  // Negative widths and heights work too, as the corners may come in any order.
  include_point(box, m, x0, y0);
  include_point(box, m, x1, y0);
  include_point(box, m, x0, y1);
  include_point(box, m, x1, y1);
}

// The current point and the subpath's start are stored already transformed, so a later change of
// the matrix does not move them.
void move_to(CanvasPathRecord& path, const CanvasWalkState& m, float x, float y) {
  const auto p = apply(m, x, y);
  include(path.box, p.x, p.y);
  path.has_current = true;
  path.cx = path.start_x = p.x;
  path.cy = path.start_y = p.y;
}

void line_to(CanvasPathRecord& path, const CanvasWalkState& m, float x, float y) {
  const auto p = apply(m, x, y);
  include(path.box, p.x, p.y);
  // Without a current point, the line only marks where the subpath starts.
  if (!path.has_current) {
    path.start_x = p.x;
    path.start_y = p.y;
  }
  path.has_current = true;
  path.cx = p.x;
  path.cy = p.y;
}

// An infinite box ends up as full damage once a changed drawing command uses it.
void make_infinite(CanvasBox& box) { box = {-kInf, -kInf, kInf, kInf}; }

// Bounds an arc that is tangent to the line from the current point to (x1, y1) and to the line
// from there to (x2, y2). The corner and both tangent points are included, and the arc lies inside
// their triangle.
void arc_to_bounds(CanvasPathRecord& path, const CanvasWalkState& m, float x1, float y1, float x2, float y2, float r) {
  if (r < 0) return;
  if (!path.has_current) {
    move_to(path, m, x1, y1);
    return;
  }
  // The current point is kept transformed; the arc is built in user space.
  const double det = static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c;
  // A matrix that cannot be inverted gives no way back to user space, so the path is treated as
  // unbounded.
  if (det == 0 || !std::isfinite(det)) {
    make_infinite(path.box);
    return;
  }
  // Inverts the matrix for the current point: the translation is taken off first, then the 2 by 2
  // part is undone.
  const double px = path.cx - m.e, py = path.cy - m.f;
  const double x0 = (m.d * px - m.c * py) / det, y0 = (-m.b * px + m.a * py) / det;
  include_point(path.box, m, x1, y1);
  const double l0 = std::hypot(x0 - x1, y0 - y1), l2 = std::hypot(x2 - x1, y2 - y1);
  bool arc = std::isfinite(r) && r > 0 && l0 >= 1e-9 && l2 >= 1e-9;
  double tx = 0, ty = 0, ux = 0, uy = 0;
  if (arc) {
    tx = (x0 - x1) / l0;
    ty = (y0 - y1) / l0;
    ux = (x2 - x1) / l2;
    uy = (y2 - y1) / l2;
    // The cross product of the two unit directions is close to 0 when the three points lie on a
    // line, where no tangent arc exists.
    arc = std::abs(tx * uy - ty * ux) >= 1e-9;
  }
  // Without a usable arc, the segment is a straight line to (x1, y1), which is already in the box.
  if (!arc) {
    const auto p = apply(m, x1, y1);
    path.cx = p.x;
    path.cy = p.y;
    return;
  }
  const double phi = std::acos(std::clamp(tx * ux + ty * uy, -1.0, 1.0));
  // Distance from the corner to each tangent point. From (0, 0) with corner (10, 0), end (10, 10)
  // and radius 5, phi is 90 degrees and the distance is 5, so the points are (5, 0) and (10, 5).
  // The second becomes the current point.
  const double along = r / std::tan(phi / 2);
  include_point(path.box, m, static_cast<float>(x1 + tx * along), static_cast<float>(y1 + ty * along));
  const auto end = apply(m, static_cast<float>(x1 + ux * along), static_cast<float>(y1 + uy * along));
  include(path.box, end.x, end.y);
  path.cx = end.x;
  path.cy = end.y;
}

}  // namespace

// Adds one segment to the path's bounds and moves its current point. Coordinates are resolved and
// transformed now, with the matrix in force when the segment is added.
void extend_path_bounds(CanvasPathRecord& path, const CanvasPathSegment& segment, const CanvasWalkState& m,
                        const std::vector<CanvasVariable>& variables) {
  auto v = [&](const CanvasValue& value) { return resolve_canvas_value(value, variables); };
  namespace seg = canvas_seg;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, seg::MoveTo>) {
          move_to(path, m, v(s.x), v(s.y));
        } else if constexpr (std::is_same_v<T, seg::LineTo>) {
          line_to(path, m, v(s.x), v(s.y));
        } else if constexpr (std::is_same_v<T, seg::QuadraticCurveTo>) {
          // A curve stays inside the hull of its end points and control points, so including the
          // control points bounds it without solving for its extremes.
          include_point(path.box, m, v(s.cpx), v(s.cpy));
          line_to(path, m, v(s.x), v(s.y));
        } else if constexpr (std::is_same_v<T, seg::BezierCurveTo>) {
          include_point(path.box, m, v(s.cp1x), v(s.cp1y));
          include_point(path.box, m, v(s.cp2x), v(s.cp2y));
          line_to(path, m, v(s.x), v(s.y));
        } else if constexpr (std::is_same_v<T, seg::Arc>) {
          const float r = v(s.radius), x = v(s.x), y = v(s.y);
          if (r < 0) return;
          // The box of the whole circle is used, whatever part of it the arc covers.
          include_rect(path.box, m, x - r, y - r, x + r, y + r);
          const float start = v(s.start_angle);
          const float end = start + arc_sweep(s.anticlockwise, start, v(s.end_angle));
          if (!path.has_current) {
            const auto c = apply(m, x, y);
            path.start_x = c.x;
            path.start_y = c.y;
          }
          // With centre (50, 50), radius 10, start 0 and a sweep of a quarter turn, the current
          // point becomes (50, 60).
          const auto p = apply(m, x + r * std::cos(end), y + r * std::sin(end));
          path.has_current = true;
          path.cx = p.x;
          path.cy = p.y;
        } else if constexpr (std::is_same_v<T, seg::ArcTo>) {
          arc_to_bounds(path, m, v(s.x1), v(s.y1), v(s.x2), v(s.y2), v(s.radius));
        } else if constexpr (std::is_same_v<T, seg::Ellipse>) {
          const float rx = v(s.radius_x), ry = v(s.radius_y), x = v(s.x), y = v(s.y);
          if (rx < 0 || ry < 0) return;
          // A square with the larger radius as its half side holds the ellipse at any rotation, so
          // the rotation matters only for the end point below.
          const float half = std::max(rx, ry);
          include_rect(path.box, m, x - half, y - half, x + half, y + half);
          const float start = v(s.start_angle), rot = v(s.rotation);
          const float end = start + arc_sweep(s.anticlockwise, start, v(s.end_angle));
          // The end point is found on the unrotated ellipse first and then turned by the rotation
          // around the centre.
          const float ex = rx * std::cos(end), ey = ry * std::sin(end);
          if (!path.has_current) {
            const auto c = apply(m, x, y);
            path.start_x = c.x;
            path.start_y = c.y;
          }
          const auto p =
              apply(m, x + ex * std::cos(rot) - ey * std::sin(rot), y + ex * std::sin(rot) + ey * std::cos(rot));
          path.has_current = true;
          path.cx = p.x;
          path.cy = p.y;
        } else if constexpr (std::is_same_v<T, seg::Rect> || std::is_same_v<T, seg::RoundRect>) {
          const float x = v(s.x), y = v(s.y);
          include_rect(path.box, m, x, y, x + v(s.width), y + v(s.height));
          // Leaves the current point at the rectangle's origin, where a following segment starts.
          move_to(path, m, x, y);
        } else {
          // The remaining segment goes back to the subpath's start and adds no new area.
          path.cx = path.start_x;
          path.cy = path.start_y;
        }
      },
      segment);
}

namespace {

// m = k × σ × width / 2, σ the matrix's largest singular value.
float stroke_margin(const CanvasWalkState& w) {
  const float f = w.a * w.a + w.b * w.b + w.c * w.c + w.d * w.d;
  const float det = w.a * w.d - w.b * w.c;
  // The maximum with 0 keeps a rounding error from making the inner root negative, which would
  // turn the margin into NaN.
  const float sigma = std::sqrt((f + std::sqrt(std::max(f * f - 4 * det * det, 0.0f))) / 2);
  // A miter tip can reach the miter limit times half the width from the path, so with that join
  // the limit sets the factor.
  float k = w.line_join == 0 ? std::max(1.0f, w.miter_limit) : 1.0f;
  // The corner of a square end lies half a width times the square root of 2 from the line's end.
  if (w.line_cap == 2) k = std::max(k, 1.4142135f);
  return k * sigma * w.line_width / 2;
}

size_t scalar_count(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
    // UTF-8 continuation bytes have 10 as their top bits, so skipping them counts code points: a
    // two-byte letter counts once.
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

// Estimates the text's extent without measuring it, at one and a half font sizes per code point.
// Four characters at size 10 give 60; centred at x = 100, with half a size added on each side, the
// box runs from 65 to 135.
CanvasBox text_box(const CanvasWalkState& w, const std::string& text, float x, float y,
                   const std::optional<float>& max_width) {
  const float s = w.font_size;
  const float estimate = static_cast<float>(scalar_count(text)) * s * 1.5f;
  float width = estimate;
  // A maximum width replaces the estimate only when it is smaller. Negative and NaN limits are
  // ignored.
  if (max_width && *max_width >= 0 && !std::isnan(*max_width) && *max_width <= estimate) width = *max_width;
  float x0 = 0, x1 = 0;
  switch (w.text_align) {
    case 2: x0 = x - s / 2; x1 = x + width + s / 2; break;
    case 3: x0 = x - width - s / 2; x1 = x + s / 2; break;
    case 4: x0 = x - width / 2 - s / 2; x1 = x + width / 2 + s / 2; break;
    // Other alignments do not say here on which side of x the text lies, so the box takes the full
    // width both ways.
    default: x0 = x - width - s / 2; x1 = x + width + s / 2; break;
  }
  CanvasBox box;
  // One and a half sizes above and below y leave room for the text wherever its baseline puts it.
  include_rect(box, w, x0, y - 1.5f * s, x1, y + 1.5f * s);
  return box;
}

// The state of one replay. `w` is what Save and Restore handle, `path` is the current path outside
// that stack, and `acc` collects the damage. Once `full` is set, the boxes no longer matter. The
// two references must outlive the walk.
struct Walk {
  const std::vector<CanvasVariable>& vars;
  const std::vector<uint16_t>& changed;
  CanvasWalkState w;
  CanvasPathRecord path;
  CanvasBox acc;
  bool full = false;

  // True only for a value read from a variable whose slot is in the changed list; constants never
  // depend on anything.
  bool dep(const CanvasValue& value) const {
    return value.is_var() && std::find(changed.begin(), changed.end(), value.slot) != changed.end();
  }
  float val(const CanvasValue& value) const { return resolve_canvas_value(value, vars); }

  // Applies the new matrix before the existing one, as canvas transforms do. After a translation
  // by 10, scaling by 2 keeps e at 10, so x = 5 lands on 20.
  void multiply(float a, float b, float c, float d, float e, float f) {
    // A copy is needed because the assignments below overwrite fields that later ones still read.
    const CanvasWalkState m = w;
    w.a = m.a * a + m.c * b;
    w.b = m.b * a + m.d * b;
    w.c = m.a * c + m.c * d;
    w.d = m.b * c + m.d * d;
    w.e = m.a * e + m.c * f + m.e;
    w.f = m.b * e + m.d * f + m.f;
  }

  void affected(CanvasBox box) {
    // Other composite modes can change pixels outside the shape that is drawn, so no box is enough
    // for them.
    if (!w.source_over) {
      full = true;
      return;
    }
    if (w.shadow_visible && !box.empty()) {
      // The offset is added to the transformed box, since canvas shadows ignore the matrix. For a
      // box from 10 to 20 with offset 3 and blur 4, the shadow covers 13 to 23 and grows to 5 to
      // 31.
      CanvasBox shadow = box;
      shadow.min_x += w.shadow_x;
      shadow.max_x += w.shadow_x;
      shadow.min_y += w.shadow_y;
      shadow.max_y += w.shadow_y;
      grow(shadow, 2 * w.shadow_blur);
      include_box(box, shadow);
    }
    include_box(acc, box);
  }

  // The box of a Fill/Stroke/Clip path and whether the path is affected.
  std::pair<CanvasBox, bool> path_of(const CanvasPath& object) const {
    // The current path was transformed while it was built, so its stored box and flag are used as
    // they are.
    if (!object) return {path.box, path.changed || w.transform_changed};
    CanvasPathRecord record;
    bool depends = w.transform_changed;
    for (const auto& segment : *object) {
      // A path object is measured afresh with the matrix at the time of drawing. All segments are
      // measured even after one is found to depend on a change, as the box must cover the whole
      // path.
      extend_path_bounds(record, segment, w, vars);
      depends = depends || segment_uses_value(segment, [this](const CanvasValue& v) { return dep(v); });
    }
    return {record.box, depends};
  }

  CanvasBox rect_box(const CanvasValue& x, const CanvasValue& y, const CanvasValue& width,
                     const CanvasValue& height) const {
    const float x0 = val(x), y0 = val(y);
    CanvasBox box;
    include_rect(box, w, x0, y0, x0 + val(width), y0 + val(height));
    return box;
  }

  void command(const CanvasCommand& command, std::vector<CanvasWalkState>& stack) {
    namespace cmd = canvas_cmd;
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, cmd::Save>) {
            // The changed flags are saved along with the matrix. A variable translation between
            // Save and Restore therefore marks only what is drawn between them.
            stack.push_back(w);
          } else if constexpr (std::is_same_v<T, cmd::Restore>) {
            // A Restore without a matching Save changes nothing.
            if (!stack.empty()) {
              w = stack.back();
              stack.pop_back();
            }
          } else if constexpr (std::is_same_v<T, cmd::Translate>) {
            multiply(1, 0, 0, 1, val(c.x), val(c.y));
            w.transform_changed = w.transform_changed || dep(c.x) || dep(c.y);
          } else if constexpr (std::is_same_v<T, cmd::Scale>) {
            multiply(val(c.x), 0, 0, val(c.y), 0, 0);
            w.transform_changed = w.transform_changed || dep(c.x) || dep(c.y);
          } else if constexpr (std::is_same_v<T, cmd::Rotate>) {
            const float t = val(c.angle);
            multiply(std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0);
            w.transform_changed = w.transform_changed || dep(c.angle);
          } else if constexpr (std::is_same_v<T, cmd::Transform> || std::is_same_v<T, cmd::SetTransform>) {
            const bool d = dep(c.a) || dep(c.b) || dep(c.c) || dep(c.d) || dep(c.e) || dep(c.f);
            if constexpr (std::is_same_v<T, cmd::SetTransform>) {
              // The matrix starts again from identity, so earlier changes no longer matter and the
              // flag is replaced, not combined as for Transform.
              w.a = 1, w.b = 0, w.c = 0, w.d = 1, w.e = 0, w.f = 0;
              w.transform_changed = d;
            } else {
              w.transform_changed = w.transform_changed || d;
            }
            multiply(val(c.a), val(c.b), val(c.c), val(c.d), val(c.e), val(c.f));
          } else if constexpr (std::is_same_v<T, cmd::BeginPath>) {
            // Resets the box, the current point and the changed flag together.
            path = {};
          } else if constexpr (std::is_same_v<T, cmd::PathSegment>) {
            extend_path_bounds(path, c.segment, w, vars);
            // The flag is kept with the path because the matrix may be restored before the path is
            // drawn, while the segment has already moved.
            path.changed = path.changed || w.transform_changed ||
                           segment_uses_value(c.segment, [this](const CanvasValue& v) { return dep(v); });
          } else if constexpr (std::is_same_v<T, cmd::FillStyle>) {
            // The flag is set anew by each paint, so a constant colour clears the effect of an
            // earlier variable one.
            w.fill_style_changed = c.paint.tag == 1 && dep(CanvasValue::var(c.paint.slot));
          } else if constexpr (std::is_same_v<T, cmd::StrokeStyle>) {
            w.stroke_style_changed = c.paint.tag == 1 && dep(CanvasValue::var(c.paint.slot));
          } else if constexpr (std::is_same_v<T, cmd::LineWidth>) {
            const float width = val(c.width);
            // Widths that are zero, negative or not finite leave the last valid one in force, as
            // in the canvas standard. The changed flag is still taken from the new value.
            if (width > 0 && std::isfinite(width)) w.line_width = width;
            w.line_width_changed = dep(c.width);
          } else if constexpr (std::is_same_v<T, cmd::LineDashOffset>) {
            w.dash_offset_changed = dep(c.offset);
          } else if constexpr (std::is_same_v<T, cmd::GlobalAlpha>) {
            w.alpha_changed = dep(c.alpha);
          } else if constexpr (std::is_same_v<T, cmd::LineCap>) {
            w.line_cap = c.cap;
          } else if constexpr (std::is_same_v<T, cmd::LineJoin>) {
            w.line_join = c.join;
          } else if constexpr (std::is_same_v<T, cmd::MiterLimit>) {
            w.miter_limit = c.limit;
          } else if constexpr (std::is_same_v<T, cmd::ShadowBlur>) {
            w.shadow_blur = c.blur;
          } else if constexpr (std::is_same_v<T, cmd::ShadowOffset>) {
            w.shadow_x = c.x;
            w.shadow_y = c.y;
          } else if constexpr (std::is_same_v<T, cmd::TextAlign>) {
            w.text_align = c.align;
          } else if constexpr (std::is_same_v<T, cmd::Font>) {
            w.font_size = c.size;
          } else if constexpr (std::is_same_v<T, cmd::CompositeOperation>) {
            w.source_over = c.op == 0;
          } else if constexpr (std::is_same_v<T, cmd::ShadowColor>) {
            // The low byte of the colour decides whether there is a shadow at all; at 0 no shadow
            // area is added.
            w.shadow_visible = (c.colour & 0xFF) != 0;
          } else if constexpr (std::is_same_v<T, cmd::Fill>) {
            auto [box, hit] = path_of(c.path);
            if (hit || w.alpha_changed || w.fill_style_changed) affected(box);
          } else if constexpr (std::is_same_v<T, cmd::Stroke>) {
            auto [box, hit] = path_of(c.path);
            if (hit || w.alpha_changed || w.stroke_style_changed || w.line_width_changed || w.dash_offset_changed) {
              // The box holds only the outline's centre line, so half the stroke and its joins are
              // added around it.
              grow(box, stroke_margin(w));
              affected(box);
            }
          } else if constexpr (std::is_same_v<T, cmd::Clip>) {
            // A changed clip can show or hide anything drawn after it. An unchanged clip is not
            // used to shrink later boxes, which may then be larger than what is painted.
            if (path_of(c.path).second) full = true;
          } else if constexpr (std::is_same_v<T, cmd::FillRect> || std::is_same_v<T, cmd::ClearRect>) {
            bool hit = dep(c.x) || dep(c.y) || dep(c.width) || dep(c.height) || w.transform_changed;
            // Clearing uses neither paint nor alpha, so those flags count for filled rectangles
            // only.
            if constexpr (std::is_same_v<T, cmd::FillRect>) hit = hit || w.alpha_changed || w.fill_style_changed;
            if (hit) affected(rect_box(c.x, c.y, c.width, c.height));
          } else if constexpr (std::is_same_v<T, cmd::StrokeRect>) {
            if (dep(c.x) || dep(c.y) || dep(c.width) || dep(c.height) || w.transform_changed || w.alpha_changed ||
                w.stroke_style_changed || w.line_width_changed || w.dash_offset_changed) {
              auto box = rect_box(c.x, c.y, c.width, c.height);
              grow(box, stroke_margin(w));
              affected(box);
            }
          } else if constexpr (std::is_same_v<T, cmd::FillText>) {
            if (dep(c.x) || dep(c.y) || w.transform_changed || w.alpha_changed || w.fill_style_changed)
              affected(text_box(w, c.text ? *c.text : std::string(), val(c.x), val(c.y), c.max_width));
          } else if constexpr (std::is_same_v<T, cmd::StrokeText>) {
            if (dep(c.x) || dep(c.y) || w.transform_changed || w.alpha_changed || w.stroke_style_changed ||
                w.line_width_changed || w.dash_offset_changed) {
              auto box = text_box(w, c.text ? *c.text : std::string(), val(c.x), val(c.y), c.max_width);
              grow(box, stroke_margin(w));
              affected(box);
            }
          } else if constexpr (std::is_same_v<T, cmd::DrawImage>) {
            if (dep(c.dx) || dep(c.dy) || dep(c.dw) || dep(c.dh) || w.transform_changed || w.alpha_changed) {
              const float dw = val(c.dw), dh = val(c.dh);
              // A NaN size gives no rectangle to bound, so the whole canvas is repainted.
              if (std::isnan(dw) || std::isnan(dh)) {
                full = true;
                return;
              }
              affected(rect_box(c.dx, c.dy, c.dw, c.dh));
            }
          }
          // LineDash, FontVariant and TextBaseline do not move extents.
        },
        command);
  }
};

}  // namespace

CanvasDamage canvas_damage(const std::vector<CanvasCommand>& commands, const std::vector<CanvasVariable>& variables,
                           const std::vector<uint16_t>& changed, std::vector<CanvasWalkState>& stack) {
  // The caller's stack serves as working storage; nothing from an earlier call is kept.
  stack.clear();
  Walk walk{variables, changed, {}, {}, {}, false};
  for (const auto& command : commands) {
    walk.command(command, stack);
    // Full damage cannot grow any further, so the remaining commands are skipped.
    if (walk.full) return CanvasDamage::full();
  }
  auto& box = walk.acc;
  // No drawing command depended on the changed variables, so nothing needs repainting.
  if (box.empty()) return CanvasDamage::none();
  if (!std::isfinite(box.min_x) || !std::isfinite(box.min_y) || !std::isfinite(box.max_x) ||
      !std::isfinite(box.max_y))
    return CanvasDamage::full();
  // Two units of slack are added before rounding outwards to whole numbers. A range from 10.3 to
  // 20.6 grows to 8.3 to 22.6 and becomes 8 to 23, a width of 15.
  grow(box, 2);
  const float x = std::floor(box.min_x), y = std::floor(box.min_y);
  return CanvasDamage::rect(x, y, std::ceil(box.max_x) - x, std::ceil(box.max_y) - y);
}

}  // namespace vyx::host
