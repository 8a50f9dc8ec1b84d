/*
 * Turns engine events and the latest host status into one action per step and keeps the session
 * phase up to date. Each step stores the status, then dispatches to an `on` overload, which either
 * settles the phase itself or hands over to `evaluate_connect`, and that asks `connect_gate`
 * whether a session may start. Attempt ids and retry tokens come from one counter, so a late event
 * for an older attempt or timer matches nothing and is dropped. The route functions keep the
 * record by which a live session may move to another path.
 */
#include "desktop/core/connect_controller.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvanta::desktop {

namespace {

namespace event = controller_event;
namespace action = controller_action;
using Kind = ConnectPhase::Kind;

constexpr std::array<double, 5> kBackoffDelays = {0.5, 1.0, 2.0, 4.0, 8.0};
constexpr uint64_t kMaxBackoffStep = 5;
constexpr uint64_t kMaxBusyRetries = 12;
constexpr double kBusyRetryDelay = 1.0;
constexpr double kLongSession = 30.0;
constexpr double kRelaySettleTime = 5.0;
constexpr uint64_t kMaxPathSwitches = 2;

uint64_t next_id(ConnectController& c) { return ++c.id_counter; }

bool in_session(const ConnectPhase& phase) { return phase.kind == Kind::Connecting || phase.kind == Kind::Live; }

bool mesh_usable(uint8_t state) { return state >= 1 && state <= 3; }

// Clears the pending retry, so a timer still on its way finds nothing to start; the phase then
// stays until the user asks again or the host is detached.
ControllerAction fail(ConnectController& c, uint8_t status, uint8_t detail) {
  c.retry_pending = false;
  c.phase.kind = Kind::Failed;
  c.phase.code = status;
  c.phase.detail = detail;
  return action::NoAction{};
}

ControllerAction unavailable(ConnectController& c, uint8_t code) {
  c.phase.kind = Kind::Unavailable;
  c.phase.code = code;
  return action::NoAction{};
}

// Schedules a retry when the host is available now, else shows why it is not.
ControllerAction schedule_retry(ConnectController& c, double delay, uint8_t reason, uint64_t value) {
  uint8_t gate = connect_gate(c);
  if (gate != kAvailable) return unavailable(c, gate);
  uint64_t token = next_id(c);
  c.retry_pending = true;
  c.retry_token = token;
  c.phase.kind = Kind::Reconnecting;
  c.phase.code = reason;
  c.phase.value = value;
  return action::ScheduleRetry{delay, token};
}

// Step 0 gives 0.5 s and shows count 1; from step 4 on the delay stays at 8 s, as the index is
// capped at 4 while the step itself stops at 5.
ControllerAction backoff_retry(ConnectController& c, uint8_t reason) {
  double delay = kBackoffDelays[std::min<uint64_t>(c.backoff_step, kBackoffDelays.size() - 1)];
  c.backoff_step = std::min(c.backoff_step + 1, kMaxBackoffStep);
  return schedule_retry(c, delay, reason, c.backoff_step);
}

// Leaves `id_counter` alone, so ids from before the reset cannot match a later attempt.
void reset(ConnectController& c) {
  c.phase.kind = Kind::Idle;
  c.retry_pending = false;
  c.backoff_step = 0;
  route_reset(c.route);
  c.busy_retries = 0;
  c.start_flag = 1;
  c.restart_needed = false;
  c.direct_requirement = DirectRequirement::None;
  c.restart_deferred = false;
}

bool path_usable(const HostStatus& s) { return s.link && s.online && s.allowed; }

ControllerAction on(ConnectController& c, const event::Reevaluate&) { return evaluate_connect(c); }

ControllerAction on(ConnectController& c, const event::SessionEstablished& e) {
  if (c.phase.kind != Kind::Connecting || c.phase.value != e.attempt) return action::NoAction{};
  c.phase.kind = Kind::Live;
  // The route must be recorded before the evaluation, which reads `runs_direct`: a session that
  // came up over a relay while the link is already direct may be restarted at once.
  route_start(c.route, e.relay);
  return evaluate_connect(c);
}

ControllerAction on(ConnectController& c, const event::RelayReport& e) {
  const HostStatus& s = *c.host_status;
  bool switchable = c.phase.kind == Kind::Live && s.state == control::kMeshStateRunning && s.daemon_support == 2 &&
                    s.attached && (e.switch_flag & 1) && !s.suspended && path_usable(s);
  if (!switchable) {
    c.route.candidate.reset();
    return action::NoAction{};
  }
  if (!route_switch_due(c.route, e.relay, e.time)) return action::NoAction{};
  route_switch_commit(c.route);
  return restart_attempt(c, c.phase.value, 0);
}

ControllerAction on(ConnectController& c, const event::OpenResult& e) {
  using Outcome = DesktopOpenOutcome;
  if (c.phase.kind != Kind::Connecting || c.phase.value != e.attempt) return action::NoAction{};
  switch (e.outcome) {
    case Outcome::Open:
      c.phase.kind = Kind::Live;
      // An open result names no relay, so the link seen when the attempt started decides whether
      // the session counts as direct.
      c.route.runs_direct = c.direct_at_start;
      return evaluate_connect(c);
    case Outcome::SelfPeer: return fail(c, kFailOpen, open_failure::kSelfPeer);
    case Outcome::Refused: return fail(c, kFailOpen, open_failure::kRefused);
    case Outcome::ProtocolViolation: return fail(c, kFailOpen, open_failure::kProtocolViolation);
    case Outcome::Pairing: return fail(c, kFailOpen, open_failure::kPairing);
    case Outcome::Unrecognized: return fail(c, kFailOpen, open_failure::kUnrecognized);
    case Outcome::NoSession:
    case Outcome::Unreachable:
    case Outcome::TransportLost: return backoff_retry(c, end_reason::ConnectionLost);
    case Outcome::DirectOnlyLocal:
    case Outcome::DirectOnlyRemote:
      // A direct link that the host still calls not direct is a passing state: retry.
      if (link_is_direct(c.host_status->link)) return backoff_retry(c, end_reason::ConnectionLost);
      // Noted before the evaluation: the gate then answers with this requirement, where otherwise
      // a new attempt would start at once and could meet the same refusal.
      c.direct_requirement =
          e.outcome == Outcome::DirectOnlyLocal ? DirectRequirement::ThisMesh : DirectRequirement::Host;
      c.phase.kind = Kind::Idle;
      return evaluate_connect(c);
    case Outcome::DaemonIncompatible:
      // Held only against a running mesh, since the step function drops the mark as soon as the
      // mesh is seen in another state.
      if (c.host_status && c.host_status->state == control::kMeshStateRunning) c.restart_needed = true;
      c.phase.kind = Kind::Idle;
      return evaluate_connect(c);
  }
  // Outcomes are bytes from our own decoder; an unknown one is treated like a refusal we cannot read.
  return fail(c, kFailOpen, open_failure::kUnrecognized);
}

ControllerAction on(ConnectController& c, const event::SessionEnded& e) {
  if (!in_session(c.phase) || c.phase.value != e.attempt) return action::NoAction{};
  if (e.reason == end_reason::ViewOnly) return action::NoAction{};
  if (e.duration >= kLongSession) c.backoff_step = 0;
  bool flagged = e.end_flags & 1;
  if (flagged) c.start_flag = 0;
  if (e.reason == end_reason::Unexpected) return fail(c, 3, end_reason::Unexpected);
  // An unflagged busy end has its own count and a fixed delay of 1 s; one that finds twelve
  // retries already counted fails, and the detail keeps its earlier value.
  if (e.reason == end_reason::HostBusy && !flagged) {
    if (c.busy_retries >= kMaxBusyRetries) {
      c.retry_pending = false;
      c.phase.kind = Kind::Failed;
      c.phase.code = kFailBusyExhausted;
      return action::NoAction{};
    }
    ++c.busy_retries;
    return schedule_retry(c, kBusyRetryDelay, end_reason::HostBusy, c.busy_retries);
  }
  c.busy_retries = 0;
  switch (e.reason) {
    case end_reason::ConnectionLost:
    case end_reason::DisplayUnavailable:
    case end_reason::EncoderStopped: return backoff_retry(c, e.reason);
    // A flagged busy end: `busy_kind` 0 gives status 6 and 1 gives 10, the number also used for an
    // exhausted busy host.
    case end_reason::HostBusy: return fail(c, static_cast<uint8_t>(6 + 4 * e.busy_kind), end_reason::TakenOver);
    case end_reason::NotAvailable:
    case end_reason::SetupNeeded: return fail(c, 1, e.reason);
    case end_reason::NotAllowed: return fail(c, 2, end_reason::NotAllowed);
    case end_reason::IncompatibleVersions:
    case end_reason::InputRejected: return fail(c, 3, e.reason);
    case end_reason::PermissionRevoked: return fail(c, 4, end_reason::PermissionRevoked);
    case end_reason::RestartNeeded: return fail(c, 7, end_reason::RestartNeeded);
    case end_reason::TakenOver: return fail(c, 6, end_reason::TakenOver);
    case end_reason::NoCommonVideoFormat:
      if (e.retry_allowed & 1) return schedule_retry(c, 0.0, end_reason::NoCommonVideoFormat, 1);
      return fail(c, 3, end_reason::NoCommonVideoFormat);
    default:
      // End reasons stop at the last; a larger byte is a session we cannot explain.
      return fail(c, 3, end_reason::Unexpected);
  }
}

ControllerAction on(ConnectController& c, const event::RetryDue& e) {
  // A timer counts only if its retry is the newest, still wanted, and the phase still waits for
  // it; a retry cancelled or replaced in between is ignored.
  if (!c.retry_pending || e.token != c.retry_token || c.phase.kind != Kind::Reconnecting) return action::NoAction{};
  c.retry_pending = false;
  c.phase.kind = Kind::Idle;
  return evaluate_connect(c);
}

// Forgetting the direct requirement and the restart mark lets the next attempt test again what an
// earlier one was refused for.
ControllerAction on(ConnectController& c, const event::RestartRequested&) {
  c.backoff_step = 0;
  c.busy_retries = 0;
  c.restart_needed = false;
  c.direct_requirement = DirectRequirement::None;
  c.retry_pending = false;
  switch (c.phase.kind) {
    case Kind::Connecting: return evaluate_connect(c);
    case Kind::Live: {
      const auto& s = c.host_status;
      if (s && s->attached && !s->suspended && mesh_usable(s->state) && connect_gate(c) == kAvailable) {
        return restart_attempt(c, c.phase.value, c.start_flag);
      }
      // The gate can close for a moment without ending the session (the
      // host's record withheld during a status refresh): the restart waits.
      c.restart_deferred = true;
      return evaluate_connect(c);
    }
    // Idle makes the evaluation start afresh; without this a failed phase would stay as it is.
    default: c.phase.kind = Kind::Idle; return evaluate_connect(c);
  }
}

ControllerAction on(ConnectController& c, const event::RetryRequested&) {
  c.start_flag = 1;
  return on(c, event::RestartRequested{});
}

ControllerAction on(ConnectController& c, const event::TakeOverRequested&) {
  c.start_flag = 1;
  return on(c, event::RestartRequested{});
}

}  // namespace

