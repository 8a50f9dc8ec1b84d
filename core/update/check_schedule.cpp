/*
 * Turns the last check time into a wait, testing for a clock that went back before the unsigned
 * subtraction.
 */
#include "core/update/check_schedule.hpp"

namespace corvanta::update {

CheckDelay check_delay(uint64_t now, std::optional<uint64_t> last_check) {
  if (!last_check) return {0, false};
  if (now < *last_check) return {kCheckInterval, true};
  uint64_t elapsed = now - *last_check;
  // With 50000 seconds elapsed, 36400 remain.
  return {elapsed <= kCheckInterval ? kCheckInterval - elapsed : 0, false};
}

}  // namespace corvanta::update
