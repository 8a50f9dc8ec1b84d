/*
 * Runs mesh actions off the caller's thread, with one channel and one detached thread per mesh id.
 * The dispatcher raises the shared counters and queues the action; the worker runs it, lowers the
 * same counters and wakes the workflow. The threads hold shared pointers to what they use, so they
 * may outlive the MeshWorkers object. The channel map has no lock, so dispatch and close_all must
 * not overlap.
 */
#include "src/app/workflow/mesh_workers.hpp"

#include "src/app/workflow/spawn_thread.hpp"

namespace corvanta::app::workflow {

void mesh_action_worker(std::shared_ptr<ChannelState<MeshAction>> channel, std::shared_ptr<WorkflowShared> shared,
                        std::shared_ptr<MeshActionServices> services) {
  while (auto action = channel->receive()) {
    run_mesh_action(*shared, *services, std::move(*action));
    shared->running_mesh_actions.fetch_sub(1);
    shared->running_jobs.fetch_sub(1);
    wake_workflow(*shared);
  }
}

void MeshWorkers::dispatch(MeshAction action) {
  auto found = channels_.find(action.mesh_id);
  if (found == channels_.end()) {
    auto channel = std::make_shared<ChannelState<MeshAction>>();
    spawn_detached("corvanta-mesh", [channel, shared = shared_, services = services_] {
      mesh_action_worker(channel, shared, services);
    });
    found = channels_.emplace(action.mesh_id, std::move(channel)).first;
  }
  // Both counters rise before the send, because the worker could otherwise finish and subtract
  // first. A refused send takes them back here, since no worker will.
  shared_->running_jobs.fetch_add(1);
  shared_->running_mesh_actions.fetch_add(1);
  if (!found->second->send(std::move(action))) {
    shared_->running_jobs.fetch_sub(1);
    shared_->running_mesh_actions.fetch_sub(1);
    wake_workflow(*shared_);
  }
}

void MeshWorkers::close_all() {
  for (auto& [mesh_id, channel] : channels_) channel->close();
  channels_.clear();
}

}  // namespace corvanta::app::workflow
