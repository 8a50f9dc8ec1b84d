/*
 * Caps the live textures of a slot with an atomic counter, and creates a slot only after its
 * memory has been reserved from the frame budget.
 */
#include "desktop/platform/decoder/texture_slot.hpp"

namespace corvanta::viewer {

bool TextureSlot::try_acquire_texture() {
  uint8_t live = live_.load(std::memory_order_acquire);
  while (live < kMaxLiveTextures) {
    // A failed exchange reloads the count, so the limit is tested again: of two threads that both
    // read 1, one gets the last place.
    if (live_.compare_exchange_weak(live, live + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

Expected<std::optional<std::shared_ptr<TextureSlot>>, DecoderError> create_texture_slot(
    const std::shared_ptr<FrameBudget>& budget, uint32_t width, uint32_t height) {
  if (width < 1 || width > kMaxTextureSide || height < 1 || height > kMaxTextureSide)
    return std::unexpected(DecoderError::InvalidData);
  auto reservation = budget->reserve({0, 0, 0, 2 * rounded_stride(width) * height});
  if (!reservation) return std::unexpected(reservation.error());
  if (!*reservation) return std::nullopt;
  return std::make_shared<TextureSlot>(width, height, std::move(**reservation));
}

}  // namespace corvanta::viewer
