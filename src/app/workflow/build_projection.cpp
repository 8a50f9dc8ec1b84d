/*
 * Copies the model's meshes, selection, page and load error into the window's projection. The
 * model is projected once inside the numbered build, so the fields of one build agree with each
 * other.
 */
#include "src/app/workflow/build_projection.hpp"

namespace corvanta::app::workflow {

std::vector<MeshRow> mesh_rows(const ModelProjection& model) {
  std::vector<MeshRow> rows;
  rows.reserve(model.meshes.size());
  for (const MeshProjection& mesh : model.meshes) {
    MeshRow row{mesh.id, mesh.display_name, {}, std::nullopt};
    row.peers.reserve(mesh.peers.size());
    for (const app::PeerRow& peer : mesh.peers) {
      row.peers.push_back(PeerRow{peer.peer.peer_id, peer.peer.display_name, false, false});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ProjectionBuild build_projection(WorkflowShared& shared, const AppModel& model) {
  return numbered_build(shared, [&](ProjectionBuild& build) {
    const ModelProjection projection = model_projection(model);
    build.meshes = mesh_rows(projection);
    // An empty id means that nothing is selected, so selected_mesh is left unset instead of
    // holding an empty string.
    if (!projection.selected_mesh_id.empty()) build.selected_mesh = projection.selected_mesh_id;
    build.page = projection.selected_page;
    build.model_notice = projection.load_error;
  });
}

}  // namespace corvanta::app::workflow
