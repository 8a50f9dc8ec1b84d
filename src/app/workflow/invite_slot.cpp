#include "src/app/workflow/invite_slot.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include "core/app/view/projection.hpp"
#include "src/app/workflow/invite_jobs.hpp"
#include "src/app/workflow/invite_readiness.hpp"
#include "src/app/workflow/spawn_thread.hpp"
#include "src/app/workflow/workflow_services.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

namespace {

constexpr auto kStartPatience = std::chrono::seconds(2);
constexpr std::string_view kDaemonNotResponding = "daemon not responding";

void release(InviteSlot& slot) {
  if (slot.session) stop_invite(*slot.session);
  slot.live->store(0);
}

// Under the invite lock: takes the slot out when there is one.
bool take_out(std::optional<InviteSlot>& slot) {
  if (!slot) return false;
  release(*slot);
  slot.reset();
  return true;
}

InviteSlot open_slot(const std::shared_ptr<WorkflowShared>& shared, const FirstJoinPrompt& request) {
  WorkflowServices& services = *shared->services;
  InviteSlot slot;
  slot.mesh_id = request.mesh_id;
  slot.first_device = request.kind;
  slot.session = services.new_invite_session(request.mesh_id);
  // The session's worker only wakes a workflow that still exists.
  std::weak_ptr<WorkflowShared> weak = shared;
  set_invite_listener(*slot.session, [weak] {
    if (auto alive = weak.lock()) wake_workflow(*alive);
  });
  slot.last_attempt = shared->clock.now();
  slot.last_wake = slot.last_attempt;
  slot.setup = services.first_join_state(request.mesh_id);
  if (slot.setup) {
    slot.draft = new_sharing_draft(services, request.mesh_id);
    slot.peer_query =
        start_peer_query(shared, slot.mesh_id, slot.live, slot.setup->peer_id, slot.setup->device_name);
  }
  return slot;
}

bool is_stopped(const MeshRunState& run) { return std::holds_alternative<MeshRunState::Stopped>(run.state); }

// The service of a known, idle mesh that is not coming up by itself.
bool service_stopped(WorkflowServices& services, const std::string& mesh_id, const std::optional<MeshRecord>& record) {
  if (!record || record->progress || services.mesh_daemon_ready(mesh_id)) return false;
  if (is_stopped(record->run_state)) return services.mesh_stopped_by_user(mesh_id);
  const auto* failed = std::get_if<MeshRunState::Failed>(&record->run_state.state);
  return failed && failed->message == kDaemonNotResponding;
}

// One probing step; true when the workflow should wake.
bool probe_service(WorkflowServices& services, InviteSlot& slot, Clock::Instant now) {
  if (slot.start_attempt) {
    const std::optional<OperationToken> current = services.current_operation_id(slot.mesh_id);
    if (current == slot.start_attempt->first && now - slot.start_attempt->second < kStartPatience) return false;
    slot.start_attempt.reset();
  }
  const std::optional<MeshRecord> record = services.mesh_record(slot.mesh_id);
  if (service_stopped(services, slot.mesh_id, record)) {
    slot.readiness = {ServiceReadiness::Kind::Failed, std::string(kServiceStopped)};
    return true;
  }
  // The model keeps no mesh selected for a first invite, so nothing hurries the probe.
  ReadinessAnswer answer = invite_readiness(record, now - slot.last_attempt, false);
  switch (answer.kind) {
    case ReadinessAnswer::Kind::KeepProbing: return false;
    case ReadinessAnswer::Kind::Progress:
    case ReadinessAnswer::Kind::ProgressText: slot.last_attempt = now; return false;
    case ReadinessAnswer::Kind::Ready:
      slot.readiness = {ServiceReadiness::Kind::Ready, {}};
      slot.last_wake = now;
      renew_invite(*slot.session);
      return true;
    case ReadinessAnswer::Kind::Failed: break;
  }
  // A stopped service that the user did not stop says so rather than why the probe gave up.
  const bool stopped = record && !record->progress && is_stopped(record->run_state) &&
                       !services.mesh_daemon_ready(slot.mesh_id) && !services.mesh_stopped_by_user(slot.mesh_id);
  slot.readiness = {ServiceReadiness::Kind::Failed,
                    stopped ? std::string(kServiceStopped) : connect_failure_text(std::move(answer.text))};
  return true;
}

// The joined device's name: the session's, else the member's whose id the
// reported one is or begins.
std::string joined_device_name(WorkflowServices& services, const InviteSlot& slot, const InviteViewState& view) {
  std::string member_name;
  const std::optional<MeshRecord> record = services.mesh_record(slot.mesh_id);
  if (record) {
    if (const auto* running = std::get_if<MeshRunState::Running>(&record->run_state.state)) {
      for (const control::PeerEntryWire& peer : running->peers) {
        if (std::string_view(peer.peer_id).starts_with(view.phase.text)) {
          member_name = peer.display_name;
          break;
        }
      }
    }
  }
  return display_name_or_default(view.device_name, member_name, std::nullopt);
}

// One step while the service is ready; true when the workflow should wake.
bool follow_session(const std::shared_ptr<WorkflowShared>& shared, InviteSlot& slot, Clock::Instant now) {
  WorkflowServices& services = *shared->services;
  invite_session_tick(*slot.session);
  bool wake = false;
  if (now - slot.last_wake >= std::chrono::seconds(1)) {
    slot.last_wake = now;
    wake = true;
  }
  const InviteViewState view = invite_view_state(*slot.session);
  if (view.phase.kind != InvitePhase::Kind::Joined) return wake;
  const std::string& peer_id = view.phase.text;
  const std::string name = joined_device_name(services, slot, view);
  if (slot.first_join_handled) {
    if (!slot.peer_query) return wake;
    {
      auto state = slot.peer_query->state.lock_ignoring_poison();
      if (state->label == name) return wake;
      state->label = name;
    }
    services.save_first_join_setup(slot.mesh_id, name);
    return true;
  }
  slot.first_join_handled = true;
  slot.peer_query = start_peer_query(shared, slot.mesh_id, slot.live, peer_id, name);
  if (!services.first_join_shown(slot.mesh_id)) {
    services.record_first_join_shown(slot.mesh_id, peer_id, name);
    slot.draft = new_sharing_draft(services, slot.mesh_id);
  }
  services.clear_first_device_invite_pending(slot.mesh_id);
  return true;
}

bool ports_allowed(WorkflowServices& services, std::string_view mesh_id) {
  const std::optional<MeshRecord> record = services.mesh_record(mesh_id);
  return record && !record->draft.expose_ports.empty();
}

void renew(const std::shared_ptr<WorkflowShared>& shared) {
  WorkflowServices& services = *shared->services;
  std::optional<MeshAction> start;
  {
    auto slot = shared->invite.lock_ignoring_poison();
    if (!*slot || (*slot)->setup) return;
    InviteSlot& open = **slot;
    std::optional<OperationToken> operation;
    const std::optional<MeshRecord> record = services.mesh_record(open.mesh_id);
    const bool idle = record && !record->progress &&
                      (is_stopped(record->run_state) ||
                       std::holds_alternative<MeshRunState::Failed>(record->run_state.state));
    if (idle && services.mesh_daemon_ready(open.mesh_id)) operation = services.current_operation_id(open.mesh_id);
    stop_invite(*open.session);
    open.readiness = {};
    const Clock::Instant now = shared->clock.now();
    open.last_attempt = now;
    open.start_attempt.reset();
    if (operation) {
      open.start_attempt.emplace(*operation, now);
      start = MeshAction{open.mesh_id, mesh_action::Start{}, *operation};
    }
  }
  wake_workflow(*shared);
  // The loop hands it to the mesh's own action worker.
  if (start) shared->sender.send(std::move(*start));
}

void set_joined_role(const std::shared_ptr<WorkflowShared>& shared, uint64_t choice) {
  std::string mesh_id;
  Liveness live;
  std::shared_ptr<PeerQuerySlot> query;
  {
    auto slot = shared->invite.lock_ignoring_poison();
    if (!*slot || !(*slot)->peer_query) return;
    mesh_id = (*slot)->mesh_id;
    live = (*slot)->live;
    query = (*slot)->peer_query;
  }
  const auto wanted = static_cast<uint8_t>(choice & 0xFF);
  std::string peer_id;
  {
    auto state = query->state.lock_ignoring_poison();
    const std::optional<MemberLookup>& answer = state->answer;
    if (!answer || answer->peer_id.empty() || !answer->role || answer->unresolved || state->role_change) return;
    const bool is_admin = answer->role->kind == OwnRole::Kind::Admin;
    const bool changes = (wanted == 1 && !is_admin) || (wanted == 0 && is_admin);
    if (!changes) return;
    state->role_change = true;
    state->role_error.reset();
    peer_id = answer->peer_id;
  }
  wake_workflow(*shared);
  shared->running_jobs.fetch_add(1);
  spawn_detached("corvanta-role", [shared, mesh_id, peer_id, wanted, query, live] {
    joined_role_job(shared, mesh_id, peer_id, wanted, query, live);
  });
}

void save_share_levels(const std::shared_ptr<WorkflowShared>& shared) {
  std::optional<InviteContext> context = invite_context(*shared);
  if (!context) return;
  std::optional<std::string> outcome = settings_outcome_text(*context->draft->choices.lock_ignoring_poison());
  const std::optional<PendingFirstJoinSetup> setup = shared->services->first_join_state(context->mesh_id);
  if ((setup && setup->draft) || (outcome && *outcome != kSavedForRestartText)) {
    save_sharing_choices(shared, context->mesh_id, context->draft, context->live, true);
  } else {
    finish_invite_for_mesh(*shared, context->mesh_id);
  }
}

// Applies `change` to the draft of the invite context and saves what changed.
template <typename Change>
void change_draft(const std::shared_ptr<WorkflowShared>& shared, Change&& change) {
  std::optional<InviteContext> context = invite_context(*shared);
  if (!context) return;
  bool changed = false;
  {
    auto choices = context->draft->choices.lock_ignoring_poison();
    changed = change(*context, *choices);
  }
  if (changed) save_sharing_choices(shared, context->mesh_id, context->draft, context->live, false);
}

}  // namespace

