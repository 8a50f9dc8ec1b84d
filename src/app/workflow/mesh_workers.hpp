#pragma once
// One action worker per mesh, so a slow start or apply of one mesh never
// delays another mesh or the workflow loop. Actions of a mesh run in order.

#include <map>
#include <memory>
#include <string>

#include "src/app/workflow/mesh_actions.hpp"

namespace corvanta::app::workflow {

class MeshWorkers {
 public:
  MeshWorkers(std::shared_ptr<WorkflowShared> shared, std::shared_ptr<MeshActionServices> services)
      : shared_(std::move(shared)), services_(std::move(services)) {}
  MeshWorkers(const MeshWorkers&) = delete;
  MeshWorkers& operator=(const MeshWorkers&) = delete;
  ~MeshWorkers() { close_all(); }

  // Counts the action as a running job and mesh action until its worker is
  // done with it; starts the mesh's worker on its first action.
  void dispatch(MeshAction action);
  // The workers end once they see their channel closed.
  void close_all();

 private:
  std::shared_ptr<WorkflowShared> shared_;
  std::shared_ptr<MeshActionServices> services_;
  std::map<std::string, std::shared_ptr<ChannelState<MeshAction>>, std::less<>> channels_;
};

void mesh_action_worker(std::shared_ptr<ChannelState<MeshAction>> channel, std::shared_ptr<WorkflowShared> shared,
                        std::shared_ptr<MeshActionServices> services);

}  // namespace corvanta::app::workflow
