#pragma once
// The one-byte failure code shared by the decoder, the video stream state and
// the media worker; 255 stands for success or health wherever a code is stored.

#include <cstdint>

namespace corvanta::viewer {

enum class DecoderError : uint8_t {
  Unsupported = 0,
  InvalidData = 1,
  DeviceLost = 2,
  DecodeFailed = 3,
  Cancelled = 4,
  DeviceRestarted = 5,
};

inline constexpr uint8_t kDecoderHealthy = 255;

constexpr uint8_t decoder_code(DecoderError error) { return static_cast<uint8_t>(error); }

}  // namespace corvanta::viewer
