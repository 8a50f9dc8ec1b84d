#pragma once
// Turns encoded image bytes into textures on a decode worker: SVG and SVGZ
// through librsvg, animated GIF and WebP frame by frame, stills through GDK
// or the general decoder, shrunk to the decode size by area averaging.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/image/image_types.hpp"
#include "vyx/protocol/expected.hpp"

namespace vyx::host {

struct DecodeRequest {
  std::optional<ImageSize> known_size;
  uint32_t decode_size = 0;  // longest side in device pixels; 0 full size
  bool still = false;
};

inline constexpr uint64_t kAnimationBudget = 50331648;  // bytes of frames per animation
inline constexpr uint32_t kShortestDelayMs = 20;
inline constexpr uint32_t kShortDelayReplacementMs = 100;

Expected<DecodedImage, std::string> decode_image(std::span<const uint8_t> bytes, const DecodeRequest& request);

// Straight-alpha RGBA pixels.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * 4 bytes per row
};

// The coverage-weighted mean of the source pixels under each target pixel
// (colours weighted by alpha, so transparent pixels lend no colour).
RgbaImage area_shrink(const RgbaImage& source, uint32_t width, uint32_t height);
// The size whose longest side is `longest`, keeping the aspect ratio.
std::pair<uint32_t, uint32_t> shrunk_size(uint32_t width, uint32_t height, uint32_t longest);

// The frame delay as played: below 20 ms it is 100 ms.
uint32_t played_delay(uint32_t delay_ms);

// The general decoder: libwebp for WebP, gdk-pixbuf for everything else.
// A JPEG may come out smaller, but never below `at_least` on its longest side.
Expected<RgbaImage, std::string> decode_rgba(std::span<const uint8_t> bytes, uint32_t at_least = 0);

}  // namespace vyx::host
