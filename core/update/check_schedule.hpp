#pragma once
// When the daily automatic check is due.

#include <cstdint>
#include <optional>

namespace corvanta::update {

inline constexpr uint64_t kCheckInterval = 86400;

struct CheckDelay {
  uint64_t seconds = 0;
  // The last check lies in the future: the clock went back, and the caller
  // records now as the last check so the schedule starts over from it.
  bool clock_went_back = false;
  friend bool operator==(const CheckDelay&, const CheckDelay&) = default;
};

// Seconds from now until the next check; never checked before is due now.
CheckDelay check_delay(uint64_t now, std::optional<uint64_t> last_check);

}  // namespace corvanta::update
