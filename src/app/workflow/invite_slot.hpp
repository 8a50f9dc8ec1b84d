#pragma once
// The add-device wizard's invite on the workflow's side: one mesh's invite
// session, opened and closed by the loop's invite tick to follow the model's
// request and the window's visibility; the service readiness probe that
// starts it; and, once a device has joined, its role and the sharing draft.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app/first_join/first_join_files.hpp"
#include "core/app/invite_session.hpp"
#include "core/app/members/member_requests.hpp"
#include "core/app/operation_token.hpp"
#include "core/base/clock.hpp"
#include "core/base/sync.hpp"
#include "src/app/workflow/invite_wizard.hpp"
#include "src/app/workflow/sharing_draft.hpp"
#include "src/app/workflow/workflow_command.hpp"

namespace corvanta::app::workflow {

struct WorkflowShared;

inline constexpr std::string_view kPreferenceNotSaved = "Couldn't save this preference.";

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

struct PeerQuerySlot {
  Mutex<PeerQueryState> state;
};

using Liveness = std::shared_ptr<std::atomic<uint8_t>>;

struct InviteSlot {
  std::string mesh_id;
  // The flag byte that came with the model's request.
  uint8_t first_device = 0;
  // While present the slot serves the role step and the sharing editor of a
  // device that joined earlier, not an invite.
  std::optional<PendingFirstJoinSetup> setup;
  std::shared_ptr<InviteSession> session;
  // 1 while the slot is open; the slot's jobs stop or drop their results at 0.
  Liveness live = std::make_shared<std::atomic<uint8_t>>(1);
  std::shared_ptr<SharingDraft> draft;
  std::shared_ptr<PeerQuerySlot> peer_query;
  ServiceReadiness readiness;
  // The last readiness answer that asked to wait restarts its patience here.
  Clock::Instant last_attempt{};
  // The last one-second wake that redraws the wizard's countdown.
  Clock::Instant last_wake{};
  // A Start that RenewInvite asked for: the mesh's operation and when.
  std::optional<std::pair<OperationToken, Clock::Instant>> start_attempt;
  bool first_join_handled = false;
};

// The open slot's mesh with its draft and liveness, for the sharing commands;
// none without a draft, while the draft saves, while the mesh is busy or
// while a role change runs.
struct InviteContext {
  std::string mesh_id;
  std::shared_ptr<SharingDraft> draft;
  Liveness live;
};
std::optional<InviteContext> invite_context(WorkflowShared& shared);

bool invite_slot_open(WorkflowShared& shared);
// Reconciles the slot with the model's request and the window, probes the
// service, follows the open session; run by the loop at most every 250 ms.
void invite_tick(const std::shared_ptr<WorkflowShared>& shared);
// Takes the slot out, stops its session and marks it no longer live.
void close_invite_slot(WorkflowShared& shared);
// The wizard's commands (invite, renewal, sharing, joined role); other
// commands are left alone.
void run_invite_action(const std::shared_ptr<WorkflowShared>& shared, const WorkflowCommand& command);

}  // namespace corvanta::app::workflow
