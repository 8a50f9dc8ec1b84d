/*
 * Keeps the invite wizard's slot: opens it when the model asks for an invite, probes the mesh's
 * service until it is ready, follows the session until a device joins, and carries out the user's
 * commands. A tick copies what it needs into a TickView, asks the services without the state lock,
 * and writes the view back only if the same slot is still open. A slot that is closed or replaced
 * is first taken out of the state, then its session is stopped and its flag set to 0, which ends
 * its jobs.
 */
#include "src/app/workflow/invite_slot.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include "core/app/view/projection.hpp"
#include "src/app/workflow/invite_jobs.hpp"
#include "src/app/workflow/invite_readiness.hpp"
#include "src/app/workflow/joined_peer.hpp"
#include "src/app/workflow/mesh_actions.hpp"
#include "src/app/workflow/workflow_services.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

namespace {

// How long a start that was just sent holds the probe back while its operation is still the
// current one.
constexpr auto kStartPatience = std::chrono::seconds(2);
// Compared word for word with the message of a failed run, so it has to match the text found
// there.
constexpr std::string_view kDaemonNotResponding = "daemon not responding";

// Stops a slot that was taken out of the state; its jobs see it at 0.
void release_invite_slot(InviteSlot& slot) {
  if (slot.session) stop_invite(*slot.session);
  slot.live->store(0);
}

// A new slot for the model's request; `peer` names the device whose role
// must be asked for once the slot is in the state.
struct OpenedSlot {
  InviteSlot slot;
  std::optional<std::string> peer;
};

// Builds the slot before it enters the state, so the services can be asked without the lock. With
// a stored first-join setup the slot begins at the sharing draft and the role question, and the
// device's id is handed back because its query may only start once the slot is in place.
OpenedSlot open_slot(const std::shared_ptr<WorkflowShared>& shared, const FirstJoinPrompt& request) {
  WorkflowServices& services = *shared->services;
  OpenedSlot opened;
  InviteSlot& slot = opened.slot;
  slot.mesh_id = request.mesh_id;
  slot.first_device = request.kind;
  slot.session = services.new_invite_session(request.mesh_id);
  // The session's worker only wakes a workflow that still exists.
  std::weak_ptr<WorkflowShared> weak = shared;
  // Capturing the shared pointer itself would risk a cycle, as the workflow's state holds the slot
  // and the slot holds the session.
  set_invite_listener(*slot.session, [weak] {
    if (auto alive = weak.lock()) wake_workflow(*alive);
  });
  // Read after the listener is set, so a change in between causes a wake instead of going
  // unnoticed.
  slot.view = invite_view_state(*slot.session);
  // Both the probe's patience and the one-second wake interval count from the opening of the slot.
  slot.last_attempt = shared->clock.now();
  slot.last_wake = slot.last_attempt;
  slot.setup = services.first_join_state(request.mesh_id);
  if (slot.setup) {
    slot.draft = new_sharing_draft(services, request.mesh_id);
    slot.peer_query = waiting_peer_query(slot.setup->device_name);
    opened.peer = slot.setup->peer_id;
  }
  return opened;
}

bool is_stopped(const MeshRunState& run) { return std::holds_alternative<MeshRunState::Stopped>(run.state); }

// The service of a known, idle mesh that is not coming up by itself.
bool service_stopped(WorkflowServices& services, const std::string& mesh_id, const std::optional<MeshRecord>& record) {
  // An unknown mesh, one with an operation in progress and one whose daemon is ready do not count
  // as stopped.
  if (!record || record->progress || services.mesh_daemon_ready(mesh_id)) return false;
  // A mesh that stopped without the user's doing is not reported yet: the probe waits out its
  // patience first.
  if (is_stopped(record->run_state)) return services.mesh_stopped_by_user(mesh_id);
  const auto* failed = std::get_if<MeshRunState::Failed>(&record->run_state.state);
  // Other failures are left to invite_readiness, which passes their own message on.
  return failed && failed->message == kDaemonNotResponding;
}

// What the tick reads and writes of the open slot, taken out of the state so
// that the services are asked with no workflow lock held.
struct TickView {
  std::string mesh_id;
  std::shared_ptr<InviteSession> session;
  // Also identifies the slot: the view is put back only if the open slot holds this same pointer.
  Liveness live;
  ServiceReadiness readiness;
  Clock::Instant last_attempt{};
  Clock::Instant last_wake{};
  // The operation a start was sent for and when; empty when the probe need not wait for one.
  std::optional<std::pair<OperationToken, Clock::Instant>> start_attempt;
  bool first_join_handled = false;
  std::optional<std::string> peer_label;  // present while a peer query is kept
  // What the tick found for the slot to take on.
  std::optional<std::string> ask_peer;  // a joined device to ask the daemon about
  std::optional<SharingChoices> new_draft;
  bool wake = false;

