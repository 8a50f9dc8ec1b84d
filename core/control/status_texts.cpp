/*
 * Turns daemon states and errors into display texts, and decides what a screen waiting for a
 * connection should do next. The verdict function keeps nothing between calls: the caller supplies
 * the mesh view, the elapsed seconds and the done flag each time, and the first matching rule
 * wins.
 */
#include "core/control/status_texts.hpp"

#include "core/base/unicode_space.hpp"

namespace corvanta::control {

std::string daemon_run_state_text(const DaemonRunState& state) {
  switch (state.kind) {
    case DaemonRunState::Kind::Stopped:
      return "The mesh daemon is stopped. Press Start to reconnect.";
    case DaemonRunState::Kind::Starting:
      return "Starting the mesh daemon\u2026";
    case DaemonRunState::Kind::Failed:
      return state.failure;
    case DaemonRunState::Kind::WaitingForStatus:
      return "Waiting for status from the mesh daemon\u2026";
  }
  return state.failure;
}

std::string daemon_probe_error_text(const ControlError& error) {
  switch (error.kind) {
    case ControlError::Kind::NotResponding:
      return "The mesh daemon isn't running.";
    case ControlError::Kind::ProtocolMismatch:
      return "The mesh daemon is a different version.";
    default:
      return "Couldn't reach the mesh daemon.";
  }
}

ConnectWaitVerdict connect_wait_verdict(const MeshWaitView* mesh, uint64_t elapsed_secs, bool done) {
  using Code = ConnectWaitVerdict::Code;
  using RunState = MeshWaitView::RunState;
  if (done) return {Code::Done};
  // Preparing is answered before the time limit is looked at, so it never times out here.
  if (mesh && mesh->run_state == RunState::Preparing) return {Code::Progress, mesh->run_state_text};
  if (mesh && mesh->run_state == RunState::Running && mesh->status) {
    static constexpr std::string_view kRecovery = "member_list_recovery:";
    const std::optional<std::string>& refusal = mesh->status->registration_refusal;
    // Tested before `connected`, so a daemon that is connected but still recovering reports
    // progress. Other refusals fall through and are ignored.
    if (refusal && refusal->starts_with(kRecovery)) {
      std::string_view rest = trim_unicode_space(std::string_view(*refusal).substr(kRecovery.size()));
      return {Code::Progress, "This PC is restoring its mesh membership. " + std::string(rest)};
    }
    if (mesh->status->connected) return {Code::Connected};
  }
  // While an operation is in progress, a failure or stop notice is held back; the time limit still
  // applies.
  if (mesh && !mesh->progress) {
    if (mesh->run_state == RunState::Failed) return {Code::Problem, mesh->run_state_text};
    if (mesh->run_state == RunState::Stopped && mesh->notice) return {Code::Problem, *mesh->notice};
  }
  if (elapsed_secs < kConnectWaitLimitSecs) return {Code::KeepWaiting};
  return {Code::Problem, "Couldn't connect. Check your internet connection and try again."};
}

}  // namespace corvanta::control
