#pragma once
// What the image loader hands its callers: textures, animation frames and
// the image's own size, kept alive by shared references.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vyx/image/decode_size.hpp"
#include "vyx/image/decoded_cache.hpp"
#include "vyx/protocol/expected.hpp"

typedef struct _GdkTexture GdkTexture;

namespace vyx::host {

using vyx::image::ImageSize;
using vyx::image::PixelSize;
using vyx::image::PointSize;

// One GObject reference shared by every holder.
using Texture = std::shared_ptr<GdkTexture>;
// Takes over a full reference (null stays null).
Texture adopt_texture(GdkTexture* texture);

// Immutable once built: every frame fully composed, straight alpha.
struct AnimationFrames {
  std::vector<Texture> textures;
  std::vector<uint32_t> delays_ms;
  uint32_t loop_count = 0;  // plays of the whole sequence; 0 forever
};

struct DecodedImage {
  Texture texture;  // the first or only frame
  std::shared_ptr<const AnimationFrames> frames;  // only for more than one frame
  ImageSize size;  // the image's own size, before any shrinking
  uint64_t cost = 0;
};

struct LoadedImage {
  Texture texture;
  std::shared_ptr<const AnimationFrames> frames;
  ImageSize size;
  vyx::image::CacheHandle cache_handle;
};

using ImageResult = Expected<LoadedImage, std::string>;

}  // namespace vyx::host