  explicit TickView(const InviteSlot& slot)
      : mesh_id(slot.mesh_id),
        session(slot.session),
        live(slot.live),
        readiness(slot.readiness),
        last_attempt(slot.last_attempt),
        last_wake(slot.last_wake),
        start_attempt(slot.start_attempt),
        first_join_handled(slot.first_join_handled) {
    if (slot.peer_query) peer_label = slot.peer_query->label;
  }

  // Puts the tick's fields back into the slot it was taken from.
  void apply(InviteSlot& slot) const {
    // Called with the state lock held, after the caller has made sure that the slot is still the
    // one copied.
    slot.readiness = readiness;
    slot.last_attempt = last_attempt;
    slot.last_wake = last_wake;
    slot.start_attempt = start_attempt;
    slot.first_join_handled = first_join_handled;
    // A newly joined device replaces the kept query by a waiting one under its name.
    if (ask_peer) slot.peer_query = waiting_peer_query(peer_label.value_or(""));
    // Renames a query that exists but does not create one, so a device that joined without an id
    // leaves no role step behind.
    if (peer_label && slot.peer_query) slot.peer_query->label = *peer_label;
    if (new_draft) slot.draft = *new_draft;
  }
};

// One probing step; sets `wake` when the workflow should wake.
void probe_service(WorkflowServices& services, TickView& tick, Clock::Instant now) {
  // Until the start takes effect the record may still say stopped or failed, which would end the
  // probe too early. With a start sent at second 10, ticks before second 12 return here while the
  // operation is current. From second 12 on, or once another operation has taken over, the attempt
  // is forgotten and this same tick probes.
  if (tick.start_attempt) {
    const std::optional<OperationToken> current = services.current_operation_id(tick.mesh_id);
    if (MeshOperation::is_current(current, tick.start_attempt->first) && now - tick.start_attempt->second < kStartPatience) {
      return;
    }
    tick.start_attempt.reset();
  }
  const std::optional<MeshRecord> record = services.mesh_record(tick.mesh_id);
  if (service_stopped(services, tick.mesh_id, record)) {
    tick.readiness = {ServiceReadiness::Kind::Failed, std::string(kServiceStopped)};
    tick.wake = true;
    return;
  }
  // The model keeps no mesh selected for a first invite, so nothing hurries the probe.
  ReadinessAnswer answer = invite_readiness(record, now - tick.last_attempt, false);
  switch (answer.kind) {
    // Leaves last_attempt alone so that the patience runs down. The progress answers below move it
    // to now, so the 30 seconds count from the last sign of progress.
    case ReadinessAnswer::Kind::KeepProbing: return;
    case ReadinessAnswer::Kind::Progress:
    case ReadinessAnswer::Kind::ProgressText: tick.last_attempt = now; return;
    case ReadinessAnswer::Kind::Ready:
      // Renewing the session waits for this point because only now can the daemon hand out a link.
      // The same tick goes on to follow_session, and later ticks no longer probe until the invite
      // is renewed.
      tick.readiness = {ServiceReadiness::Kind::Ready, {}};
      tick.last_wake = now;
      renew_invite(*tick.session);
      tick.wake = true;
      return;
    case ReadinessAnswer::Kind::Failed: break;
  }
  // A stopped service that the user did not stop says so rather than why the probe gave up.
  const bool stopped = record && !record->progress && is_stopped(record->run_state) &&
                       !services.mesh_daemon_ready(tick.mesh_id) && !services.mesh_stopped_by_user(tick.mesh_id);
  // Ends the probing: later ticks leave a failed slot alone until the user renews the invite.
  tick.readiness = {ServiceReadiness::Kind::Failed,
                    stopped ? std::string(kServiceStopped) : connect_failure_text(std::move(answer.text))};
  tick.wake = true;
}

// The joined device's name: the session's, else the member's the reported id
// names.
std::string joined_device_name(WorkflowServices& services, const std::string& mesh_id, const InviteViewState& view) {
  // Stays empty if the mesh is not running or its member list lacks the device;
  // display_name_or_default then has only the session's name to go by.
  std::string member_name;
  const std::optional<MeshRecord> record = services.mesh_record(mesh_id);
  if (record) {
    if (const auto* running = std::get_if<MeshRunState::Running>(&record->run_state.state)) {
      // In the Joined phase the view's text is the id of the device that joined, so it is matched
      // against the peer ids.
      const auto* peer = joined_peer(running->peers.rows(), view.phase.text,
                                     [](const control::PeerEntryWire& entry) -> std::string_view { return entry.peer_id; });
      if (peer) member_name = peer->display_name;
    }
  }
  return display_name_or_default(view.device_name, member_name, std::nullopt);
}

// One step while the service is ready; sets `wake` when the workflow should wake.
void follow_session(WorkflowServices& services, TickView& tick, Clock::Instant now) {
  // Moves the session on first, so that the view read below already shows the result.
  invite_session_tick(*tick.session);
  // Ticks come every 250 ms, so a quiet session wakes the workflow on about every fourth one.
  if (now - tick.last_wake >= std::chrono::seconds(1)) {
    tick.last_wake = now;
    tick.wake = true;
  }
  const InviteViewState view = invite_view_state(*tick.session);
  if (view.phase.kind != InvitePhase::Kind::Joined) return;
  const std::string& peer_id = view.phase.text;
  const std::string name = joined_device_name(services, tick.mesh_id, view);
  // Once the join has been handled, only a new name matters, for instance when the member list
  // fills in later. The same name, or no kept query, ends the step without a save or a wake.
  if (tick.first_join_handled) {
    if (!tick.peer_label || *tick.peer_label == name) return;
    tick.peer_label = name;
    services.save_first_join_setup(tick.mesh_id, name);
    tick.wake = true;
    return;
  }
  // Goes back into the slot with the view, so the steps below run once for each slot and not on
  // every tick after the join.
  tick.first_join_handled = true;
  // Without an id there is no device to ask the daemon about.
  if (!peer_id.empty()) tick.ask_peer = peer_id;
  tick.peer_label = name;
  // Only a mesh whose first join has not been shown yet gets a stored setup and a sharing draft;
  // later joins get the role question alone.
  if (!services.first_join_shown(tick.mesh_id)) {
    services.record_first_join_shown(tick.mesh_id, peer_id, name);
    tick.new_draft = new_sharing_draft(services, tick.mesh_id);
  }
  services.clear_first_device_invite_pending(tick.mesh_id);
  tick.wake = true;
}

// False for an unknown mesh and for one whose draft lists no ports to expose.
bool ports_allowed(WorkflowServices& services, std::string_view mesh_id) {
  const std::optional<MeshRecord> record = services.mesh_record(mesh_id);
  return record && !record->draft.expose_ports.empty();
}

// Starts the invite over with fresh patience, and asks for a start of the mesh if it is stopped or
// failed while its daemon is ready. A slot opened from a stored first-join setup is left alone, as
// a device has already joined there.
void renew_invite_slot(const std::shared_ptr<WorkflowShared>& shared) {
  WorkflowServices& services = *shared->services;
  std::optional<TickView> open = with_state(*shared, [](const WorkflowState& state) -> std::optional<TickView> {
    if (!state.invite || state.invite->setup) return std::nullopt;
    return TickView(*state.invite);
  });
  if (!open) return;
  std::optional<OperationToken> operation;
  const std::optional<MeshRecord> record = services.mesh_record(open->mesh_id);
  const bool idle = record && !record->progress &&
                    (is_stopped(record->run_state) || std::holds_alternative<MeshRunState::Failed>(record->run_state.state));
  // Without a current operation id there is nothing to tie a start to, so none is sent and the
  // slot only goes back to probing.
  if (idle && services.mesh_daemon_ready(open->mesh_id)) operation = services.current_operation_id(open->mesh_id);
  // Stops the session but keeps the object: the probe renews this same session when the service is
  // ready.
  stop_invite(*open->session);
  const Clock::Instant now = shared->clock.now();
  std::optional<MeshAction> start;
  if (operation) start = MeshAction{open->mesh_id, mesh_action::Start{}, *operation};
  change_invite(*shared, open->live, [&](InviteSlot& slot) {
    slot.readiness = {};
    slot.last_attempt = now;
    slot.start_attempt.reset();
    // Noted before the start is sent, so a tick in between already holds its probe back.
    if (operation) slot.start_attempt.emplace(*operation, now);
    return true;
  });
  // The loop hands it to the mesh's own action worker.
  if (start) shared->sender.send(std::move(*start));
}

void start_first_device_service(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                                Liveness live) {
  WorkflowServices& services = *shared->services;
  const std::optional<MeshRecord> record = services.mesh_record(mesh_id);
  // A mesh made a moment ago has not run yet; one the user stopped stays stopped.
  if (!record || record->progress || !is_stopped(record->run_state) || services.mesh_stopped_by_user(mesh_id)) return;
  const std::optional<OperationToken> operation = services.current_operation_id(mesh_id);
  if (!operation) return;
  const Clock::Instant now = shared->clock.now();
  change_invite(*shared, live, [&](InviteSlot& slot) {
    slot.start_attempt.emplace(*operation, now);
    // Reports no change because the attempt only steers the probe and gives the wizard nothing new
    // to show.
    return false;
  });
  shared->sender.send(MeshAction{mesh_id, mesh_action::Start{}, *operation});
}

// Checks the answer and sets role_change in one locked step, so of two quick commands the second
// finds the mark and starts no job.
void set_joined_role(const std::shared_ptr<WorkflowShared>& shared, uint64_t choice) {
  // Only the low byte counts; a value other than 0 or 1 matches neither change below and is
  // dropped.
  const auto wanted = static_cast<uint8_t>(choice & 0xFF);
  std::string mesh_id;
  std::string peer_id;
  Liveness live;
  change_state_if(*shared, [&](WorkflowState& state) {
    if (!state.invite || !state.invite->peer_query) return false;
    PeerQueryState& query = *state.invite->peer_query;
    const std::optional<MemberLookup>& answer = query.answer;
    // The daemon must have named the device and its role without doubt, and no other change may be
    // running.
    if (!answer || answer->peer_id.empty() || !answer->role || answer->unresolved || query.role_change) return false;
    const bool is_admin = answer->role->kind == OwnRole::Kind::Admin;
    // Asking for the role that the device already has does nothing.
    const bool changes = (wanted == 1 && !is_admin) || (wanted == 0 && is_admin);
    if (!changes) return false;
    query.role_change = true;
    query.role_error.reset();
    mesh_id = state.invite->mesh_id;
    peer_id = answer->peer_id;
    live = state.invite->live;
    return true;
  });
  // Filled only when the change was accepted above, so an empty pointer means that there is no job
  // to start.
  if (!live) return;
  start_job(
      shared, "corvanta-role", JobPlace{},
      [mesh_id, peer_id, wanted, live](WorkflowShared& workflow) {
        joined_role_job(workflow, mesh_id, peer_id, wanted, live);
      },
      [live](WorkflowShared& workflow, std::string_view) {
        change_invite(workflow, live, [](InviteSlot& slot) {
          if (!slot.peer_query) return false;
          // Besides freeing the role step, this lets the draft be edited again, which
          // invite_context refuses while a role change runs.
          slot.peer_query->role_change = false;
          slot.peer_query->role_error = std::string(kActionNotCompleted);
          return true;
        });
      });
}

// Carries out the end of the sharing step: either saves once more and lets that job close the
// invite, or closes it at once when nothing is left to save.
void save_share_levels(const std::shared_ptr<WorkflowShared>& shared) {
  std::optional<InviteContext> context = invite_context(*shared);
  if (!context) return;
  const std::optional<std::string> outcome = with_state(*shared, [&](const WorkflowState& state) {
    // The lock was released after invite_context, so the slot is compared again before its draft
    // is read.
    const bool same = state.invite && state.invite->live == context->live && state.invite->draft;
    return same ? settings_outcome_text(*state.invite->draft) : std::nullopt;
  });
  const std::optional<PendingFirstJoinSetup> setup = shared->services->first_join_state(context->mesh_id);
  // A draft still held in the stored setup is saved in any case. Without one, an outcome text
  // calls for another save unless it says that the settings wait for a restart, which counts as
  // saved.
  if ((setup && setup->draft) || (outcome && *outcome != kSavedForRestartText)) {
    save_sharing_choices(shared, context->mesh_id, context->live, true);
  } else {
    finish_invite_for_mesh(*shared, context->mesh_id);
  }
}

// Applies `change` to the draft of the invite context and saves what changed.
template <typename Change>
void change_draft(const std::shared_ptr<WorkflowShared>& shared, Change&& change) {
  // Works in two steps: change may ask the services and returns an edit, and the edit then runs on
  // the draft under the lock and tells whether it altered anything. An edit without effect starts
  // no save.
  std::optional<InviteContext> context = invite_context(*shared);
  if (!context) return;
  // Asked before the lock: the services are never called under it.
  auto edit = change(*context);
  const bool changed = change_invite(*shared, context->live, [&](InviteSlot& slot) {
    return slot.draft && edit(*slot.draft);
  });
  // Saves in the background with finish off, so the wizard stays open after an edit.
  if (changed) save_sharing_choices(shared, context->mesh_id, context->live, false);
}

}  // namespace

