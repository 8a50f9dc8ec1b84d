#pragma once
// Image records of the image update operation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyx {

// Image data supplied by the application itself rather than by a location.
class ImageData {
 public:
  virtual ~ImageData() = default;
  // The encoded image (PNG, JPEG, SVG...); called on a loader thread.
  virtual std::vector<uint8_t> bytes() const = 0;
  // Distinct for every object made in this process, so that a cache keyed by
  // it never mistakes a new object at a reused address for an old one.
  uint64_t serial() const { return serial_; }

 protected:
  ImageData() : serial_(next_serial()) {}

 private:
  static uint64_t next_serial() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
  }
  const uint64_t serial_;
};

struct ImageSource {
  std::shared_ptr<const std::string> uri;
  std::shared_ptr<const ImageData> data;  // compared by identity
  std::optional<std::pair<float, float>> size;
  uint8_t option = 0;
  friend bool operator==(const ImageSource& a, const ImageSource& b) {
    bool same_uri = (a.uri && b.uri) ? *a.uri == *b.uri : a.uri == b.uri;
    return same_uri && a.data == b.data && a.size == b.size && a.option == b.option;
  }
};

struct PositionComponent {
  uint8_t unit = 2;  // 0 points, 1 units of 16 points, 2 fraction of the free space
  float value = 0.5f;
  bool from_end = false;
  friend bool operator==(const PositionComponent&, const PositionComponent&) = default;
};

enum class ObjectFit : uint8_t { Cover = 0, Contain = 1, Fill = 2, None = 3, ScaleDown = 4 };

struct ImageProps {
  std::optional<float> fade_in_ms;
  PositionComponent position_x;
  PositionComponent position_y;
  std::optional<ImageSource> placeholder;
  float blur_radius = 0;
  friend bool operator==(const ImageProps&, const ImageProps&) = default;
};

}  // namespace vyx
