#pragma once
// The per-host state machine that decides when the viewer opens a desktop
// session, closes it, waits before trying again, gives up with a reason the
// user can read, or moves a live session to a better path. One step per
// event on the engine's thread; a step never blocks and never fails.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "desktop/core/handshake.hpp"
#include "desktop/core/host_access.hpp"

namespace corvanta::desktop {

// The code, detail and value are shared by every kind: a kind that does not
// use one leaves it as it last was.
struct ConnectPhase {
  enum class Kind : uint8_t { Idle = 0, Unavailable = 1, Connecting = 2, Live = 3, Reconnecting = 4, Failed = 5 };
  Kind kind = Kind::Idle;
  uint8_t code = 0;    // Unavailable: availability code; Reconnecting: reason; Failed: status
  uint8_t detail = 0;  // Failed
  uint64_t value = 0;  // Connecting, Live: attempt id; Reconnecting: retry count
  friend bool operator==(const ConnectPhase&, const ConnectPhase&) = default;
};

// Availability codes of the gate; 255 is available and never stored. Codes
// 0 and 1 are the `DirectRequirement` that is not met.
namespace availability {
inline constexpr uint8_t kMeshDirectOnly = 0;
inline constexpr uint8_t kHostDirectOnly = 1;
inline constexpr uint8_t kHostClosed = 2;
inline constexpr uint8_t kSuspended = 3;
inline constexpr uint8_t kMeshStopped = 4;  // also no host status yet
inline constexpr uint8_t kMeshNotRunning = 5;
inline constexpr uint8_t kMeshDaemonDown = 6;
inline constexpr uint8_t kMeshStarting = 7;
inline constexpr uint8_t kSupportUnknown = 8;  // the daemon's desktop support is not known yet
inline constexpr uint8_t kRestartNeeded = 9;   // the daemon cannot open desktop sessions
inline constexpr uint8_t kLinkUnknown = 10;
inline constexpr uint8_t kPeerOffline = 11;
inline constexpr uint8_t kNotShared = 12;
}  // namespace availability
inline constexpr uint8_t kAvailable = 255;

// Statuses of the Failed phase that do not come from an end: an open that
// failed for good (the detail tells how), and a host busy for too long.
inline constexpr uint8_t kFailOpen = 8;
inline constexpr uint8_t kFailBusyExhausted = 10;

// The detail of a `kFailOpen`: which outcome refused the open.
namespace open_failure {
inline constexpr uint8_t kSelfPeer = 0;
inline constexpr uint8_t kRefused = 1;
inline constexpr uint8_t kProtocolViolation = 2;
inline constexpr uint8_t kPairing = 3;
inline constexpr uint8_t kUnrecognized = 4;  // also an outcome this build does not know
}  // namespace open_failure

struct RouteCandidate {
  std::string relay;
  double since = 0;  // seconds, when it was first reported
  friend bool operator==(const RouteCandidate&, const RouteCandidate&) = default;
};

// The paths the sessions of one attachment used.
struct RouteRecord {
  std::optional<std::string> current_relay;  // absent when the live session runs direct
  std::optional<RouteCandidate> candidate;
  std::set<std::string> seen_relays;
  uint64_t switch_count = 0;
  bool runs_direct = false;
  friend bool operator==(const RouteRecord&, const RouteRecord&) = default;
};

// Whom the mesh or the host lets through only on a direct link.
enum class DirectRequirement : uint8_t { ThisMesh = 0, Host = 1, None = 2 };

struct ConnectController {
  bool retry_pending = false;
  uint64_t retry_token = 0;
  RouteRecord route;
  std::optional<HostStatus> host_status;
  uint64_t backoff_step = 0;  // 0..5
  ConnectPhase phase;
  uint64_t id_counter = 0;  // attempt ids and retry tokens share it
  uint64_t busy_retries = 0;  // 0..12
  bool direct_at_start = false;
  uint8_t start_flag = 1;
  bool restart_needed = false;  // the daemon is older than this application
  DirectRequirement direct_requirement = DirectRequirement::None;
  // A restart asked of the live session while its gate was closed: made once
  // the gate opens, so a setting that needs a new session is not lost.
  bool restart_deferred = false;
};

namespace controller_event {
struct Reevaluate {};
struct SessionEstablished {
  std::optional<std::string> relay;
  uint64_t attempt = 0;
};
struct RelayReport {
  std::optional<std::string> relay;
  double time = 0;
  uint8_t switch_flag = 0;
};
struct OpenResult {
  uint64_t attempt = 0;
  DesktopOpenOutcome outcome = DesktopOpenOutcome::Open;
};
struct SessionEnded {
  uint64_t attempt = 0;
  double duration = 0;
  uint8_t reason = 0;  // 0..14
  uint8_t end_flags = 0;
  uint8_t busy_kind = 0;
  uint8_t retry_allowed = 0;
};
struct RetryDue {
  uint64_t token = 0;
};
struct RetryRequested {};
struct RestartRequested {};
struct TakeOverRequested {};
}  // namespace controller_event

using ControllerEvent =
    std::variant<controller_event::Reevaluate, controller_event::SessionEstablished, controller_event::RelayReport,
                 controller_event::OpenResult, controller_event::SessionEnded, controller_event::RetryDue,
                 controller_event::RetryRequested, controller_event::RestartRequested,
                 controller_event::TakeOverRequested>;

namespace controller_action {
struct NoAction {
  friend bool operator==(const NoAction&, const NoAction&) = default;
};
struct Start {
  uint8_t start_flag = 1;
  uint64_t attempt = 0;
  friend bool operator==(const Start&, const Start&) = default;
};
struct Close {
  uint64_t attempt = 0;
  friend bool operator==(const Close&, const Close&) = default;
};
struct ScheduleRetry {
  double delay = 0;
  uint64_t token = 0;
  friend bool operator==(const ScheduleRetry&, const ScheduleRetry&) = default;
};
struct Restart {
  uint8_t start_flag = 0;
  uint64_t old_attempt = 0;
  uint64_t new_attempt = 0;
  friend bool operator==(const Restart&, const Restart&) = default;
};
}  // namespace controller_action

using ControllerAction = std::variant<controller_action::NoAction, controller_action::Start, controller_action::Close,
                                      controller_action::ScheduleRetry, controller_action::Restart>;

// Stores `status` in the controller, applies `event` and answers what the
// engine must do for the host.
ControllerAction connect_controller_step(ConnectController& controller, const ControllerEvent& event,
                                         const HostStatus& status);

// Why the host cannot be connected now, or kAvailable. A direct link clears a
// direct requirement noted earlier.
uint8_t connect_gate(ConnectController& controller);
ControllerAction evaluate_connect(ConnectController& controller);
ControllerAction restart_attempt(ConnectController& controller, uint64_t old_attempt, uint8_t start_flag);

void route_start(RouteRecord& route, const std::optional<std::string>& relay);
// True only when a switch to `relay` is due: a new relay reported for at least
// five seconds, with fewer than two switches in this attachment.
bool route_switch_due(RouteRecord& route, const std::optional<std::string>& relay, double time);
void route_switch_commit(RouteRecord& route);
void route_reset(RouteRecord& route);

}  // namespace corvanta::desktop