// Answers only while the draft may be edited: it is not being saved, no role change runs and the
// mesh is not busy. The lock is gone when the caller gets the result, so later changes must go
// through change_invite with the returned flag, which refuses a slot that was replaced meanwhile.
std::optional<InviteContext> invite_context(WorkflowShared& shared) {
  std::optional<InviteContext> context = with_state(shared, [](const WorkflowState& state) -> std::optional<InviteContext> {
    if (!state.invite || !state.invite->draft || state.invite->draft->saving) return std::nullopt;
    if (state.invite->peer_query && state.invite->peer_query->role_change) return std::nullopt;
    return InviteContext{state.invite->mesh_id, state.invite->live};
  });
  if (context && shared.services->mesh_is_busy(context->mesh_id)) return std::nullopt;
  return context;
}

bool invite_slot_open(WorkflowShared& shared) {
  return with_state(shared, [](const WorkflowState& state) { return state.invite.has_value(); });
}

// One tick either opens a slot or moves the open one on; after opening, the first probe is left to
// the next tick.
void invite_tick(const std::shared_ptr<WorkflowShared>& shared) {
  WorkflowServices& services = *shared->services;
  const bool visible = with_state(*shared, [](const WorkflowState& state) { return state.window_visible; });
  // A hidden window counts as no request, so an open slot is closed below. The model's request is
  // not withdrawn, and a later tick with the window visible can open a slot for it again.
  const std::optional<FirstJoinPrompt> request = visible ? services.invite_request() : std::nullopt;
  std::optional<InviteSlot> replaced;
  change_state_if(*shared, [&](WorkflowState& state) {
    if (!state.invite) return false;
    // Both the mesh and the kind must match; a request of another kind for the same mesh replaces
    // the slot too.
    if (request && state.invite->mesh_id == request->mesh_id && state.invite->first_device == request->kind) {
      return false;
    }
    replaced = std::exchange(state.invite, std::nullopt);
    return true;
  });
  // Done outside the lock, after the state has let go of the slot.
  if (replaced) release_invite_slot(*replaced);

  if (request && !invite_slot_open(*shared)) {
    OpenedSlot opened = open_slot(shared, *request);
    // Copied now because the slot is moved into the state before these are used.
    const Liveness live = opened.slot.live;
    const std::string mesh_id = opened.slot.mesh_id;
    change_state(*shared, [&](WorkflowState& state) { state.invite = std::move(opened.slot); });
    // The job writes its answer into the slot in the state, so it may start only after the slot is
    // there.
    if (opened.peer) start_peer_query(shared, mesh_id, live, *opened.peer);
    if (request->kind != 0) start_first_device_service(shared, mesh_id, live);
    return;
  }

  // A slot with a stored setup has nothing to probe or follow: its device joined earlier and its
  // query is already running.
  std::optional<TickView> tick = with_state(*shared, [](const WorkflowState& state) -> std::optional<TickView> {
    if (!state.invite || state.invite->setup) return std::nullopt;
    return TickView(*state.invite);
  });
  if (!tick) return;
  const Clock::Instant now = shared->clock.now();
  // Two separate checks, so a probe that ends in Ready goes straight on to the session within this
  // tick.
  if (tick->readiness.kind == ServiceReadiness::Kind::Probing) probe_service(services, *tick, now);
  if (tick->readiness.kind == ServiceReadiness::Kind::Ready) follow_session(services, *tick, now);
  bool kept = false;
  {
    // Put back even without a wake: the probe's patience restarts quietly.
    auto state = shared->state.lock_ignoring_poison();
    // The services were asked without the lock, so the slot may have been closed or replaced
    // since; its results are then dropped.
    if (state->invite && state->invite->live == tick->live) {
      tick->apply(*state->invite);
      kept = true;
      if (tick->wake) ++state->revision;
    }
  }
  if (kept && tick->wake) wake_workflow(*shared);
  // Comes last because apply has just put in the waiting query that this job is to answer.
  if (kept && tick->ask_peer) start_peer_query(shared, tick->mesh_id, tick->live, *tick->ask_peer);
}

