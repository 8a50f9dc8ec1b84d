/*
 * Works out how large an image must be decoded for its frame. decode_size takes the content size
 * in points, fits it to the frame, turns the longest side into device pixels and rounds that up
 * with ladder_size. Bitmaps stop at their own longest side, vectors at kVectorSizeLimit. The
 * functions keep no state.
 */
#include "vyx/image/decode_size.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vyx::image {

namespace {

constexpr double kU32Max = std::numeric_limits<uint32_t>::max();

uint32_t round_u32(double value) {
  if (!(value > 0)) return 0;  // also NaN
  // Capped before the cast, since converting a double beyond the uint32_t range is undefined.
  return static_cast<uint32_t>(std::min(std::round(value), kU32Max));
}

}  // namespace

uint32_t ladder_size(uint32_t target) {
  // The unrounded power is carried on, so rounding doesn't add up: the values run 1, 2, 3, 4, 6,
  // 8, 11, 16, and a target of 100 passes 91 and gives 128.
  double power = 1.0;
  while (true) {
    power *= std::sqrt(2.0);
    const uint32_t candidate = round_u32(power);
    if (candidate >= target || power >= kU32Max) return candidate;
  }
}

uint32_t decode_size(const ImageSize& size, const std::optional<std::pair<float, float>>& explicit_size,
                     double source_scale, const LoadRequest& request) {
  const auto* pixels = std::get_if<PixelSize>(&size);
  double wc = 0;
  double hc = 0;
  if (explicit_size && explicit_size->first > 0 && explicit_size->second > 0) {
    wc = explicit_size->first;
    hc = explicit_size->second;
  } else if (pixels) {
    const double s = source_scale > 0 ? source_scale : 1.0;
    wc = pixels->width / s;
    hc = pixels->height / s;
  } else {
    const auto& points = std::get<PointSize>(size);
    wc = points.width;
    hc = points.height;
  }

  uint32_t target = 0;
  const double wf = request.frame_width;
  const double hf = request.frame_height;
  // For a vector of 400 × 200 points in a 100 × 100 frame at scale 2, contain takes f = 0.25: 100
  // points, 200 pixels, ladder value 256. Cover takes 0.5 and ends at 512.
  if (wc > 0 && hc > 0 && (wf > 0 || hf > 0)) {
    double f = 0;
    if (wf > 0 && hf > 0) {
      const double fw = wf / wc;
      const double fh = hf / hc;
      switch (request.fit) {
        case kFitContain: f = std::min(fw, fh); break;
        case kFitNone: f = 1; break;
        case kFitScaleDown: f = std::min({fw, fh, 1.0}); break;
        default: f = std::max(fw, fh); break;  // cover, fill
      }
    } else {
      f = wf > 0 ? wf / wc : hf / hc;
    }
    // At least one point, because a target of 0 is taken below as having no frame.
    const uint32_t drawn = std::max<uint32_t>(round_u32(f * std::max(wc, hc)), 1);
    target = round_u32(drawn * double(request.scale));
  }

  if (pixels) {
    const uint32_t longest = std::max(pixels->width, pixels->height);
    // A bitmap of unknown size has longest 0, so it returns 0 here whatever the target.
    if (target == 0 || target >= longest) return longest;
    if (target == 1) return 1;
    return std::min(ladder_size(target), longest);
  }
  if (target == 0) {
    const auto& points = std::get<PointSize>(size);
    target = round_u32(double(request.scale) * std::max(points.width, points.height));
  }
  if (target > kVectorSizeLimit - 1) return kVectorSizeLimit;
  if (target <= 1) return 1;
  return std::min(ladder_size(target), kVectorSizeLimit);
}

std::pair<double, double> whole_size(const ImageSize& size) {
  if (const auto* pixels = std::get_if<PixelSize>(&size)) return {double(pixels->width), double(pixels->height)};
  const auto& points = std::get<PointSize>(size);
  auto whole = [](float v) {
    const double r = std::round(double(v));
    return std::isnan(r) ? 1.0 : std::clamp(r, 1.0, 2147483647.0);
  };
  return {whole(points.width), whole(points.height)};
}

}  // namespace vyx::image
