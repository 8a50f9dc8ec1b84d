#include "src/app/startup/viewer_link.hpp"

namespace corvanta::app::startup {

viewer::MeshIdentity daemon_identity_pair(const DaemonIdentity& identity) {
  uint64_t high = 0;
  for (size_t i = 0; i < 8; ++i) high = (high << 8) | identity.id[i];
  return {high, identity.value};
}

viewer::TargetSnapshot viewer_targets_of(const workflow::ViewerProjection& projection) {
  viewer::TargetSnapshot snapshot;
  snapshot.sequence = projection.sequence;
  snapshot.stopping = projection.stopping;
  std::vector<viewer::MeshTargetRow>& rows = snapshot.rows.edit();
  rows.reserve(projection.desktops.size());
  for (const auto& [mesh, row] : projection.desktops) {
    rows.push_back(viewer::MeshTargetRow{
        .mesh = mesh,
        .identity = daemon_identity_pair(row.identity),
        .fresh = row.fresh,
        .generation = row.generation,
        // The row's state bytes are the mesh state bytes the owner reads.
        .mesh_state = static_cast<uint8_t>(row.desktop_state),
        .record = row.desktop,
    });
  }
  return snapshot;
}

namespace {

// The rows of the projection last read, made once per publication: the
// engine asks every pass, and an unchanged publication hands back the same
// shared rows.
struct ReadTargets {
  std::shared_ptr<const workflow::ViewerProjection> source;
  viewer::TargetSnapshot targets;
};

}  // namespace

viewer::WorkflowNotifier viewer_workflow_notifier(const workflow::WorkflowHandle& handle) {
  const workflow::WorkflowHandle notifier{handle.sender, nullptr, handle.shared};
  auto read = std::make_shared<ReadTargets>();
  return viewer::WorkflowNotifier{
      .register_exit_waiter = [notifier](std::shared_ptr<std::atomic<bool>> waiter) {
        return workflow::register_exit_observer(notifier, std::move(waiter));
      },
      .request_projection = [notifier, read](uint64_t sequence) {
        std::shared_ptr<const workflow::ViewerProjection> current = workflow::request_projection(notifier, sequence);
        if (current != read->source) {
          read->targets = viewer_targets_of(*current);
          read->source = std::move(current);
        }
        return read->targets;
      },
  };
}

}  // namespace corvanta::app::startup