ControllerAction connect_controller_step(ConnectController& controller, const ControllerEvent& event,
                                         const HostStatus& status) {
  controller.host_status = status;
  if (status.state != control::kMeshStateRunning) controller.restart_needed = false;
  return std::visit([&](const auto& e) { return on(controller, e); }, event);
}

// The order of the checks decides which reason is shown when several apply: a closed host entry
// wins over suspension, and suspension over the mesh state.
uint8_t connect_gate(ConnectController& c) {
  namespace a = availability;
  if (!c.host_status) return a::kMeshStopped;
  const HostStatus& s = *c.host_status;
  if (s.state == kHostEntryClosed) return a::kHostClosed;
  if (s.suspended) return a::kSuspended;
  switch (s.state) {
    case 0: return a::kMeshStopped;
    case 1: return a::kMeshNotRunning;
    case 2: return a::kMeshStarting;
    case control::kMeshStateDaemonDown: return a::kMeshDaemonDown;
    case control::kMeshStateRunning: break;
    default: return a::kMeshStopped;  // a state byte this build does not know: as if no mesh state were known
  }
  if (s.daemon_support == 0) return a::kSupportUnknown;
  if (s.daemon_support == 1 || c.restart_needed) return a::kRestartNeeded;
  if (!s.link) return a::kLinkUnknown;
  if (!s.online) return a::kPeerOffline;
  if (!s.allowed) return a::kNotShared;
  if (c.direct_requirement == DirectRequirement::None) return kAvailable;
  // Met once, the requirement is forgotten; if the link later falls back to a relay, it takes a
  // new refusal to set it again.
  if (link_is_direct(s.link)) {
    c.direct_requirement = DirectRequirement::None;
    return kAvailable;
  }
  return static_cast<uint8_t>(c.direct_requirement);
}

