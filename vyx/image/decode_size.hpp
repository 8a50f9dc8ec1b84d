#pragma once
// The longest side, in device pixels, at which an image is decoded for the
// frame that shows it. Sizes are quantised on a ladder of powers of the
// square root of 2, so that small changes of a view reuse one decode.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace vyx::image {

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
// Vector images measure themselves in points.
struct PointSize {
  float width = 0;
  float height = 0;
  friend bool operator==(const PointSize&, const PointSize&) = default;
};
using ImageSize = std::variant<PixelSize, PointSize>;

inline constexpr uint8_t kFitCover = 0;
inline constexpr uint8_t kFitContain = 1;
inline constexpr uint8_t kFitFill = 2;
inline constexpr uint8_t kFitNone = 3;
inline constexpr uint8_t kFitScaleDown = 4;

// Priority classes of the loader's queues: higher ones are served first.
inline constexpr uint8_t kClassSizeProbe = 0;
inline constexpr uint8_t kClassCanvas = 1;
inline constexpr uint8_t kClassImageView = 2;

struct LoadRequest {
  float frame_width = 0;  // points, 0 while not laid out
  float frame_height = 0;
  float scale = 1;  // device pixels per point
  uint8_t fit = kFitCover;
  bool still = false;
  uint8_t priority_class = kClassImageView;
};

inline constexpr uint32_t kVectorSizeLimit = 8192;

// The first ladder value not smaller than `target`.
uint32_t ladder_size(uint32_t target);

// 0 means the image's full size (only for bitmaps of unknown size).
uint32_t decode_size(const ImageSize& size, const std::optional<std::pair<float, float>>& explicit_size,
                     double source_scale, const LoadRequest& request);

// A size in points as whole pixels for events: rounded, at least 1.
std::pair<double, double> whole_size(const ImageSize& size);

}  // namespace vyx::image
