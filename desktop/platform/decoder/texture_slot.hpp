#pragma once
// A session's pair of texture staging buffers for the current picture size,
// paid for in the display pair of its budget. At most two textures built from
// one slot are alive at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/base/expected.hpp"
#include "desktop/platform/decoder/frame_budget.hpp"

namespace corvanta::viewer {

inline constexpr uint32_t kMaxTextureSide = 3840;
inline constexpr uint8_t kMaxLiveTextures = 2;

class TextureSlot {
 public:
  TextureSlot(uint32_t width, uint32_t height, BudgetReservation reservation)
      : width_(width), height_(height), reservation_(std::move(reservation)) {}

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const BudgetReservation& reservation() const { return reservation_; }
  uint8_t live_textures() const { return live_.load(std::memory_order_acquire); }

  // Counts one more live texture unless two are alive already.
  bool try_acquire_texture();
  void release_texture() { live_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  uint32_t width_;
  uint32_t height_;
  BudgetReservation reservation_;
  std::atomic<uint8_t> live_{0};
};

// `InvalidData` for a side outside 1 to 3840, `DeviceLost` for a broken
// budget lock, nothing when the staging pair does not fit.
Expected<std::optional<std::shared_ptr<TextureSlot>>, DecoderError> create_texture_slot(
    const std::shared_ptr<FrameBudget>& budget, uint32_t width, uint32_t height);

}  // namespace corvanta::viewer
