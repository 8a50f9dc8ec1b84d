#pragma once
// The uninstall flow of the running application: the uninstall model kept
// under the workflow's uninstall lock, and the worker that runs its jobs
// through the platform.

#include <memory>

#include "core/update/uninstall_model.hpp"
#include "core/update/uninstall_platform.hpp"
#include "src/app/workflow/uninstall_model.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

class UninstallFlow final : public UninstallModel {
 public:
  bool starts_uninstall(uint8_t action) override;
  std::optional<UninstallJobStep> next_step(uint8_t action) override;
  void record_user_text(std::string text) override;
  void mark_interrupted() override;
  UninstallStatus status() override;

  update::UninstallModel& model() { return model_; }

 private:
  update::UninstallModel model_;
};

// The status the workflow publishes: no step while idle; ended once finished.
UninstallStatus uninstall_status_of(const update::UninstallState& view);

// Runs one job and any job that follows from it, applying each result under
// the uninstall lock. A counted job ends with `end_job`.
void uninstall_worker(update::UninstallPlatform& platform, update::UninstallJob job, bool counted,
                      const std::shared_ptr<WorkflowShared>& shared);

// The task runner that hands each step to a worker thread of the platform.
UninstallRunner uninstall_task_runner(std::shared_ptr<update::UninstallPlatform> platform);

}  // namespace corvanta::app::workflow
