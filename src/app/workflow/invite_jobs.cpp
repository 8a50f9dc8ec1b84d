#include "src/app/workflow/invite_jobs.hpp"

#include <chrono>

#include "src/app/workflow/spawn_thread.hpp"
#include "src/app/workflow/workflow_services.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

namespace {

constexpr auto kPeerQueryInterval = std::chrono::seconds(2);
constexpr auto kPeerQuerySlice = std::chrono::milliseconds(50);

bool alive(WorkflowShared& shared, const Liveness& live) { return live->load() != 0 && !shared.stop.load(); }

}  // namespace

std::shared_ptr<SharingDraft> new_sharing_draft(WorkflowServices& services, std::string_view mesh_id) {
  auto draft = std::make_shared<SharingDraft>();
  if (const std::optional<MeshRecord> record = services.mesh_record(mesh_id)) {
    auto choices = draft->choices.lock();
    choices->levels = mesh_sharing_levels(record->draft);
    choices->export_path = record->draft.export_root;
  }
  return draft;
}

void save_sharing_choices(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                          const std::shared_ptr<SharingDraft>& draft, const Liveness& live, bool finish) {
  FirstJoinLevels levels;
  std::string path;
  {
    auto choices = draft->choices.lock_ignoring_poison();
    choices->saving = true;
    choices->error_text.reset();
    levels = choices->levels;
    path = choices->export_path;
  }
  // The wizard shows the draft as saving.
  wake_workflow(*shared);
  shared->running_jobs.fetch_add(1);
  spawn_detached("corvanta-share", [shared, mesh_id, levels, path = std::move(path), draft, live, finish]() mutable {
    save_sharing_job(shared, mesh_id, levels, std::move(path), draft, live, finish);
  });
}

void save_sharing_job(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id, FirstJoinLevels levels,
                      std::string export_path, const std::shared_ptr<SharingDraft>& draft, const Liveness& live,
                      bool finish) {
  WorkflowServices& services = *shared->services;
  const bool saved = services.create_shared_folder(mesh_id, levels, export_path);
  const std::optional<MeshRecord> record = services.mesh_record(mesh_id);
  const std::optional<std::string> notice = record ? record->notice : std::nullopt;
  const bool restart_pending = notice == kSavedForRestartText;
  {
    auto choices = draft->choices.lock_ignoring_poison();
    choices->saving = false;
    choices->restart_pending = restart_pending;
    if (!saved && !restart_pending) choices->error_text = notice.value_or(std::string(kSettingsNotSaved));
  }
  if ((saved || restart_pending) && finish && live->load() != 0) finish_invite_for_mesh(*shared, mesh_id);
  wake_workflow(*shared);
  end_job(*shared);
}

void finish_invite_for_mesh(WorkflowShared& shared, std::string_view mesh_id) {
  WorkflowServices& services = *shared.services;
  services.load_first_join_setup(mesh_id);
  bool closed = false;
  {
    auto slot = shared.invite.lock_ignoring_poison();
    if (*slot && (*slot)->mesh_id == mesh_id) {
      if ((*slot)->session) stop_invite(*(*slot)->session);
      (*slot)->live->store(0);
      slot->reset();
      closed = true;
    }
  }
  if (closed) {
    services.clear_notice();
    // Withdrawn, or the next tick would open the finished wizard again.
    services.clear_invite_request();
  }
  wake_workflow(shared);
}

std::shared_ptr<PeerQuerySlot> start_peer_query(const std::shared_ptr<WorkflowShared>& shared,
                                                const std::string& mesh_id, const Liveness& live,
                                                const std::string& peer_id, std::string label) {
  auto slot = std::make_shared<PeerQuerySlot>();
  {
    auto state = slot->state.lock();
    state->label = std::move(label);
    // The daemon is always asked: only its member list knows the new
    // device's role, which the role step shows.
    state->pending = true;
  }
  shared->running_jobs.fetch_add(1);
  spawn_detached("corvanta-peer", [shared, mesh_id, peer_id, slot, live] {
    peer_query_job(shared, mesh_id, peer_id, slot, live);
  });
  return slot;
}

void peer_query_job(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                    const std::string& peer_id, const std::shared_ptr<PeerQuerySlot>& slot, const Liveness& live) {
  Clock& clock = shared->clock;
  while (alive(*shared, live)) {
    if (auto answer = shared->services->mesh_peer_query(mesh_id, peer_id)) {
      {
        auto state = slot->state.lock_ignoring_poison();
        state->answer = std::move(*answer);
        state->pending = false;
      }
      wake_workflow(*shared);
      break;
    }
    // The daemon cannot answer yet: ask again, noticing a closed invite quickly.
    const Clock::Instant next = clock.now() + kPeerQueryInterval;
    while (alive(*shared, live) && clock.now() < next) clock.sleep_for(kPeerQuerySlice);
  }
  end_job(*shared);
}

void joined_role_job(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                     const std::string& peer_id, uint8_t choice, const std::shared_ptr<PeerQuerySlot>& slot,
                     const Liveness& live) {
  const bool admin = choice == 1;
  std::expected<void, std::string> changed = shared->services->set_member_role(mesh_id, peer_id, admin);
  {
    auto state = slot->state.lock_ignoring_poison();
    state->role_change = false;
    if (changed) {
      if (state->answer) state->answer->role = OwnRole(admin ? OwnRole::Kind::Admin : OwnRole::Kind::Member);
      if (admin && live->load() != 0) state->role_notice = true;
    } else {
      state->role_error = std::move(changed.error());
    }
  }
  end_job(*shared);
}

}  // namespace corvanta::app::workflow
