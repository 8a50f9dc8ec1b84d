/*
 * Turns colour filters into 4 x 5 matrices and folds a run of them into one. filter_color_matrix
 * picks the formula for a kind and limits its amount; compose_color_filters starts from the
 * identity and multiplies each matrix on in order. Results are not clamped to the colour range
 * here, so entries and outputs may lie outside 0..1.
 */
#include "vyx/style/filter_matrix.hpp"

#include <algorithm>
#include <cmath>

namespace vyx {

namespace {

// Places a row-major 3 x 3 block in the colour rows, so m[5] (row 1, column 2) lands at out[7].
// The constants stay 0 and alpha passes through.
ColorMatrix rgb_matrix(const std::array<float, 9>& m) {
  ColorMatrix out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r * 5 + c] = m[r * 3 + c];
  }
  out[3 * 5 + 3] = 1;
  return out;
}

// Slope and intercept on red, green and blue (a linear transfer function).
ColorMatrix linear_rgb(float slope, float intercept) {
  ColorMatrix out = identity_color_matrix();
  for (int r = 0; r < 3; ++r) {
    out[r * 5 + r] = slope;
    out[r * 5 + 4] = intercept;
  }
  return out;
}

// For effects that are complete at 1: an amount of 3 acts as 1.
float unit(float amount) { return std::clamp(amount, 0.0f, 1.0f); }
// For effects that may go beyond 1, such as doubling the brightness.
float non_negative(float amount) { return std::max(amount, 0.0f); }

}  // namespace

ColorMatrix identity_color_matrix() {
  ColorMatrix m{};
  for (int i = 0; i < 4; ++i) m[i * 5 + i] = 1;
  return m;
}

// Must agree with the kinds for which filter_color_matrix gives no matrix.
bool is_color_filter(FilterKind kind) { return kind != FilterKind::Blur && kind != FilterKind::DropShadow; }

std::optional<ColorMatrix> filter_color_matrix(const Filter& f) {
  switch (f.kind) {
    case FilterKind::Blur:
    case FilterKind::DropShadow: return std::nullopt;
    case FilterKind::Brightness: return linear_rgb(non_negative(f.amount), 0);
    case FilterKind::Contrast: {
      const float a = non_negative(f.amount);
      // The intercept keeps 0.5 fixed for any slope. With a = 0.5, an input of 1 gives 0.5 + 0.25
      // = 0.75.
      return linear_rgb(a, 0.5f - 0.5f * a);
    }
    case FilterKind::Invert: {
      const float a = unit(f.amount);
      // Amount 1 gives 1 - v; amount 0.5 has slope 0 and turns every input into 0.5.
      return linear_rgb(1 - 2 * a, a);
    }
    case FilterKind::Opacity: {
      ColorMatrix m = identity_color_matrix();
      m[3 * 5 + 3] = unit(f.amount);
      return m;
    }
    case FilterKind::Grayscale: {
      // s is the share of the original colour that remains: 1 gives the identity, 0 the same
      // weights in all three rows. Each row sums to 1, so greys do not change.
      const float s = 1 - unit(f.amount);
      return rgb_matrix({0.2126f + 0.7874f * s, 0.7152f - 0.7152f * s, 0.0722f - 0.0722f * s,  //
                         0.2126f - 0.2126f * s, 0.7152f + 0.2848f * s, 0.0722f - 0.0722f * s,  //
                         0.2126f - 0.2126f * s, 0.7152f - 0.7152f * s, 0.0722f + 0.9278f * s});
    }
    case FilterKind::Sepia: {
      // At full strength the red row sums to 1.351, so white leaves the matrix above 1.
      const float s = 1 - unit(f.amount);
      return rgb_matrix({0.393f + 0.607f * s, 0.769f - 0.769f * s, 0.189f - 0.189f * s,  //
                         0.349f - 0.349f * s, 0.686f + 0.314f * s, 0.168f - 0.168f * s,  //
                         0.272f - 0.272f * s, 0.534f - 0.534f * s, 0.131f + 0.869f * s});
    }
    case FilterKind::Saturate: {
      // Not capped at 1: with s = 2 the red row is 1.787, -0.715, -0.072, which pushes colours
      // away from grey.
      const float s = non_negative(f.amount);
      return rgb_matrix({0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s,  //
                         0.213f - 0.213f * s, 0.715f + 0.285f * s, 0.072f - 0.072f * s,  //
                         0.213f - 0.213f * s, 0.715f - 0.715f * s, 0.072f + 0.928f * s});
    }
    case FilterKind::HueRotate: {
      // The amount is an angle in radians and needs no clamp. In each row the cosine terms cancel
      // and so do the sine terms, leaving a sum of 1, so greys survive any rotation.
      const float c = std::cos(f.amount);
      const float s = std::sin(f.amount);
      return rgb_matrix({0.213f + c * 0.787f - s * 0.213f, 0.715f - c * 0.715f - s * 0.715f,
                         0.072f - c * 0.072f + s * 0.928f,  //
                         0.213f - c * 0.213f + s * 0.143f, 0.715f + c * 0.285f + s * 0.140f,
                         0.072f - c * 0.072f - s * 0.283f,  //
                         0.213f - c * 0.213f - s * 0.787f, 0.715f - c * 0.715f + s * 0.715f,
                         0.072f + c * 0.928f + s * 0.072f});
    }
  }
  return std::nullopt;
}

ColorMatrix compose_color_matrices(const ColorMatrix& first, const ColorMatrix& then) {
  // As 5 x 5 affine matrices with the last row (0, 0, 0, 0, 1): then x first.
  ColorMatrix out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) {
      // The implied last row adds the second matrix's own constant to column 4 alone. Brightness 2
      // then invert gives slope -1 x 2 = -2 and constant 1 + (-1 x 0) = 1; the other order gives
      // -2 and 2.
      float sum = c == 4 ? then[r * 5 + 4] : 0.0f;
      for (int k = 0; k < 4; ++k) sum += then[r * 5 + k] * first[k * 5 + c];
      out[r * 5 + c] = sum;
    }
  }
  return out;
}

ColorMatrix compose_color_filters(std::span<const Filter> run) {
  ColorMatrix m = identity_color_matrix();
  for (const Filter& f : run) {
    // A blur inside the run is skipped, so the colour filters on both sides of it merge; an empty
    // run stays the identity.
    if (auto step = filter_color_matrix(f)) m = compose_color_matrices(m, *step);
  }
  return m;
}

bool is_identity(const ColorMatrix& m, float tolerance) {
  const ColorMatrix id = identity_color_matrix();
  for (std::size_t i = 0; i < m.size(); ++i) {
    // The negated comparison makes a NaN entry fail. It is strict, so a tolerance of 0 rejects
    // even the exact identity.
    if (!(std::fabs(m[i] - id[i]) < tolerance)) return false;
  }
  return true;
}

}  // namespace vyx
