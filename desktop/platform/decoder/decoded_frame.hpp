#pragma once
// A decoded BGRA picture with what it pays its memory with and the access
// unit it came from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "desktop/platform/decoder/frame_budget.hpp"
#include "desktop/platform/decoder/video_stream_stamp.hpp"

namespace corvanta::viewer {

class TextureSlot;
class PixelPool;

// Gives pixel memory back where it came from: the pool that lent it, or the
// heap when there is none. Runs on whatever thread drops the frame.
struct PixelRelease {
  std::shared_ptr<PixelPool> pool;
  size_t capacity = 0;
  void operator()(uint8_t* data) const noexcept;
};

// Pixel memory left uninitialised at allocation: it is overwritten at once by
// the copy out of the decoder, and a texture later wraps it without a copy.
struct PixelBuffer {
  std::unique_ptr<uint8_t[], PixelRelease> data;
  size_t size = 0;
  size_t capacity = 0;

  // Plain heap memory, for frames that do not come from a decoder's pool.
  static PixelBuffer allocate(size_t size) {
    return PixelBuffer{std::unique_ptr<uint8_t[], PixelRelease>(new uint8_t[size], PixelRelease{nullptr, size}), size,
                       size};
  }
  std::span<const uint8_t> bytes() const { return {data.get(), size}; }
};

// The access unit a frame was decoded from, and the frame's own byte size.
struct FrameMetadata {
  VideoStreamStamp stamp;
  uint64_t sequence = 0;
  uint64_t timestamp = 0;
  uint64_t byte_count = 0;
  friend bool operator==(const FrameMetadata&, const FrameMetadata&) = default;
};

struct DecodedFrame {
  PixelBuffer pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t stride = 0;
  std::optional<BudgetReservation> reservation;
  std::shared_ptr<TextureSlot> slot;  // attached when the frame is published
  FrameMetadata metadata;
};

inline constexpr uint32_t kMaxFrameSide = 8192;

// Sides 1 to 8192, rows of at least 4 × width bytes, and exactly stride ×
// height bytes of pixels.
bool frame_layout_valid(uint32_t width, uint32_t height, uint64_t stride, uint64_t byte_length);
inline bool frame_layout_valid(const DecodedFrame& frame) {
  return frame_layout_valid(frame.width, frame.height, frame.stride, frame.pixels.size);
}

}  // namespace corvanta::viewer