// Brings the phase in line with the stored status. An idle or unavailable phase starts when the
// gate is open, a session may be closed or moved, a waiting retry is cancelled when the gate
// shuts, and a failure stands.
ControllerAction evaluate_connect(ConnectController& c) {
  if (!c.host_status || !c.host_status->attached) {
    ControllerAction result = action::NoAction{};
    // Asked before `reset`, which sets the phase to idle and would hide the session that has to be
    // closed.
    if (in_session(c.phase)) result = action::Close{c.phase.value};
    reset(c);
    return result;
  }
  const HostStatus& s = *c.host_status;
  switch (c.phase.kind) {
    case Kind::Idle:
    case Kind::Unavailable: {
      uint8_t gate = connect_gate(c);
      if (gate != kAvailable) return unavailable(c, gate);
      uint64_t id = next_id(c);
      c.phase.kind = Kind::Connecting;
      c.phase.value = id;
      c.direct_at_start = link_is_direct(s.link);
      c.restart_deferred = false;  // the new session starts with what was asked
      return action::Start{c.start_flag, id};
    }
    case Kind::Connecting:
    case Kind::Live: {
      // Tests less than the gate does: a missing link, an offline peer or a withdrawn permission
      // does not end a running session here.
      if (!mesh_usable(s.state) || s.suspended) {
        uint64_t attempt = c.phase.value;
        unavailable(c, connect_gate(c));
        return action::Close{attempt};
      }
      if (c.restart_deferred && c.phase.kind == Kind::Live && connect_gate(c) == kAvailable) {
        return restart_attempt(c, c.phase.value, c.start_flag);
      }
      // Moves a relayed session onto a link that has become direct. `runs_direct` describes the
      // session and `s.link` the present link, so there is something to gain when only the link is
      // direct.
      bool better_path = c.phase.kind == Kind::Live && s.state == control::kMeshStateRunning &&
                         s.daemon_support == 2 && path_usable(s) && link_is_direct(s.link) && !c.route.runs_direct &&
                         c.route.switch_count < kMaxPathSwitches;
      if (!better_path) return action::NoAction{};
      route_switch_commit(c.route);
      return restart_attempt(c, c.phase.value, 0);
    }
    case Kind::Reconnecting: {
      uint8_t gate = connect_gate(c);
      if (gate == kAvailable) return action::NoAction{};
      c.retry_pending = false;
      return unavailable(c, gate);
    }
    case Kind::Failed: return action::NoAction{};
  }
  return action::NoAction{};
}

