#include "host/decor/gradient.hpp"

#include <gtest/gtest.h>

#include "host/decor/decor.hpp"

namespace vyx::host {
namespace {

TEST(NormalizeStops, Table) {
  struct Case {
    const char* name;
    std::vector<ColorStop> stops;
    float start, end;
    std::vector<ColorStop> expected;
  };
  const Case cases[] = {
      {"kept inside the range", {{0xff0000ff, 0.2f}, {0x0000ffff, 0.8f}}, 0, 1,
       {{0xff0000ff, 0.2f}, {0x0000ffff, 0.8f}}},
      {"stretched over a repeating range", {{0xff0000ff, 0.2f}, {0x0000ffff, 0.8f}}, 0.2f, 0.8f,
       {{0xff0000ff, 0}, {0x0000ffff, 1}}},
      {"cut at both ends", {{0x000000ff, -1}, {0xc8c8c8ff, 2}}, 0, 1,
       {{0x434343ff, 0}, {0x858585ff, 1}}},
      {"all before the range: the last colour", {{0xff0000ff, -2}, {0x00ff00ff, -1}}, 0, 1,
       {{0x00ff00ff, 0}, {0x00ff00ff, 1}}},
      {"all beyond the range: the first colour", {{0xff0000ff, 2}, {0x00ff00ff, 3}}, 0, 1,
       {{0xff0000ff, 0}, {0xff0000ff, 1}}},
      {"one stop inside", {{0xff0000ff, 0.5f}, {0x00ff00ff, 3}}, 0, 1,
       {{0xff0000ff, 0.5f}, {0xcc3300ff, 1}}},
      {"empty", {}, 0, 1, {{0, 0}, {0, 1}}},
  };
  std::vector<ColorStop> out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    normalize_stops(c.stops, c.start, c.end, out);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].first, c.expected[i].first) << std::hex << out[i].first;
      EXPECT_NEAR(out[i].second, c.expected[i].second, 1e-6f);
    }
  }
}

TEST(NormalizeStops, TransparentStopsBorrowTheNextVisibleHueElseThePrevious) {
  std::vector<ColorStop> stops{{0x00000000, 0}, {0x0000ffff, 0.5f}, {0xff000080, 0.7f}, {0x12345600, 1}};
  borrow_transparent_hues(stops);
  EXPECT_EQ(stops[0].first, 0x0000ff00u);
  EXPECT_EQ(stops[1].first, 0x0000ffffu);
  EXPECT_EQ(stops[3].first, 0xff000000u);
  std::vector<ColorStop> invisible{{0x11223300, 0}, {0x44556600, 1}};
  borrow_transparent_hues(invisible);
  EXPECT_EQ(invisible[0].first, 0x11223300u);
}

TEST(CornerRadii, OverlappingCornersScaleTogether) {
  struct Case {
    CornerRadii radii;
    float w, h;
    std::array<float, 4> expected;
  };
  const float f = 50.0f / 120.0f;
  const Case cases[] = {
      {{60, 60, 60, 60}, 100, 50, {60 * f, 60 * f, 60 * f, 60 * f}},
      {{10, 0, 0, 0}, 100, 50, {10, 0, 0, 0}},
      {{100, 100, 0, 0}, 100, 400, {50, 50, 0, 0}},
      {{5, 5, 5, 5}, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto r = scaled_corner_radii(c.radii, c.w, c.h);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r[i], c.expected[i]) << i;
  }
}

}  // namespace
}  // namespace vyx::host