std::optional<InviteContext> invite_context(WorkflowShared& shared) {
  auto slot = shared.invite.lock_ignoring_poison();
  if (!*slot || !(*slot)->draft) return std::nullopt;
  const InviteSlot& open = **slot;
  if (open.draft->choices.lock_ignoring_poison()->saving) return std::nullopt;
  if (shared.services->mesh_is_busy(open.mesh_id)) return std::nullopt;
  if (open.peer_query && open.peer_query->state.lock_ignoring_poison()->role_change) return std::nullopt;
  return InviteContext{open.mesh_id, open.draft, open.live};
}

bool invite_slot_open(WorkflowShared& shared) { return shared.invite.lock_ignoring_poison()->has_value(); }

void invite_tick(const std::shared_ptr<WorkflowShared>& shared) {
  const bool visible = shared->projection.lock_ignoring_poison()->window_visible;
  const std::optional<FirstJoinPrompt> request = visible ? shared->services->invite_request() : std::nullopt;
  bool wake = false;
  {
    auto slot = shared->invite.lock_ignoring_poison();
    if (*slot && (!request || (*slot)->mesh_id != request->mesh_id || (*slot)->first_device != request->kind)) {
      wake = take_out(*slot);
    }
    if (request && !*slot) {
      *slot = open_slot(shared, *request);
      wake = true;
    } else if (*slot && !(*slot)->setup) {
      InviteSlot& open = **slot;
      const Clock::Instant now = shared->clock.now();
      if (open.readiness.kind == ServiceReadiness::Kind::Probing) {
        wake = probe_service(*shared->services, open, now) || wake;
      }
      if (open.readiness.kind == ServiceReadiness::Kind::Ready) wake = follow_session(shared, open, now) || wake;
    }
  }
  if (wake) wake_workflow(*shared);
}

