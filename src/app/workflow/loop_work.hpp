#pragma once
// The loop's work over the workflow's services: the refresh sweep, the
// publication, the exit job and the commands whose actions are not the
// loop's own.

#include <memory>

#include "src/app/workflow/status_jobs.hpp"
#include "src/app/workflow/workflow_loop.hpp"

namespace corvanta::app::workflow {

class WorkflowLoopWork final : public LoopWork {
 public:
  explicit WorkflowLoopWork(std::shared_ptr<WorkflowShared> shared)
      : shared_(std::move(shared)), refreshing_(std::make_shared<RefreshingSet>()) {}

  bool invite_slot_open() override;
  bool invite_tick_wanted() override;
  void refresh_sweep() override;
  void invite_tick() override;
  void build_and_publish() override;
  void stop_invite() override;
  void start_shutdown_job() override;
  void carry_out(WorkflowCommand command) override;

  const std::shared_ptr<RefreshingSet>& refreshing() const { return refreshing_; }

 private:
  void request_uninstall(uint8_t action);
  void desktop_consent(const command::DesktopConsent& consent);

  std::shared_ptr<WorkflowShared> shared_;
  std::shared_ptr<RefreshingSet> refreshing_;
};

// Quits the model, then, after the viewer has retired, stops its meshes
// within the exit deadline: two steps in the exit lane, so a failing quit
// still stops the meshes. The last step lowers the one job count the loop
// took for the shutdown.
void start_shutdown_steps(const std::shared_ptr<WorkflowShared>& shared);

// Stores the flow's current step, ends the uninstall's exclusion of exit
// once no step is under way, and notes the end of the flow.
void publish_uninstall_state(WorkflowShared& shared, const UninstallStatus& status);

}  // namespace corvanta::app::workflow
