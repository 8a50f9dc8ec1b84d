#pragma once
// The periodic step of one mesh inside a control cycle: poll the daemon's
// status, show it, keep the membership in step, restart a daemon that stopped
// answering, and run a retry that an earlier failure scheduled. Runs on a
// refresh job thread; never holds the state lock across daemon I/O.

#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"

namespace corvanta::app {

inline constexpr std::string_view kReconnecting = "Reconnecting…";
inline constexpr std::string_view kRestoringMembership = "Restoring membership…";
inline constexpr std::string_view kWaitingForTunService = "Waiting for the Corvanta service to allow TUN.";
inline constexpr std::string_view kRecoveryCancelled = "The recovery operation was cancelled.";
inline constexpr std::string_view kRecoveryConfigGone = "The mesh configuration is no longer available for recovery.";
inline constexpr auto kStatusPollBudget = std::chrono::seconds(4);

struct ReconcileOutcome {
  MeshRunState run_state;
  uint64_t serial = 0;
  uint64_t operation_generation = 0;
  uint64_t context_generation = 0;
  friend bool operator==(const ReconcileOutcome&, const ReconcileOutcome&) = default;
};

// Nothing for an unknown mesh, one not waiting to be attached, or one that
// changed under the step. A refresh passes its control cycle for the mesh's
// control socket, through which the step's polls and identity probe go;
// without one they go through the mesh's own transport.
std::optional<ReconcileOutcome> reconcile_mesh(AppModel& model, std::string_view mesh_id);
std::optional<ReconcileOutcome> reconcile_mesh(AppModel& model, std::string_view mesh_id,
                                               control::ControlTransport* cycle);

// The kind of answer of the identity query that the restart gate looks at.
enum class IdentityAnswer : uint8_t { NotResponding, TimedOut, Other };

IdentityAnswer identity_answer_kind(const control::DaemonProbe& probe);

// How long a daemon this application started must have run before its exit
// for the control cycle to bring it back; one that dies sooner stays down.
inline constexpr auto kExitedDaemonGrace = std::chrono::seconds(30);

// Whether the control cycle may restart the daemon now; records the restart
// in `retry` when it may. `exited_age` is how long an owned daemon that has
// exited ran.
bool may_restart_daemon(IdentityAnswer answer, std::optional<Clock::Duration> exited_age, bool reconnecting,
                        Clock::Instant now, RetryBookkeeping& retry);

// The membership as a status shows it. The status carries the member list's
// fingerprint, not its member texts, so the fingerprint stands for them.
std::string membership_signature(const control::StatusReply& status);

}  // namespace corvanta::app
