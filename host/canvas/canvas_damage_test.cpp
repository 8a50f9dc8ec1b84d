/*
 * Checks the damage estimate by running command lists through the walk and comparing the kind and
 * rectangle it reports. The table test walks each list with the old and then the new value of one
 * variable and merges the results, so both the place a shape leaves and the place it reaches are
 * covered. Two further tests call the merge rule and the path bounds directly, the latter feeding
 * one path record through several segments in order.
 */
#include "host/canvas/canvas_damage.hpp"

#include <gtest/gtest.h>

#include "host/canvas/canvas_test_values.hpp"

#include <bit>
#include <cmath>

namespace vyx::host {
namespace {

namespace cmd = canvas_cmd;
namespace seg = canvas_seg;
using V = CanvasValue;

// Stores the float's raw bits, because a variable's value field is a 32-bit integer;
// resolve_canvas_value reverses this with the same bit cast.
CanvasVariable num(float v) { return {kCanvasVarNumber, std::bit_cast<uint32_t>(v)}; }
CanvasVariable colour(uint32_t rgba) { return {kCanvasVarColour, rgba}; }

// Damage of a change of slot 0 from `before` to `after`, merged as the
// variable update does it.
CanvasDamage change(const std::vector<CanvasCommand>& commands, CanvasVariable before, CanvasVariable after) {
  // One stack serves both walks. Slot 0 is listed as changed in each of them whether or not the
  // values differ, so cases with equal before and after values still expect damage.
  std::vector<CanvasWalkState> stack;
  std::vector<uint16_t> changed{0};
  const auto old_damage = canvas_damage(commands, {before}, changed, stack);
  // Full already covers whatever the second walk could add, so the new value is not walked.
  if (old_damage.kind == CanvasDamage::Full) return old_damage;
  return merge_damage(old_damage, canvas_damage(commands, {after}, changed, stack));
}

// Slot 0 is the only variable that change() supplies, so every operand meant to vary must use this
// one.
const V x0 = V::var(0);
using testing::lit;

// Expected rectangles include a margin of 2 on each side. For "moved rect", x = 5 covers 3 to 27
// and x = 50 covers 48 to 72, so the union starts at 3 and is 69 wide; y runs from 8 to 32, which
// is 24 tall.
TEST(CanvasDamage, Rules) {
  struct Case {
    const char* name;
    std::vector<CanvasCommand> commands;
    CanvasVariable before, after;
    CanvasDamage want;
  };
  const auto path = make_canvas_path({seg::Rect{x0, lit(0), lit(10), lit(10)}});
  // Fractional edges are expected to round outward to whole units. In "miter stroke" the right
  // edge is 10.5 + 20 + 2 = 32.5, taken as 33, and from -22 that makes a width of 55. In "shadow"
  // the bottom is 10.5 + 5 + 6 + 2 = 23.5, taken as 24, and from -3 that makes a height of 27.
  const std::vector<Case> cases = {
      {"unreferenced slot", {cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}}, num(1), num(2), CanvasDamage::none()},
      {"moved rect", {cmd::FillRect{x0, lit(10), lit(20), lit(20)}}, num(5), num(50), CanvasDamage::rect(3, 8, 69, 24)},
      {"translate before rect",
       {cmd::Translate{x0, lit(0)}, cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}},
       num(0),
       num(100),
       CanvasDamage::rect(-2, -2, 114, 14)},
      {"set transform after rect",
       {cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}, cmd::SetTransform{x0, lit(0), lit(0), lit(1), lit(0), lit(0)}},
       num(1),
       num(2),
       CanvasDamage::none()},
      {"clip path", {cmd::Clip{path, 0}, cmd::FillRect{lit(0), lit(0), lit(1), lit(1)}}, num(0), num(1), CanvasDamage::full()},
      {"colour under copy",
       {cmd::CompositeOperation{9}, cmd::FillStyle{CanvasPaint::var(0)}, cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}},
       colour(0xFF0000FF),
       colour(0x00FF00FF),
       CanvasDamage::full()},
      {"colour fills rect",
       {cmd::FillStyle{CanvasPaint::var(0)}, cmd::FillRect{lit(10), lit(10), lit(10), lit(10)}},
       colour(0xFF0000FF),
       colour(0x00FF00FF),
       CanvasDamage::rect(8, 8, 14, 14)},
      // Miter limit 10, width 4: the box grows by 20, then by 2.
      {"miter stroke",
       {cmd::LineWidth{lit(4)}, cmd::MiterLimit{10}, cmd::StrokeRect{x0, lit(0), lit(10), lit(10)}},
       num(0),
       num(0.5f),
       CanvasDamage::rect(-22, -22, 55, 54)},
      // Shadow (5, 5) blur 3: a copy moved by 5 and grown by 6.
      {"shadow",
       {cmd::ShadowColor{0x000000FF}, cmd::ShadowOffset{5, 5}, cmd::ShadowBlur{3},
        cmd::FillRect{lit(0), lit(0), lit(10), x0}},
       num(10),
       num(10.5f),
       CanvasDamage::rect(-3, -3, 26, 27)},
      {"image without size",
       {cmd::DrawImage{std::nullopt, canvas_string("a.png"), x0, lit(0), lit(NAN), lit(NAN)}},
       num(0),
       num(1),
       CanvasDamage::full()},
      // Two characters at size 10, align left at 0: -5..35 wide, -15..15 tall.
      {"text estimate",
       {cmd::TextAlign{2}, cmd::FillText{canvas_string("hé"), lit(0), x0, std::nullopt}},
       num(0),
       num(0),
       CanvasDamage::rect(-7, -17, 44, 34)},
      {"path segment", {cmd::BeginPath{}, cmd::PathSegment{seg::MoveTo{x0, lit(0)}}, cmd::PathSegment{seg::LineTo{lit(10), lit(10)}},
                        cmd::Fill{}},
       num(0), num(0), CanvasDamage::rect(-2, -2, 14, 14)},
      {"begin path forgets change",
       {cmd::PathSegment{seg::MoveTo{x0, lit(0)}}, cmd::BeginPath{}, cmd::PathSegment{seg::Rect{lit(0), lit(0), lit(5), lit(5)}},
        cmd::Fill{}},
       num(0), num(3), CanvasDamage::none()},
      {"restore undoes changed transform",
       {cmd::Save{}, cmd::Translate{x0, lit(0)}, cmd::Restore{}, cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}},
       num(0), num(5), CanvasDamage::none()},
      {"nan operand", {cmd::FillRect{x0, lit(0), lit(1), lit(1)}}, num(0), num(NAN), CanvasDamage::full()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = change(c.commands, c.before, c.after);
    EXPECT_EQ(got.kind, c.want.kind);
    // Coordinates carry meaning only for Rect, so None and Full are compared by kind alone.
    if (c.want.kind == CanvasDamage::Rect) {
      EXPECT_FLOAT_EQ(got.x, c.want.x);
      EXPECT_FLOAT_EQ(got.y, c.want.y);
      EXPECT_FLOAT_EQ(got.width, c.want.width);
      EXPECT_FLOAT_EQ(got.height, c.want.height);
    }
  }
}

