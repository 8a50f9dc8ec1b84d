/*
 * Does the slow work of an open invite: saving the sharing choices, asking for the joined device's
 * role and changing it. The service calls run without the state lock, and their results go back
 * through change_invite, which drops them if the invite has been closed or replaced. The busy
 * marks set before a job are cleared by the job itself or by its failure handler, so the wizard
 * does not stay blocked. A save asked to finish goes on to finish_invite_for_mesh, which closes
 * the invite.
 */
#include "src/app/workflow/invite_jobs.hpp"

#include <chrono>

#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {

namespace {

constexpr auto kPeerQueryInterval = std::chrono::seconds(2);
// The wait between two questions is slept in slices of this length, so a closed invite or a
// stopping workflow is noticed after about 50 ms instead of 2 seconds.
constexpr auto kPeerQuerySlice = std::chrono::milliseconds(50);

// Needs no state lock, so a loop can ask often. It does not replace the check in change_invite,
// which compares the invite itself under the lock.
bool invite_alive(WorkflowShared& shared, const Liveness& live) { return live->load() != 0 && !shared.exit.stopping(); }

}  // namespace

SharingChoices new_sharing_draft(WorkflowServices& services, std::string_view mesh_id) {
  SharingChoices choices;
  if (const std::optional<MeshRecord> record = services.mesh_record(mesh_id)) {
    choices.levels = mesh_sharing_levels(record->draft);
    choices.export_path = record->draft.export_root;
  }
  return choices;
}

// Copies the levels and the folder under the same lock that sets the saving mark, so the job
// stores exactly what the draft held at that moment. Without a matching invite or a draft no job
// starts.
void save_sharing_choices(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                          const Liveness& live, bool finish) {
  FirstJoinLevels levels;
  std::string path;
  // The wizard shows the draft as saving.
  const bool marked = change_invite(*shared, live, [&](InviteSlot& slot) {
    if (!slot.draft) return false;
    slot.draft->saving = true;
    slot.draft->error_text.reset();
    levels = slot.draft->levels;
    path = slot.draft->export_path;
    return true;
  });
  if (!marked) return;
  start_job(
      shared, "corvanta-share", JobPlace{},
      [mesh_id, levels, path = std::move(path), live, finish](WorkflowShared& workflow) mutable {
        save_sharing_job(workflow, mesh_id, levels, std::move(path), live, finish);
      },
      [live](WorkflowShared& workflow, std::string_view) {
        // A saving mark left behind would block further edits, since invite_context refuses a
        // draft that is being saved.
        change_invite(workflow, live, [](InviteSlot& slot) {
          if (!slot.draft) return false;
          slot.draft->saving = false;
          slot.draft->error_text = std::string(kSettingsNotSaved);
          return true;
        });
      });
}

void save_sharing_job(WorkflowShared& shared, const std::string& mesh_id, FirstJoinLevels levels,
                      std::string export_path, const Liveness& live, bool finish) {
  WorkflowServices& services = *shared.services;
  const bool saved = services.create_shared_folder(mesh_id, levels, export_path);
  // Read after the save, because the notice it left tells a save that waits for a restart from a
  // real failure. If the save failed with another notice, that text becomes the draft's error;
  // without one the general text is used.
  const std::optional<MeshRecord> record = services.mesh_record(mesh_id);
  const std::optional<std::string> notice = record ? record->notice : std::nullopt;
  const bool restart_pending = notice == kSavedForRestartText;
  change_invite(shared, live, [&](InviteSlot& slot) {
    if (!slot.draft) return false;
    slot.draft->saving = false;
    slot.draft->restart_pending = restart_pending;
    if (!saved && !restart_pending) slot.draft->error_text = notice.value_or(std::string(kSettingsNotSaved));
    return true;
  });
  // The flag is checked because finish_invite_for_mesh finds the invite by mesh id alone; a job
  // that outlived its invite could otherwise close a newer one for the same mesh.
  if ((saved || restart_pending) && finish && live->load() != 0) finish_invite_for_mesh(shared, mesh_id);
}

