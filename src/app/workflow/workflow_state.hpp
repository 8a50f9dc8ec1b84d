#pragma once
// The workflow's own state: everything it decides and remembers apart from
// the application model, as one record behind one lock. The projection the
// window reads is built from this record and one model snapshot; nothing
// else is read while building it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/app/enrollment_contract.hpp"
#include "core/app/enrollment_status.hpp"
#include "core/app/first_join/first_join_files.hpp"
#include "core/app/invite_session.hpp"
#include "core/app/members/member_requests.hpp"
#include "core/app/mesh_request.hpp"
#include "core/app/model_state.hpp"
#include "core/base/clock.hpp"
#include "src/app/workflow/enrollment_phase.hpp"
#include "src/app/workflow/hosting_entry.hpp"
#include "src/app/workflow/invite_wizard.hpp"
#include "src/app/workflow/peer_rows.hpp"
#include "src/app/workflow/sharing_draft.hpp"
#include "src/app/workflow/uninstall_model.hpp"
#include "src/app/workflow/viewer_open_request.hpp"
#include "src/app/workflow/viewer_projection.hpp"

namespace corvanta::app::workflow {

// Where the workflow stands, as the projection, the pump and the handle see it.
enum class Lifecycle : uint8_t { Starting = 0, Ready = 1, Exiting = 2, Ended = 3 };

template <typename T>
using ByInstance = std::map<std::string, T, std::less<>>;

// The enrollment status record last read for an instance, or the error code
// of a read that failed.
using RecoveryRead = std::variant<EnrollmentRecoveryResult, uint8_t>;

struct AttemptedRecovery {
  bool finished = false;
  uint64_t generation = 0;
  OperationId operation_id{};
  friend bool operator==(const AttemptedRecovery&, const AttemptedRecovery&) = default;
};

// An enrollment under way for an instance.
struct PendingEnrollment {
  uint64_t sequence = 0;
  OperationId operation_id{};
  bool replacing = false;
  bool recovery_requested = false;
  friend bool operator==(const PendingEnrollment&, const PendingEnrollment&) = default;
};

// The joined device's role, as its peer query and role change left it.
struct PeerQueryState {
  std::string label;
  std::optional<MemberLookup> answer;
  bool pending = false;
  bool role_change = false;  // a role change job runs
  std::optional<std::string> role_error;
  bool role_notice = false;  // the device was just made an admin
  friend bool operator==(const PeerQueryState&, const PeerQueryState&) = default;
};

// 1 while its invite is open; the invite's jobs stop or drop their results at 0.
using Liveness = std::shared_ptr<std::atomic<uint8_t>>;

// The add-device wizard's invite: one mesh's invite session, opened and
// closed by the loop's invite tick; once a device has joined, its role and
// the sharing draft.
struct InviteSlot {
  std::string mesh_id;
  // The flag byte that came with the model's request.
  uint8_t first_device = 0;
  // While present the slot serves the role step and the sharing editor of a
  // device that joined earlier, not an invite.
  std::optional<PendingFirstJoinSetup> setup;
  std::shared_ptr<InviteSession> session;
  // The session's state as last read; the wizard is built from it.
  InviteViewState view;
  // Tells this slot from any later one; see Liveness.
  Liveness live = std::make_shared<std::atomic<uint8_t>>(1);
  std::optional<SharingChoices> draft;
  std::optional<PeerQueryState> peer_query;
  ServiceReadiness readiness;
  // The last readiness answer that asked to wait restarts its patience here.
  Clock::Instant last_attempt{};
  // The last one-second wake that redraws the wizard's countdown.
  Clock::Instant last_wake{};
  // A Start that RenewInvite asked for: the mesh's operation and when.
  std::optional<std::pair<OperationToken, Clock::Instant>> start_attempt;
  bool first_join_handled = false;
};

// What a mesh's daemon last told while it ran: this device's role and the
// kind of each peer's device (by peer id), still shown once it stops.
struct LastKnownMesh {
  std::optional<OwnRole> own_role;
  std::unordered_map<std::string, std::string> device_types;
  friend bool operator==(const LastKnownMesh&, const LastKnownMesh&) = default;
};
using LastKnownMeshes = ByInstance<LastKnownMesh>;

struct WorkflowState {
  // Moved by every change, so the publisher sees an unchanged state without
  // comparing it.
  uint64_t revision = 0;
  Lifecycle lifecycle = Lifecycle::Starting;
  // The start-up job has loaded the meshes; ready follows unless exiting.
  bool startup_done = false;
  // An uninstall step runs: exit is refused meanwhile, and an uninstall once
  // exit has begun.
  bool uninstalling = false;
  bool window_visible = true;
  bool guarded_recovery = false;

  std::optional<std::string> notice;
  uint64_t action_counter = 0;  // makes a repeated notice show again
  // The model's notice last shown on the empty window.
  std::optional<std::string> last_model_notice;
  std::optional<std::string> transfer_notice;
  std::optional<std::string> preference_notice;
  std::optional<ReplacementOffer> replacement_offer;
  EnrollmentPhase enrollment_phase;
  ByInstance<PendingEnrollment> pending_enrollments;
  uint64_t enrollment_sequence = 0;
  std::optional<std::string> recovery_running;
  ByInstance<RecoveryRead> recovery_states;
  ByInstance<AttemptedRecovery> attempted_recoveries;
  uint64_t recovery_generation = 0;
  // Abandons armed per mesh, waiting for their confirmation.
  ByInstance<OperationId> abandon_confirmations;
  // Per-mesh draft text; a row shows the peer it names as selected.
  ByInstance<std::string> drafts;
  std::optional<UninstallStep> uninstall;
  // Moves when an enrollment job ends and when an uninstall begins, so the
  // forms drop what was typed.
  uint64_t form_reset_stamp = 0;

  ByInstance<HostingEntry> hosting;
  ByInstance<RefreshResult> refresh_results;
  // Meshes whose daemon handle is being released.
  std::set<std::string, std::less<>> detaching;
  // Meshes whose settings the user's last Save wrote; the next action on the
  // mesh, or an edit, ends what the settings page says of it.
  std::set<std::string, std::less<>> confirmed_saves;
  std::optional<InviteSlot> invite;
  // Shared, never changed in place: copying the state for a build copies no peers.
  std::shared_ptr<const LastKnownMeshes> last_known;
  // Per mesh, the daemon's rows whose device kinds `last_known` has taken in:
  // the same rows again are not looked through again.
  ByInstance<SharedList<control::PeerEntryWire>> last_known_peers;
  // One for the workflow, shared by every copy of the state a build takes.
  std::shared_ptr<PeerTextsMemo> peer_texts = std::make_shared<PeerTextsMemo>();
};

// Whether the mesh's password could not go to the cache (the cache is locked
// or there is none), as the snapshot shows it. A mesh without a password has
// nothing to cache.
bool password_cache_unavailable(const ModelSnapshot& snapshot, std::string_view instance);
bool mesh_has_password(const ModelSnapshot& snapshot, std::string_view instance);

}  // namespace corvanta::app::workflow
