#pragma once
// Turning a decoded frame into a GDK memory texture that wraps its pixels
// without a copy. The frame, its reservation and its slot live as long as
// GTK keeps the texture's bytes.

#include <cstdint>
#include <memory>
#include <variant>

#include "desktop/platform/decoder/decoded_frame.hpp"
#include "desktop/platform/decoder/texture_slot.hpp"

typedef struct _GdkTexture GdkTexture;

namespace corvanta::viewer {

struct TextureUnref {
  void operator()(GdkTexture* texture) const;
};
using TextureRef = std::unique_ptr<GdkTexture, TextureUnref>;

struct FrameTexture {
  TextureRef texture;
  FrameMetadata metadata;
  // Staging pair row × height plus the frame's pixel capacity: what showing
  // this texture costs.
  uint64_t memory_estimate = 0;
  // The BGRA rows the texture wraps, valid as long as the texture lives.
  const uint8_t* pixels = nullptr;
  uint64_t stride = 0;
};

// Both textures of the frame's slot are alive; the frame comes back unchanged.
struct TextureBusy {
  DecodedFrame frame;
};

using FrameTextureResult = std::variant<FrameTexture, TextureBusy, DecoderError>;

// `InvalidData` (the frame is dropped) for a frame of broken layout or one
// whose slot is missing, of another size or of another budget.
FrameTextureResult build_frame_texture(DecodedFrame frame, const FrameBudget& budget);

// Only through build_frame_texture, which holds a live count of the slot.
std::variant<FrameTexture, DecoderError> frame_to_texture(DecodedFrame frame, std::shared_ptr<TextureSlot> slot);

}  // namespace corvanta::viewer