// The slot leaves the state under the lock, so of two closes only one gets it and it is released
// once.
void close_invite_slot(WorkflowShared& shared) {
  std::optional<InviteSlot> closed;
  change_state_if(shared, [&](WorkflowState& state) {
    closed = std::exchange(state.invite, std::nullopt);
    return closed.has_value();
  });
  if (closed) release_invite_slot(*closed);
}

// Carries out one invite command; a command of another kind matches no branch and changes nothing.
// The services are asked outside the state lock in these branches too.
void run_invite_action(const std::shared_ptr<WorkflowShared>& shared, const WorkflowCommand& command) {
  WorkflowServices& services = *shared->services;
  if (const auto* open = std::get_if<command::OpenInvite>(&command)) {
    if (services.mesh_record(open->mesh_id)) services.clear_mesh_notice(open->mesh_id);
    // The tick opens the slot once the model asks for the wizard.
    services.request_invite(open->mesh_id);
    wake_workflow(*shared);
  } else if (std::holds_alternative<command::CloseInvite>(command)) {
    // Closing the first join's sharing step answers it as Finish does.
    const std::optional<std::string> answered =
        with_state(*shared, [](const WorkflowState& state) -> std::optional<std::string> {
          if (!state.invite || !state.invite->draft) return std::nullopt;
          return state.invite->mesh_id;
        });
    // The mesh id was read before this call, since closing drops the slot and the draft that tell
    // whether the sharing step was open.
    close_invite_slot(*shared);
    if (answered) services.discard_first_join_setup(*answered);
    // Withdrawn, or the next tick would open the invite again.
    services.clear_invite_request();
    services.clear_notice();
    wake_workflow(*shared);
  } else if (const auto* decide = std::get_if<command::DecideInvite>(&command)) {
    // The copied pointer keeps the session alive after the lock is released, even if the slot
    // closes meanwhile. A decision goes out only while a request is waiting.
    const std::shared_ptr<InviteSession> session = with_state(
        *shared, [](const WorkflowState& state) { return state.invite ? state.invite->session : nullptr; });
    if (session && invite_view_state(*session).pending_request) send_invite_decision(*session, decide->approve);
  } else if (const auto* approval = std::get_if<command::SetRequireApproval>(&command)) {
    const bool stored = services.set_invite_requires_approval(approval->on);
    change_state(*shared, [&](WorkflowState& state) {
      // A successful save also removes the notice that an earlier failed one left.
      if (stored) {
        state.preference_notice.reset();
      } else {
        state.preference_notice = std::string(kPreferenceNotSaved);
      }
    });
  } else if (std::holds_alternative<command::RenewInvite>(command)) {
    renew_invite_slot(shared);
  } else if (const auto* level = std::get_if<command::SetShareLevel>(&command)) {
    change_draft(shared, [&](const InviteContext& context) {
      // Only the level numbered 3 depends on exposed ports, so the others skip the lookup. The
      // answer is found here and handed to the edit as a plain value, since the edit runs under
      // the lock.
      const bool ports = level->which == 3 && ports_allowed(services, context.mesh_id);
      return [level, ports](SharingChoices& choices) {
        return apply_share_level(choices, level->which, level->level, ports);
      };
    });
  } else if (const auto* folder = std::get_if<command::SetExportFolder>(&command)) {
    change_draft(shared, [&](const InviteContext&) {
      // Captures a pointer into the command, which is enough because change_draft runs the edit
      // before it returns.
      return [folder](SharingChoices& choices) { return apply_export_folder(choices, folder->path, folder->target); };
    });
  } else if (const auto* error = std::get_if<command::ShowFolderError>(&command)) {
    change_state_if(*shared, [&](WorkflowState& state) {
      if (!state.invite || !state.invite->draft) return false;
      state.invite->draft->error_text = error->message;
      return true;
    });
  } else if (std::holds_alternative<command::SaveShareLevels>(command)) {
    save_share_levels(shared);
  } else if (const auto* role = std::get_if<command::SetJoinedRole>(&command)) {
    set_joined_role(shared, role->choice);
  } else if (std::holds_alternative<command::DismissRoleNotice>(command)) {
    // Takes away only the notice; the query and the role it holds stay.
    change_state_if(*shared, [](WorkflowState& state) {
      if (!state.invite || !state.invite->peer_query) return false;
      state.invite->peer_query->role_notice = false;
      return true;
    });
  }
}

}  // namespace corvanta::app::workflow
