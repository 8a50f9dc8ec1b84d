#include "src/app/workflow/projection_publish.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/app/view/projection.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {

void build_counter_exhausted() {
  std::fprintf(stderr, "corvanta: workflow projection sequence exhausted\n");
  std::abort();
}

void refresh_selected_peers(WorkflowProjection& projection) {
  std::erase_if(projection.drafts, [&](const auto& draft) {
    return std::ranges::find(projection.meshes, draft.first, &MeshRow::instance) == projection.meshes.end();
  });
  for (MeshRow& row : projection.meshes) {
    row.selected_peer.reset();
    const auto draft = projection.drafts.find(row.instance);
    if (draft != projection.drafts.end() && std::ranges::find(row.peers, draft->second, &PeerRow::peer_id) != row.peers.end()) {
      row.selected_peer = draft->second;
    }
  }
}

void publish_projection(WorkflowShared& shared, WorkflowProjection& projection, ProjectionBuild build) {
  {
    auto builds = shared.builds.lock_ignoring_poison();
    if (build.number < builds->last_published) return;
    builds->last_published = build.number;
  }
  {
    auto next = std::make_shared<ViewerProjection>();
    next->desktops = std::move(build.desktops);
    next->stopping = shared.stop.load();
    const uint64_t requested = shared.requested_sequence.load();
    next->sequence = build.requested_sequence;
    if (build.requested_sequence < requested || next->stopping) {
      withhold_desktop_rows(*next, next->stopping);
      next->sequence = requested;
    }
    *shared.viewer.lock_ignoring_poison() = std::move(next);
  }
  for (auto& [instance, detail] : build.mesh_details) {
    const auto state = projection.recovery_states.find(instance);
    if (state != projection.recovery_states.end()) {
      detail.recovery = state->second;
    } else {
      detail.recovery.reset();
    }
  }
  projection.mesh_details = std::move(build.mesh_details);
  projection.hosting_entries = std::move(build.hosting_entries);
  projection.settings_edits = std::move(build.settings_edits);
  projection.meshes = std::move(build.meshes);
  projection.selected_mesh = std::move(build.selected_mesh);
  projection.invite_wizard = std::move(build.invite_wizard);
  projection.require_approval = build.require_approval;
  projection.page = build.page;
  refresh_selected_peers(projection);
  if (!shared.stop.load() && shared.startup_done.load()) projection.lifecycle = 1;

  // The model's notice shows only on the empty window; a workflow notice that
  // replaced it is not cleared when the model's goes away.
  if (!projection.meshes.empty() || !std::holds_alternative<phase::Idle>(projection.enrollment_phase)) return;
  auto last = shared.last_model_notice.lock_ignoring_poison();
  if (build.model_notice == *last) return;
  if (build.model_notice) {
    projection.notice = build.model_notice;
  } else if (projection.notice == *last) {
    projection.notice.reset();
  }
  *last = std::move(build.model_notice);
}

void publish_build(WorkflowShared& shared, ProjectionBuild build) {
  republish(shared, [&](WorkflowProjection& projection) { publish_projection(shared, projection, std::move(build)); });
}

}  // namespace corvanta::app::workflow