void close_invite_slot(WorkflowShared& shared) {
  auto slot = shared.invite.lock_ignoring_poison();
  take_out(*slot);
}

void run_invite_action(const std::shared_ptr<WorkflowShared>& shared, const WorkflowCommand& command) {
  WorkflowServices& services = *shared->services;
  if (const auto* open = std::get_if<command::OpenInvite>(&command)) {
    if (services.mesh_record(open->mesh_id)) services.clear_mesh_notice(open->mesh_id);
    // The tick opens the slot once the model asks for the wizard.
    services.request_invite(open->mesh_id);
    wake_workflow(*shared);
  } else if (std::holds_alternative<command::CloseInvite>(command)) {
    close_invite_slot(*shared);
    // Withdrawn, or the next tick would open the invite again.
    services.clear_invite_request();
    services.clear_notice();
    wake_workflow(*shared);
  } else if (const auto* decide = std::get_if<command::DecideInvite>(&command)) {
    auto slot = shared->invite.lock_ignoring_poison();
    if (*slot && invite_view_state(*(*slot)->session).pending_request) {
      send_invite_decision(*(*slot)->session, decide->approve);
    }
  } else if (const auto* approval = std::get_if<command::SetRequireApproval>(&command)) {
    const bool stored = services.set_invite_requires_approval(approval->on);
    republish(*shared, [&](WorkflowProjection& projection) {
      if (stored) {
        projection.preference_notice.reset();
      } else {
        projection.preference_notice = std::string(kPreferenceNotSaved);
      }
    });
    wake_workflow(*shared);
  } else if (std::holds_alternative<command::RenewInvite>(command)) {
    renew(shared);
  } else if (const auto* level = std::get_if<command::SetShareLevel>(&command)) {
    change_draft(shared, [&](const InviteContext& context, SharingChoices& choices) {
      const bool ports = level->which == 3 && ports_allowed(services, context.mesh_id);
      return apply_share_level(choices, level->which, level->level, ports);
    });
  } else if (const auto* folder = std::get_if<command::SetExportFolder>(&command)) {
    change_draft(shared, [&](const InviteContext&, SharingChoices& choices) {
      return apply_export_folder(choices, folder->path, folder->target);
    });
  } else if (const auto* error = std::get_if<command::ShowFolderError>(&command)) {
    {
      auto slot = shared->invite.lock_ignoring_poison();
      if (!*slot || !(*slot)->draft) return;
      (*slot)->draft->choices.lock_ignoring_poison()->error_text = error->message;
    }
    wake_workflow(*shared);
  } else if (std::holds_alternative<command::SaveShareLevels>(command)) {
    save_share_levels(shared);
  } else if (const auto* role = std::get_if<command::SetJoinedRole>(&command)) {
    set_joined_role(shared, role->choice);
  } else if (std::holds_alternative<command::DismissRoleNotice>(command)) {
    {
      auto slot = shared->invite.lock_ignoring_poison();
      if (!*slot || !(*slot)->peer_query) return;
      (*slot)->peer_query->state.lock_ignoring_poison()->role_notice = false;
    }
    wake_workflow(*shared);
  }
}

}  // namespace corvanta::app::workflow
