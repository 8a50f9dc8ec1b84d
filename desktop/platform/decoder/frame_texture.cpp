#include "desktop/platform/decoder/frame_texture.hpp"

#include <gdk/gdk.h>

#include <utility>

#include "common/glib/glib_ptr.hpp"

namespace corvanta::viewer {

void TextureUnref::operator()(GdkTexture* texture) const { g_object_unref(texture); }

namespace {

// Owned by the GLib bytes the texture keeps; freed on whatever thread drops
// the last reference to them.
struct TextureBacking {
  DecodedFrame frame;
  std::shared_ptr<TextureSlot> slot;
};

void free_texture_backing(gpointer data) {
  std::unique_ptr<TextureBacking> backing = glib::take_box<TextureBacking>(data);
  std::shared_ptr<TextureSlot> slot = std::move(backing->slot);
  backing.reset();  // the frame's reservation goes back here
  slot->release_texture();
  slot->reservation().budget()->notify_release();
}

}  // namespace

FrameTextureResult build_frame_texture(DecodedFrame frame, const FrameBudget& budget) {
  if (!frame_layout_valid(frame)) return DecoderError::InvalidData;
  const auto& slot = frame.slot;
  if (!slot || slot->width() != frame.width || slot->height() != frame.height ||
      !slot->reservation().belongs_to(budget))
    return DecoderError::InvalidData;
  if (!slot->try_acquire_texture()) return TextureBusy{std::move(frame)};
  std::shared_ptr<TextureSlot> held = slot;
  auto built = frame_to_texture(std::move(frame), held);
  if (std::holds_alternative<DecoderError>(built)) {
    held->release_texture();
    held->reservation().budget()->notify_release();
    return std::get<DecoderError>(built);
  }
  return std::get<FrameTexture>(std::move(built));
}

std::variant<FrameTexture, DecoderError> frame_to_texture(DecodedFrame frame, std::shared_ptr<TextureSlot> slot) {
  if (!frame_layout_valid(frame)) return DecoderError::InvalidData;
  uint64_t estimate = 0;
  if (__builtin_mul_overflow(rounded_stride(frame.width), uint64_t{frame.height}, &estimate) ||
      __builtin_add_overflow(estimate, uint64_t{frame.pixels.capacity}, &estimate))
    return DecoderError::InvalidData;

  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  const gsize stride = frame.stride;
  FrameMetadata metadata = frame.metadata;
  const uint8_t* pixels = frame.pixels.data.get();
  const size_t size = frame.pixels.size;
  frame.slot.reset();
  GBytes* bytes = g_bytes_new_with_free_func(pixels, size, free_texture_backing,
                                             glib::box(TextureBacking{std::move(frame), std::move(slot)}));
  // Decoded frames are opaque (the converter writes alpha 255), so straight
  // and premultiplied alpha are the same bytes; GL uploads premultiplied
  // pixels as they are, where straight ones are converted on the GTK thread.
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, stride);
  g_bytes_unref(bytes);
  return FrameTexture{TextureRef(texture), metadata, estimate, pixels, stride};
}

}  // namespace corvanta::viewer
