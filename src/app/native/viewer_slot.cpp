#include "src/app/native/viewer_slot.hpp"

#include <unistd.h>

#include "core/base/error.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"

namespace corvanta::app::native {

namespace {

void print_viewer_unavailable(const std::string& why) {
  std::string line(kViewerUnavailablePrefix);
  line += why;
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
}

// The identity pair: the first 8 bytes of the daemon id, big-endian, and its value.
viewer::MeshIdentity identity_pair(const DaemonIdentity& identity) {
  uint64_t high = 0;
  for (size_t i = 0; i < 8; ++i) high = (high << 8) | identity.id[i];
  return {high, identity.value};
}

}  // namespace

viewer::TargetSnapshot viewer_targets_of(const workflow::ViewerProjection& projection) {
  viewer::TargetSnapshot snapshot;
  snapshot.sequence = projection.sequence;
  snapshot.stopping = projection.stopping;
  snapshot.rows.reserve(projection.desktops.size());
  for (const auto& [mesh, row] : projection.desktops) {
    snapshot.rows.push_back(viewer::MeshTargetRow{
        .mesh = mesh,
        .identity = identity_pair(row.identity),
        .fresh = row.fresh,
        .generation = row.generation,
        .mesh_state = static_cast<uint8_t>(row.desktop_state),
        .record = row.desktop,
    });
  }
  return snapshot;
}

viewer::WorkflowNotifier viewer_workflow_notifier(const workflow::WorkflowHandle& handle) {
  // Without the exit guard: the engine must not keep the workflow from exiting.
  const workflow::WorkflowHandle notifier{handle.sender, nullptr, handle.shared};
  return viewer::WorkflowNotifier{
      .register_exit_waiter = [notifier](std::shared_ptr<std::atomic<bool>> waiter) {
        return workflow::register_exit_observer(notifier, std::move(waiter));
      },
      .request_projection = [notifier](uint64_t sequence) {
        return viewer_targets_of(*workflow::request_projection(notifier, sequence));
      },
  };
}

void start_viewer_slot(ViewerSlot& slot, const workflow::WorkflowHandle& handle) {
  std::shared_ptr<startup::ViewerStart> pending = std::move(slot.pending);
  slot.pending.reset();
  if (!pending) return;
  if (!*pending) {
    print_viewer_unavailable(pending->error().text());
    return;
  }
  auto started = viewer::start_viewer_engine(std::move(**pending), viewer_workflow_notifier(handle));
  if (!started) {
    print_viewer_unavailable(started.error().text());
    return;
  }
  slot.engine.emplace(std::move(*started));
}

void feed_viewer_slot(ViewerSlot& slot) {
  if (!slot.engine || slot.engine->exit_control().state.load() == viewer::kViewerEngineRetired) return;
  (void)viewer::sync_viewer_targets(*slot.engine->state());
}

void begin_viewer_slot_exit(ViewerSlot& slot) {
  if (slot.engine) viewer::begin_engine_exit(*slot.engine);
}

bool poll_viewer_slot_exit(ViewerSlot& slot) { return slot.engine && viewer::poll_engine_exit(*slot.engine); }

}  // namespace corvanta::app::native