// The phase takes the new id at once, so results and ends still arriving for `old_attempt` are
// ignored as stale.
ControllerAction restart_attempt(ConnectController& c, uint64_t old_attempt, uint8_t start_flag) {
  c.restart_deferred = false;
  uint64_t id = next_id(c);
  c.phase.kind = Kind::Connecting;
  c.phase.value = id;
  c.direct_at_start = c.host_status && link_is_direct(c.host_status->link);
  return action::Restart{start_flag, old_attempt, id};
}

// Keeps `seen_relays` and the switch count from earlier sessions, so a restart neither makes a
// used relay eligible again nor renews the allowance.
void route_start(RouteRecord& route, const std::optional<std::string>& relay) {
  route.runs_direct = !relay;
  if (relay) route.seen_relays.insert(*relay);
  route.current_relay = relay;
  route.candidate.reset();
}

bool route_switch_due(RouteRecord& route, const std::optional<std::string>& relay, double time) {
  bool worth_a_look = relay && !relay->empty() && std::isfinite(time) && !route.runs_direct &&
                      route.current_relay && *relay != *route.current_relay;
  // A relay already used in this attachment is refused even if it is not the current one, which
  // stops sessions from swinging between two relays.
  if (!worth_a_look || route.seen_relays.contains(*relay) || route.switch_count >= kMaxPathSwitches) {
    route.candidate.reset();
    return false;
  }
  // First reported at 10.0, a relay is not due at 14.9 but is at 15.0; a time before `since` falls
  // through and starts the candidate again.
  if (route.candidate && route.candidate->relay == *relay && time >= route.candidate->since) {
    return time - route.candidate->since >= kRelaySettleTime;
  }
  route.candidate = RouteCandidate{*relay, time};
  return false;
}

// Moves to a relay and moves to a direct link draw on the same limit of two.
void route_switch_commit(RouteRecord& route) {
  route.candidate.reset();
  ++route.switch_count;
}

void route_reset(RouteRecord& route) { route = RouteRecord{}; }

}  // namespace corvanta::desktop
