#include "vyx/style/filter_matrix.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

namespace vyx {
namespace {

Filter f(FilterKind kind, float amount) { return Filter{kind, amount, 0, 0, 0, 0}; }

// Red channel out of an input red of `v` (green, blue 0, alpha 1).
float red_of(const ColorMatrix& m, float v) { return m[0] * v + m[3] + m[4]; }

TEST(FilterMatrix, IdentityCases) {
  struct Case {
    std::vector<Filter> run;
    bool identity;
  };
  const Case cases[] = {
      {{f(FilterKind::Brightness, 1)}, true},
      {{f(FilterKind::Contrast, 1)}, true},
      {{f(FilterKind::Grayscale, 0)}, true},
      {{f(FilterKind::HueRotate, 0)}, true},
      {{f(FilterKind::Saturate, 1)}, true},
      {{f(FilterKind::Invert, 0), f(FilterKind::Opacity, 1)}, true},
      {{f(FilterKind::Grayscale, 1), f(FilterKind::Sepia, 1)}, false},
      {{f(FilterKind::Opacity, 0.5f)}, false},
      {{f(FilterKind::Invert, 1), f(FilterKind::Invert, 1)}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(is_identity(compose_color_filters(cases[i].run)), cases[i].identity) << i;
  }
}

TEST(FilterMatrix, RunIsAppliedFirstToLast) {
  // Brightness 2 then invert: 1 - 2v. Invert then brightness 2: 2 - 2v.
  const ColorMatrix a = compose_color_filters(std::vector{f(FilterKind::Brightness, 2), f(FilterKind::Invert, 1)});
  const ColorMatrix b = compose_color_filters(std::vector{f(FilterKind::Invert, 1), f(FilterKind::Brightness, 2)});
  EXPECT_FLOAT_EQ(red_of(a, 0.25f), 0.5f);
  EXPECT_FLOAT_EQ(red_of(b, 0.25f), 1.5f);
}

TEST(FilterMatrix, KnownMatrices) {
  // Full grayscale: every output row is the luma row.
  const ColorMatrix g = *filter_color_matrix(f(FilterKind::Grayscale, 1));
  EXPECT_FLOAT_EQ(g[0], 0.2126f);
  EXPECT_FLOAT_EQ(g[5 + 1], 0.7152f);
  EXPECT_FLOAT_EQ(g[10 + 2], 0.0722f);
  // Half contrast pulls towards grey.
  EXPECT_FLOAT_EQ(red_of(*filter_color_matrix(f(FilterKind::Contrast, 0.5f)), 1), 0.75f);
  // A half turn of hue keeps the luma-weighted grey.
  const ColorMatrix h = *filter_color_matrix(f(FilterKind::HueRotate, std::numbers::pi_v<float>));
  EXPECT_NEAR(h[0] + h[1] + h[2], 1.0f, 1e-5f);
  EXPECT_FALSE(filter_color_matrix(f(FilterKind::Blur, 2)));
  EXPECT_FALSE(filter_color_matrix(f(FilterKind::DropShadow, 0)));
  // Amounts past their range are clamped.
  EXPECT_EQ(*filter_color_matrix(f(FilterKind::Grayscale, 3)), g);
}

}  // namespace
}  // namespace vyx