void finish_invite_for_mesh(WorkflowShared& shared, std::string_view mesh_id) {
  WorkflowServices& services = *shared.services;
  // Finished: the first join's setup is done with, or every later Invite and
  // start would lead back to it.
  services.discard_first_join_setup(mesh_id);
  std::optional<InviteSlot> closed = change_state(shared, [&](WorkflowState& state) -> std::optional<InviteSlot> {
    if (!state.invite || state.invite->mesh_id != mesh_id) return std::nullopt;
    // Exchanging empties the optional. A plain move would leave it engaged, and the state would
    // still seem to hold an invite.
    return std::exchange(state.invite, std::nullopt);
  });
  // Without a matching open invite, the notice and the invite request are left as they are.
  if (!closed) return;
  if (closed->session) stop_invite(*closed->session);
  closed->live->store(0);
  services.clear_notice();
  // Withdrawn, or the next tick would open the finished wizard again.
  services.clear_invite_request();
}

PeerQueryState waiting_peer_query(std::string label) {
  PeerQueryState query;
  query.label = std::move(label);
  query.pending = true;
  return query;
}

void start_peer_query(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                      const Liveness& live, const std::string& peer_id) {
  start_job(
      shared, "corvanta-peer", JobPlace{},
      [mesh_id, peer_id, live](WorkflowShared& workflow) { peer_query_job(workflow, mesh_id, peer_id, live); },
      [live](WorkflowShared& workflow, std::string_view) {
        // Ends the waiting state of the role step, which nothing else would clear once the job is
        // gone.
        change_invite(workflow, live, [](InviteSlot& slot) {
          if (!slot.peer_query) return false;
          slot.peer_query->pending = false;
          return true;
        });
        show_job_failure(workflow);
      });
}

// An empty result means ask again, with no limit on the number of tries; the first answer ends the
// loop. If the invite closes during the call, change_invite drops the answer.
void peer_query_job(WorkflowShared& shared, const std::string& mesh_id, const std::string& peer_id,
                    const Liveness& live) {
  Clock& clock = shared.clock;
  while (invite_alive(shared, live)) {
    if (auto answer = shared.services->mesh_peer_query(mesh_id, peer_id)) {
      change_invite(shared, live, [&](InviteSlot& slot) {
        if (!slot.peer_query) return false;
        slot.peer_query->answer = std::move(*answer);
        slot.peer_query->pending = false;
        return true;
      });
      return;
    }
    // The daemon cannot answer yet: ask again, noticing a closed invite quickly.
    const Clock::Instant next = clock.now() + kPeerQueryInterval;
    while (invite_alive(shared, live) && clock.now() < next) clock.sleep_for(kPeerQuerySlice);
  }
}

void joined_role_job(WorkflowShared& shared, const std::string& mesh_id, const std::string& peer_id, uint8_t choice,
                     const Liveness& live) {
  const bool admin = choice == 1;
  Expected<void, std::string> changed = shared.services->set_member_role(mesh_id, peer_id, admin);
  change_invite(shared, live, [&](InviteSlot& slot) {
    if (!slot.peer_query) return false;
    PeerQueryState& query = *slot.peer_query;
    query.role_change = false;
    if (changed) {
      // The kept answer takes on the new role without asking the daemon again, and set_joined_role
      // compares the next choice with it.
      if (query.answer) query.answer->role = OwnRole(admin ? OwnRole::Kind::Admin : OwnRole::Kind::Member);
      // Only making the device an admin raises the notice; a change back to member just updates
      // the role.
      if (admin && live->load() != 0) query.role_notice = true;
    } else {
      query.role_error = std::move(changed.error());
    }
    return true;
  });
}

}  // namespace corvanta::app::workflow
