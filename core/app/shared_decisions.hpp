#pragma once
// Small decisions that the settings save and reload, the daemon link and the
// reconcile step share with the enrollment code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/control/control_transport.hpp"

namespace corvanta::app {

// The new value when it is present and differs from the previous one.
std::optional<std::string> changed_string(const std::optional<std::string>& next,
                                          const std::optional<std::string>& previous);
std::optional<std::vector<std::string>> changed_string_list(const std::optional<std::vector<std::string>>& next,
                                                            const std::optional<std::vector<std::string>>& previous);

// The transport error of the control client for a control error.
inline control::DaemonProbe convert_control_error(const control::ControlError& error) {
  return control::probe_class(error);
}

// Spaces positive answers of daemon_retry_due at least `interval` apart.
struct RetryThrottle {
  std::optional<Clock::Instant> last;
  Clock::Duration interval{};
};

// Whether to start the daemon again after `error`. `owned_running_for` is how
// long the daemon this application started has been running (none when none
// still runs); `flag` lets a not-running daemon be started without one.
bool daemon_retry_due(RetryThrottle& throttle, const control::DaemonProbe& error,
                      std::optional<Clock::Duration> owned_running_for, bool flag, Clock::Instant now);

// What needs_member_list_recovery reads of the model's status of a mesh.
struct MemberListRecoveryStatus {
  bool blocking = false;
  bool recovery_wanted = false;
  std::optional<size_t> list_length;
  uint8_t mode = 0;
  std::optional<std::string> last_error;
};

bool needs_member_list_recovery(bool mode_flag, const MemberListRecoveryStatus& status);

}  // namespace corvanta::app
