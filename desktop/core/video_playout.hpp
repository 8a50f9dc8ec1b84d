#pragma once
// How long a decoded video frame waits before it is shown, so that video
// follows the audio clock. Without a fresh clock sample the delay decays to
// zero and frames are shown as soon as they are decoded.
//
// Owned by the media worker's per-stream state; no lock of its own.

#include <cstdint>
#include <optional>

namespace corvanta::desktop {

class PlayoutEstimator {
public:
  static constexpr double kMaxDelay = 0.3; // seconds
  static constexpr double kRiseRate = 0.1; // seconds of delay per second
  static constexpr double kFreshFallRate =
      0.1; // while the audio clock is fresh
  static constexpr double kStaleFallRate = 0.5; // without a usable clock
  static constexpr double kAnchorMaxAge = 0.5;  // seconds

  // A fresh estimator; `tag` is carried for the owner and never read here.
  static PlayoutEstimator reset_playout(uint64_t tag) {
    return PlayoutEstimator(tag);
  }

  // A usable sample anchors the clock and keeps the smoothing; anything else
  // drops the anchor and the smoothing, remembering `wall_time`.
  void reset_playout_anchor(bool sample_present, double media_time_us,
                            double wall_time);
  // The delay in seconds, always within 0..kMaxDelay.
  double update_playout_delay(int64_t frame_media_time_us, double now);

  uint64_t tag() const { return tag_; }
  bool anchor_valid() const { return anchor_valid_; }
  double anchor_wall_time() const { return anchor_wall_time_; }
  std::optional<double> smoothed_lead() const { return smoothed_lead_; }
  double current_delay() const { return current_delay_; }

private:
  explicit PlayoutEstimator(uint64_t tag) : tag_(tag) {}

  uint64_t tag_ = 0;
  bool anchor_valid_ = false;
  double anchor_media_time_us_ = 0;
  double anchor_wall_time_ = 0;
  std::optional<double> smoothed_lead_;
  std::optional<double> last_sample_time_;
  std::optional<double> last_update_time_;
  double current_delay_ = 0;
};

} // namespace corvanta::desktop
