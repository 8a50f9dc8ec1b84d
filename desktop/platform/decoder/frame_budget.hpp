#pragma once
// One memory budget per viewer session: every decoded frame and every texture
// staging pair is counted against it, so a stalled display or a runaway
// decoder cannot grow memory without bound. Giving memory back can wake the
// presenter that waits for a free texture.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/expected.hpp"
#include "core/base/sync.hpp"
#include "desktop/platform/decoder/decoder_error.hpp"

namespace corvanta::viewer {

// The decoder limits, in their fixed order. Only the decode pair (A) and the
// display pair (B) bound the budget; the rest travel with it so a decoder can
// check it runs with the same limits.
struct DecoderLimits {
  uint64_t input_buffers = 0;
  uint64_t input_bytes = 0;
  uint64_t decode_frames = 0;
  uint64_t decode_bytes = 0;
  uint64_t display_frames = 0;
  uint64_t display_bytes = 0;
  uint64_t spare_frames = 0;
  uint64_t spare_bytes = 0;

  bool all_nonzero() const {
    return input_buffers && input_bytes && decode_frames && decode_bytes && display_frames && display_bytes &&
           spare_frames && spare_bytes;
  }
  friend bool operator==(const DecoderLimits&, const DecoderLimits&) = default;
};

// The viewer engine's values: room for sixteen 3840×3840 frames in each pair,
// plus two texture staging buffers of that size in the display pair.
inline constexpr DecoderLimits kViewerDecoderLimits{
    .input_buffers = 16,
    .input_bytes = 16777216,
    .decode_frames = 4,
    .decode_bytes = 235929600,
    .display_frames = 4,
    .display_bytes = 353894400,
    .spare_frames = 16,
    .spare_bytes = 1048576,
};

// 4 × width rounded up to a multiple of 256 bytes: the staging row of a texture.
constexpr uint64_t rounded_stride(uint64_t width) { return (4 * width + 255) / 256 * 256; }

struct BudgetAmounts {
  uint64_t frames_a = 0;
  uint64_t bytes_a = 0;
  uint64_t frames_b = 0;
  uint64_t bytes_b = 0;
  friend bool operator==(const BudgetAmounts&, const BudgetAmounts&) = default;
};

class FrameBudget;
using ReleaseWaker = std::shared_ptr<const std::function<void()>>;

// A shared handle on amounts taken from a budget; the last holder to drop it
// gives them back. It travels with what it pays for.
class BudgetReservation {
 public:
  const BudgetAmounts& amounts() const;
  const std::shared_ptr<FrameBudget>& budget() const;
  bool belongs_to(const FrameBudget& budget) const;

 private:
  friend class FrameBudget;
  struct Held;
  explicit BudgetReservation(std::shared_ptr<const Held> held) : held_(std::move(held)) {}
  std::shared_ptr<const Held> held_;
};

class FrameBudget : public std::enable_shared_from_this<FrameBudget> {
 public:
  static std::shared_ptr<FrameBudget> create(const DecoderLimits& limits, ReleaseWaker waker = nullptr);

  const DecoderLimits& limits() const { return limits_; }

  // All four amounts or none; nothing when they do not fit, `DeviceLost` when
  // a holder of the counter lock failed.
  Expected<std::optional<BudgetReservation>, DecoderError> reserve(const BudgetAmounts& amounts);
  Expected<BudgetAmounts, DecoderError> counters() const;

  void set_release_waker(ReleaseWaker waker);
  // The presenter arms before it tries to build a texture, so a release that
  // frees room afterwards wakes it exactly once.
  void set_release_armed(bool armed) { armed_.store(armed, std::memory_order_release); }
  // Calls the waker once when armed; clears the arm.
  void notify_release();

 private:
  friend class BudgetReservation;
  friend struct FrameBudgetTestAccess;
  explicit FrameBudget(const DecoderLimits& limits, ReleaseWaker waker);
  void give_back(const BudgetAmounts& amounts);

  DecoderLimits limits_;
  mutable Mutex<BudgetAmounts> counters_;
  Mutex<ReleaseWaker> waker_;
  std::atomic<bool> armed_{false};
};

}  // namespace corvanta::viewer
