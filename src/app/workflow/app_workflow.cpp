#include "src/app/workflow/app_workflow.hpp"

#include "src/app/workflow/model_mesh_actions.hpp"
#include "src/app/workflow/workflow_thread.hpp"

namespace corvanta::app::workflow {

namespace {

// The model's mesh actions for the running application. Nothing uninstalls
// yet, so no uninstall step refuses them; status probes and recovery runs
// belong to the status and recovery jobs and are not offered until those run.
class PlatformMeshActions final : public ModelMeshActions {
 public:
  using ModelMeshActions::ModelMeshActions;
  bool uninstall_refuses_mesh_actions() override { return false; }
  void probe_status(std::string_view) override {}
  std::optional<std::string> recover(std::string_view, const OperationId&, uint8_t) override {
    return std::string(kActionNotCompleted);
  }
};

}  // namespace

WorkflowHandle start_app_workflow(WorkflowBundle bundle) {
  AppModel model = bundle.model;
  Clock& clock = *model.context().clock;
  const bool guarded = check_guarded_recovery(bundle.capabilities).has_value();
  auto actions = std::make_shared<PlatformMeshActions>(model);
  return start_workflow_thread(WorkflowStart{model, model.context().home, clock, guarded, std::move(actions)});
}

}  // namespace corvanta::app::workflow
