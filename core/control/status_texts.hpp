#pragma once
// Words and verdicts derived from the state of a mesh's daemon.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/control/control_error.hpp"
#include "core/control/status_reply.hpp"

namespace corvanta::control {

struct DaemonRunState {
  enum class Kind { Stopped, Starting, Failed, WaitingForStatus };
  Kind kind = Kind::Stopped;
  std::string failure;  // Failed: the text to show
};

std::string daemon_run_state_text(const DaemonRunState& state);

// A short explanation of a failed connection attempt.
std::string daemon_probe_error_text(const ControlError& error);

// What a waiting screen needs of a mesh.
struct MeshWaitView {
  enum class RunState { Stopped, Connecting, Preparing, Running, Failed };
  RunState run_state = RunState::Stopped;
  std::string run_state_text;                // Preparing and Failed carry a text
  const StatusReply* status = nullptr;       // Running: the daemon's last status, when known
  std::optional<std::string> progress;       // the text of the operation in progress
  std::optional<std::string> notice;
};

struct ConnectWaitVerdict {
  enum class Code : uint8_t { KeepWaiting = 0, Done = 1, Connected = 2, Progress = 3, Problem = 4 };
  Code code = Code::KeepWaiting;
  std::optional<std::string> text;  // Progress and Problem only
  friend bool operator==(const ConnectWaitVerdict&, const ConnectWaitVerdict&) = default;
};

inline constexpr uint64_t kConnectWaitLimitSecs = 30;

ConnectWaitVerdict connect_wait_verdict(const MeshWaitView* mesh, uint64_t elapsed_secs, bool done);

// Whole seconds left until `deadline`, rounded up; 0 when none or passed.
template <class TimePoint>
uint64_t seconds_until_deadline(const std::optional<TimePoint>& deadline, TimePoint now) {
  if (!deadline || *deadline <= now) return 0;
  auto left = *deadline - now;
  auto whole = std::chrono::ceil<std::chrono::seconds>(left);
  return static_cast<uint64_t>(whole.count());
}

}  // namespace corvanta::control