namespace corvanta::app::workflow {

namespace {

JoinedRoleView role_view(const PeerQueryState& query, FirstJoinLevels levels) {
  JoinedRoleView role;
  role.device_name = query.label;
  if (query.answer) {
    role.peer_id = query.answer->peer_id;
    role.role = query.answer->role;
  }
  role.looking_up = query.pending;
  role.changing = query.role_change;
  role.error = query.role_error;
  role.admin_notice = query.role_notice;
  role.levels = levels;
  return role;
}

// The wizard of the open invite, if one is open.
std::optional<InviteWizardState> build_wizard(WorkflowShared& shared, const std::vector<MeshRow>& meshes) {
  WorkflowServices& services = *shared.services;
  auto slot = shared.invite.lock_ignoring_poison();
  if (!*slot) return std::nullopt;
  const InviteSlot& open = **slot;
  std::string mesh_name;
  const MeshRow* row = nullptr;
  for (const MeshRow& mesh : meshes) {
    if (mesh.instance == open.mesh_id) row = &mesh;
  }
  if (row) mesh_name = row->display_name;
  InviteViewState view = invite_view_state(*open.session);
  ServiceReadiness readiness = open.readiness;
  const bool resting = view.phase.kind == InvitePhase::Kind::Starting ||
                       view.phase.kind == InvitePhase::Kind::LinkShown ||
                       view.phase.kind == InvitePhase::Kind::Restarting;
  if (open.setup && resting) {
    view.phase = InvitePhase::joined(open.setup->peer_id);
    readiness = {ServiceReadiness::Kind::Ready, {}};
  }
  std::optional<std::string> peer_name;
  if (view.phase.kind == InvitePhase::Kind::Joined && row) {
    for (const PeerRow& peer : row->peers) {
      if (std::string_view(peer.peer_id).starts_with(view.phase.text)) {
        peer_name = peer.name;
        break;
      }
    }
  }
  const std::string shown = display_name_or_default(view.device_name, peer_name, std::nullopt);
  InviteWizardState wizard = build_invite_wizard_state(open.mesh_id, mesh_name, open.first_device != 0,
                                                       std::move(readiness), view, shown, shared.clock.now());
  std::optional<MeshRecord> record;
  if (open.peer_query || open.draft) record = services.mesh_record(open.mesh_id);
  std::optional<PeerQueryState> query;
  if (open.peer_query) {
    query = *open.peer_query->state.lock_ignoring_poison();
    wizard.role = role_view(*query, record ? mesh_sharing_levels(record->draft) : FirstJoinLevels{});
  }
  if (open.draft) {
    SharingChoices choices = *open.draft->choices.lock_ignoring_poison();
    SharingStepView step;
    step.mesh_name = mesh_name_or_default(mesh_name);
    step.device_name = shown;
    step.role = role_view(query.value_or(PeerQueryState{}), choices.levels);
    step.levels = choices.levels;
    step.export_path = choices.export_path;
    step.saving = choices.saving;
    if (std::optional<std::string> outcome = settings_outcome_text(choices)) {
      if (*outcome == kSavedForRestartText) {
        step.saved = true;
      } else {
        step.warning = std::move(outcome);
      }
    }
    step.ports_allowed = record && !record->draft.expose_ports.empty();
    wizard.sharing = std::move(step);
  }
  return wizard;
}

}  // namespace

ProjectionBuild build_projection(WorkflowShared& shared) {
  return numbered_build(shared, [&](ProjectionBuild& build) {
    WorkflowServices& services = *shared.services;
    ModelBuild model = services.build();
    build.meshes = std::move(model.meshes);
    build.selected_mesh = std::move(model.selected_mesh);
    build.page = model.page;
    build.model_notice = std::move(model.model_notice);
    build.mesh_details = std::move(model.mesh_details);
    build.settings_edits = std::move(model.settings_edits);
    build.require_approval = model.require_approval;
    {
      auto hosting = shared.hosting.lock_ignoring_poison();
      build.hosting_entries = ByInstance<HostingEntry>(hosting->begin(), hosting->end());
    }
    build.invite_wizard = build_wizard(shared, build.meshes);
    build.requested_sequence = shared.requested_sequence.load();
    std::vector<std::pair<std::string, MeshDesktopState>> states;
    for (std::string& mesh_id : services.list_meshes()) {
      if (auto state = services.mesh_desktop_state(mesh_id)) states.emplace_back(std::move(mesh_id), std::move(*state));
    }
    auto results = shared.refresh_results.lock_ignoring_poison();
    for (auto& [mesh_id, state] : states) {
      const auto result = results->find(mesh_id);
      build.desktops.insert_or_assign(
          mesh_id, build_mesh_desktop_row(state, result == results->end() ? nullptr : &result->second,
                                          build.requested_sequence));
    }
  });
}

}  // namespace corvanta::app::workflow