TEST(CanvasDamage, Merge) {
  const auto r = CanvasDamage::rect(0, 0, 10, 10);
  EXPECT_EQ(merge_damage(CanvasDamage::none(), r), r);
  EXPECT_EQ(merge_damage(r, CanvasDamage::full()).kind, CanvasDamage::Full);
  // The spans join to 0..25 across and -5..10 down, giving 25 by 15. Small whole numbers are exact
  // in float, so plain equality works here.
  EXPECT_EQ(merge_damage(r, CanvasDamage::rect(20, -5, 5, 5)), CanvasDamage::rect(0, -5, 25, 15));
}

TEST(CanvasDamage, ArcToBounds) {
  CanvasWalkState identity;
  CanvasPathRecord path;
  extend_path_bounds(path, seg::ArcTo{lit(10), lit(10), lit(20), lit(10), lit(5)}, identity, {});
  // On an empty path it only moves.
  EXPECT_TRUE(path.has_current);
  EXPECT_FLOAT_EQ(path.cx, 10);
  // Starts a fresh record; otherwise the current point (10, 10) left by the first call would be
  // carried into the next arc.
  path = {};
  extend_path_bounds(path, seg::MoveTo{lit(0), lit(0)}, identity, {});
  extend_path_bounds(path, seg::ArcTo{lit(10), lit(0), lit(10), lit(10), lit(5)}, identity, {});
  // A right-angle corner at (10, 0) with radius 5 has its tangent points 5 away along each leg, at
  // (5, 0) and (10, 5). The path ends at the second, and the tolerance absorbs trigonometric
  // rounding.
  EXPECT_NEAR(path.cx, 10, 1e-4);
  EXPECT_NEAR(path.cy, 5, 1e-4);
  // A singular matrix cannot be inverted: the box becomes unbounded.
  CanvasWalkState flat;
  // With d = 0 the determinant is 1 * 0 - 0 * 0 = 0. The record keeps its current point from
  // above, so this arc does not take the move-only route.
  flat.d = 0;
  extend_path_bounds(path, seg::ArcTo{lit(10), lit(0), lit(10), lit(10), lit(5)}, flat, {});
  EXPECT_TRUE(std::isinf(path.box.max_x));
}

}  // namespace
}  // namespace vyx::host
