#include "src/app/workflow/projection_publish.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
  projection.meshes = std::move(build.meshes);
  projection.selected_mesh = std::move(build.selected_mesh);
  projection.page = build.page;
  refresh_selected_peers(projection);
  if (!shared.stop.load() && shared.startup_done.load()) projection.lifecycle = 1;

  // The model's notice shows only on the empty window; a workflow notice that
  // replaced it is not cleared when the model's goes away.
  if (!projection.meshes.empty()) return;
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
