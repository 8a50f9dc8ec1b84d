/*
 * Checks how child transforms are snapped, nudged and composed, and where allocation lengths are
 * clamped, with plain values and no widgets.
 */
#include "host/gtk/widget_tree.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <climits>
#include <cmath>

namespace vyx::host {
namespace {

TEST(ChildTransform, SnapsToDevicePixelsAndNudgesHalfAlignedOffsets) {
  struct Case {
    float x, y, scale;
    float dx, dy;
  } cases[] = {
      {10.3f, 0, 2, 10.5f, 0},
      {10.3f, 0, 0, 10, 0},
      {-0.5f, 2.5f, 0, -1, 3},               // halves away from zero
      {10, 0.5f, 2, 10.00390625f, 0.5f},     // whole x, fractional y: nudged
      {10.5f, 0.5f, 2, 10.5f, 0.5f},         // fractional x: left alone
      {10, 4, 2, 10, 4},                     // both whole: left alone
      {0.4f, 0.26f, 4, 0.5f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " @" << c.scale);
    TransformPtr t = child_transform(nullptr, c.x, c.y, c.scale);
    float dx = 0, dy = 0;
    // GSK represents the identity transform as null, for which the zero offsets set above are
    // already right.
    if (t) {
      // Checked first, because gsk_transform_to_translate requires a 2D translation.
      ASSERT_EQ(gsk_transform_get_category(t.get()), GSK_TRANSFORM_CATEGORY_2D_TRANSLATE);
      gsk_transform_to_translate(t.get(), &dx, &dy);
    }
    EXPECT_FLOAT_EQ(dx, c.dx);
    EXPECT_FLOAT_EQ(dy, c.dy);
  }
}

TEST(ChildTransform, ViewTransformFollowsTheOffsetAndIsNotNudged) {
  // A quarter turn sends (1, 0) to (0, 1), and the offset then moves it to (10, 1.5). The same
  // offset alone would be nudged, but the rotation changes the category.
  GskTransform* rotate = gsk_transform_rotate(nullptr, 90);
  TransformPtr t = child_transform(rotate, 10, 0.5f, 2);
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t unit = GRAPHENE_POINT_INIT(1, 0);
  graphene_point_t a, b;
  gsk_transform_transform_point(t.get(), &origin, &a);
  gsk_transform_transform_point(t.get(), &unit, &b);
  EXPECT_FLOAT_EQ(a.x, 10);
  EXPECT_FLOAT_EQ(a.y, 0.5f);
  EXPECT_NEAR(b.x, 10, 1e-5);
  EXPECT_NEAR(b.y, 1.5f, 1e-5);
  // child_transform did not take over this reference, so the test releases it.
  gsk_transform_unref(rotate);
}

TEST(AllocationLength, RoundsUpAndClamps) {
  EXPECT_EQ(allocation_length(99.2f), 100);
  EXPECT_EQ(allocation_length(100), 100);
  EXPECT_EQ(allocation_length(-3), 0);
  EXPECT_EQ(allocation_length(NAN), 0);
  EXPECT_EQ(allocation_length(1e12f), INT_MAX);
  EXPECT_EQ(allocation_length(INFINITY), INT_MAX);
}

}  // namespace
}  // namespace vyx::host
