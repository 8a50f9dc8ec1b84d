/*
 * Decides from values the caller hands in whether an optional value is new, whether to start a
 * daemon again and whether a member list needs recovery, writing no state but the caller's retry
 * throttle.
 */
#include "core/app/shared_decisions.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration kOwnedDaemonGrace = 30s;

template <typename T>
std::optional<T> changed(const std::optional<T>& next, const std::optional<T>& previous) {
  // A missing `next` means no news, not a cleared value; a present but empty one still counts, so
  // "" after "a" is returned.
  if (!next || (previous && *previous == *next)) return std::nullopt;
  return next;
}

}  // namespace

std::optional<std::string> changed_string(const std::optional<std::string>& next,
                                          const std::optional<std::string>& previous) {
  return changed(next, previous);
}

std::optional<std::vector<std::string>> changed_string_list(const std::optional<std::vector<std::string>>& next,
                                                            const std::optional<std::vector<std::string>>& previous) {
  return changed(next, previous);
}

bool daemon_retry_due(RetryThrottle& throttle, const control::DaemonProbe& error,
                      std::optional<Clock::Duration> owned_running_for, bool flag, Clock::Instant now) {
  const bool not_running = std::holds_alternative<control::DaemonProbe::NotRunning>(error.state);
  const auto* failed = std::get_if<control::DaemonProbe::Failed>(&error.state);
  const bool timed_out = failed && failed->error.kind == control::ControlError::Kind::TimedOut;
  // With an owned daemon `flag` is not read: a timeout counts at once, not running after 30 s.
  const bool go_on = owned_running_for ? (not_running && *owned_running_for >= kOwnedDaemonGrace) || timed_out
                                       : flag && not_running;
  if (!go_on) return false;
  if (throttle.last && now - *throttle.last < throttle.interval) return false;
  // Refusals leave `last` alone, so frequent calls do not put off the next start.
  throttle.last = now;
  return true;
}

bool needs_member_list_recovery(bool mode_flag, const MemberListRecoveryStatus& status) {
  if (status.blocking) return false;
  const bool wanted = status.recovery_wanted || (status.list_length && *status.list_length > 0);
  const bool prefixed = status.mode == 1 && status.last_error && status.last_error->size() > 20 &&
                        status.last_error->starts_with("member_list_recovery:");
  // The answers are not opposites: mode 1 with nothing wanted and no prefixed error gives false
  // for both flags.
  if (mode_flag) return wanted || prefixed;
  return !wanted && status.mode != 1;
}

}  // namespace corvanta::app
