/*
 * Turns the platform's bundle into a running workflow thread. It builds the mesh actions and the
 * services around one model, adds an optional exit gate, and passes them all to
 * start_workflow_thread, whose handle it returns.
 */
#include "src/app/workflow/app_workflow.hpp"

#include "src/app/workflow/model_mesh_actions.hpp"
#include "src/app/workflow/model_services.hpp"
#include "src/app/workflow/recovery_actions.hpp"
#include "src/app/workflow/status_jobs.hpp"
#include "src/app/workflow/workflow_thread.hpp"

namespace corvanta::app::workflow {

namespace {

// The model's mesh actions for the running application. The uninstall flow's
// own steps refuse mesh actions, so nothing more does here.
class PlatformMeshActions final : public ModelMeshActions {
 public:
  using ModelMeshActions::ModelMeshActions;
  // Held weakly, so these actions do not keep the shared state alive. Before attach, or once that
  // state is gone, a probe does nothing and a recovery returns kActionNotCompleted.
  void attach(std::weak_ptr<WorkflowShared> shared) override { shared_ = std::move(shared); }
  bool uninstall_refuses_mesh_actions() override { return false; }
  void probe_status(std::string_view mesh_id) override {
    if (auto shared = shared_.lock()) probe_mesh_status(*shared, mesh_id);
  }
  std::optional<std::string> recover(std::string_view mesh_id, const OperationId& operation_id, uint8_t mode) override {
    auto shared = shared_.lock();
    if (!shared) return std::string(kActionNotCompleted);
    return recover_membership(*shared, mesh_id, operation_id, mode);
  }

 private:
  std::weak_ptr<WorkflowShared> shared_;
};

}  // namespace

WorkflowHandle start_app_workflow(WorkflowBundle bundle) {
  AppModel model = bundle.model;
  Clock& clock = *model.context().clock;
  const bool guarded = check_guarded_recovery(bundle.capabilities).has_value();
  auto actions = std::make_shared<PlatformMeshActions>(model);
  // Members used once are moved out of the bundle, but exit_preparation is copied because the gate
  // below needs it too.
  auto services = std::make_shared<ModelWorkflowServices>(
      model, DaemonHooks{std::move(bundle.refresh_mesh), std::move(bundle.probe_status), bundle.status_query,
                         bundle.runner, bundle.capabilities, std::move(bundle.operation_ids), bundle.join_log,
                         bundle.join_log_limit, bundle.exit_preparation});
  std::function<void()> gate;
  // The gate shares ownership of the preparation, so it stays valid after the bundle is gone.
  // Without a preparation the gate remains an empty function.
  if (bundle.exit_preparation) gate = [preparation = bundle.exit_preparation] { preparation->start_exit_preparation(); };
  return start_workflow_thread(WorkflowStart{model, model.context().home, clock, guarded, std::move(actions),
                                             std::move(services), std::move(gate), true,
                                             std::move(bundle.uninstall_platform), std::move(bundle.send_consent)});
}

}  // namespace corvanta::app::workflow
