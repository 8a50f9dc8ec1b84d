#include "host/canvas/canvas_path.hpp"

#include <gtest/gtest.h>

#include "host/canvas/canvas_test_values.hpp"

#include <numbers>

namespace vyx::host {
namespace {

namespace seg = canvas_seg;
using V = CanvasValue;
using testing::lit;
constexpr float kPi = std::numbers::pi_v<float>;

TEST(CanvasPath, ArcSweep) {
  EXPECT_FLOAT_EQ(arc_sweep(false, 0, 3 * kPi), 6.2831855f);
  EXPECT_FLOAT_EQ(arc_sweep(true, 0, kPi / 2), -3 * kPi / 2);
  EXPECT_FLOAT_EQ(arc_sweep(false, kPi / 2, 0), 3 * kPi / 2);
  EXPECT_FLOAT_EQ(arc_sweep(true, 3 * kPi, 0), -6.2831855f);
  EXPECT_FLOAT_EQ(arc_sweep(false, 1, 1), 0);
}

// The flattened path's points, in device space.
std::vector<std::pair<double, double>> points(const std::vector<CanvasPathSegment>& segments) {
  auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  auto* cr = cairo_create(surface);
  for (const auto& s : segments) add_path_segment(cr, s, {});
  auto* path = cairo_copy_path_flat(cr);
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    if (path->data[i].header.type != CAIRO_PATH_CLOSE_PATH) out.emplace_back(path->data[i + 1].point.x, path->data[i + 1].point.y);
  }
  cairo_path_destroy(path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

using Points = std::vector<std::pair<double, double>>;

TEST(CanvasPath, DegenerateSegments) {
  // Radius 0, or p1 on the line p0-p2: a straight line to p1.
  EXPECT_EQ(points({seg::MoveTo{lit(0), lit(0)}, seg::ArcTo{lit(10), lit(0), lit(10), lit(10), lit(0)}}), (Points{{0, 0}, {10, 0}}));
  EXPECT_EQ(points({seg::MoveTo{lit(0), lit(0)}, seg::ArcTo{lit(5), lit(0), lit(10), lit(0), lit(3)}}), (Points{{0, 0}, {5, 0}}));
  // On an empty path it only moves.
  EXPECT_EQ(points({seg::ArcTo{lit(5), lit(6), lit(10), lit(0), lit(3)}}), (Points{{5, 6}}));
  // Start = end: only the joining line to the arc's start.
  EXPECT_EQ(points({seg::MoveTo{lit(0), lit(0)}, seg::Arc{lit(10), lit(10), lit(5), lit(0), lit(0), false}}),
            (Points{{0, 0}, {15, 10}}));
  // A negative radius drops the arc.
  EXPECT_EQ(points({seg::MoveTo{lit(0), lit(0)}, seg::Arc{lit(10), lit(10), lit(-1), lit(0), lit(1), false}}), (Points{{0, 0}}));
  // All radii 0: a plain rectangle and a move to its corner.
  EXPECT_EQ(points({seg::RoundRect{lit(1), lit(2), lit(3), lit(4), lit(0), lit(0), lit(0), lit(0)}}),
            (Points{{1, 2}, {4, 2}, {4, 6}, {1, 6}, {1, 2}}));
}

TEST(CanvasPath, CurvesAndArcs) {
  // A quadratic on an empty path starts at its control point.
  auto q = points({seg::QuadraticCurveTo{lit(3), lit(4), lit(8), lit(8)}});
  EXPECT_EQ(q.front(), std::make_pair(3.0, 4.0));
  EXPECT_EQ(q.back(), std::make_pair(8.0, 8.0));
  // The tangent arc of a right-angle corner ends at the second tangent point.
  auto a = points({seg::MoveTo{lit(0), lit(0)}, seg::ArcTo{lit(10), lit(0), lit(10), lit(10), lit(4)}});
  EXPECT_NEAR(a[1].first, 6, 1e-6);
  EXPECT_NEAR(a.back().first, 10, 1e-6);
  EXPECT_NEAR(a.back().second, 4, 1e-6);
  // Radii 30 on a 100 × 40 box scale to 20: the top edge starts at x 20.
  auto r = points({seg::RoundRect{lit(0), lit(0), lit(100), lit(40), lit(30), lit(30), lit(30), lit(30)}});
  EXPECT_EQ(r.front(), std::make_pair(20.0, 0.0));
  EXPECT_NEAR(r[1].first, 80, 1e-6);
  // A flat ellipse stays within its vertical line.
  for (auto [x, y] : points({seg::Ellipse{lit(5), lit(5), lit(0), lit(10), lit(0), lit(0), lit(2 * kPi), false}})) {
    EXPECT_NEAR(x, 5, 1e-4);
    EXPECT_LE(std::abs(y - 5), 10.0001);
  }
}

}  // namespace
}  // namespace vyx::host
