#include "src/app/workflow/projection_publish.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
