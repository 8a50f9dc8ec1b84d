/*
 * Turns the lead of a video frame over the audio clock into a display delay. The anchor pairs a
 * media time with a wall time; each update extrapolates it to now, smooths the frame's lead and
 * moves the delay towards it at a limited rate. Without a usable anchor the target is zero.
 */
#include "desktop/core/video_playout.hpp"

#include <algorithm>
#include <cmath>

namespace corvanta::desktop {

void PlayoutEstimator::reset_playout_anchor(bool sample_present,
                                            double media_time_us,
                                            double wall_time) {
  if (sample_present && std::isfinite(media_time_us) && media_time_us >= 0 &&
      std::isfinite(wall_time)) {
    anchor_valid_ = true;
    anchor_media_time_us_ =
        media_time_us == 0 ? 0.0 : media_time_us; // −0 becomes 0
    anchor_wall_time_ = wall_time;
    return;
  }
  anchor_valid_ = false;
  anchor_wall_time_ = wall_time;
  smoothed_lead_.reset();
  last_sample_time_.reset();
}

double PlayoutEstimator::update_playout_delay(int64_t frame_media_time_us,
                                              double now) {
  double target = 0;
  double fall_rate = kStaleFallRate;
  if (anchor_valid_ && std::isfinite(now) && now >= anchor_wall_time_ &&
      now - anchor_wall_time_ <= kAnchorMaxAge) {
    // With 1,000,000 us anchored at 10.0 s, 1,100,000 us is due at 10.1 s, so a frame at 1,200,000
    // us leads by 0.1 s.
    const double expected_us =
        (now - anchor_wall_time_) * 1'000'000.0 + anchor_media_time_us_;
    double lead =
        (static_cast<double>(frame_media_time_us) - expected_us) / 1'000'000.0;
    if (smoothed_lead_ && last_sample_time_) {
      // A one-second time constant smooths the jitter of arrival and decoding.
      const double dt = std::max(now - *last_sample_time_, 0.0);
      lead = *smoothed_lead_ + (lead - *smoothed_lead_) * (1.0 - std::exp(-dt));
    }
    smoothed_lead_ = lead;
    last_sample_time_ = now;
    target = std::clamp(lead, 0.0, kMaxDelay);
    fall_rate = kFreshFallRate;
  }
  // A non-finite now moves nothing and is not remembered, so it cannot
  // poison later updates.
  double dt = 0;
  if (std::isfinite(now)) {
    // The first update has no earlier time, so dt stays 0 and the delay holds.
    if (last_update_time_)
      dt = std::max(now - *last_update_time_, 0.0);
    last_update_time_ = now;
  }
  // From 0 towards 0.2, a 10 ms step adds only 0.1 * 0.01 = 0.001 s.
  current_delay_ +=
      std::clamp(target - current_delay_, -fall_rate * dt, kRiseRate * dt);
  current_delay_ = std::clamp(current_delay_, 0.0, kMaxDelay);
  return current_delay_;
}

} // namespace corvanta::desktop
