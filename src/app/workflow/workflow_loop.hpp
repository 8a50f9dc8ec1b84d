#pragma once
// The body of the workflow thread: one command per pass with a deadline,
// then the periodic work (refresh sweep, invite tick, projection build) and,
// once exit has begun, the wait for the last job.

#include <chrono>
#include <memory>

#include "core/app/mesh_request.hpp"
#include "src/app/workflow/mesh_actions.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

inline constexpr auto kActiveRefreshInterval = std::chrono::seconds(2);
inline constexpr auto kIdleRefreshInterval = std::chrono::seconds(12);
inline constexpr auto kInviteTickInterval = std::chrono::milliseconds(250);
inline constexpr auto kExitPollInterval = std::chrono::milliseconds(30);

// What the loop hands on: jobs, the invite slot, the projection build and
// the commands whose actions live elsewhere.
class LoopWork {
 public:
  virtual ~LoopWork() = default;
  virtual bool invite_slot_open() = 0;
  // The slot is open or the model asks for an invite.
  virtual bool invite_tick_wanted() = 0;
  virtual void refresh_sweep() = 0;
  virtual void invite_tick() = 0;
  // Publishes the projection when its inputs changed.
  virtual void build_and_publish() = 0;
  virtual void stop_invite() = 0;
  // Runs the model's quit and stops the meshes; lowers the job count it was
  // given and wakes the workflow when done.
  virtual void start_shutdown_job() = 0;
  virtual void carry_out(WorkflowCommand command) = 0;
};

class WorkflowLoop {
 public:
  WorkflowLoop(std::shared_ptr<WorkflowShared> shared, Source<WorkflowCommand>& commands, LoopWork& work,
               Sender<EnrollmentJob> enrollments, std::shared_ptr<MeshActionServices> mesh_services);

  // One pass; false once the loop has finished its exit.
  bool run_pass();
  void run() {
    while (run_pass()) {
    }
  }

 private:
  Clock::Duration refresh_interval();
  void handle(WorkflowCommand command);
  void begin_exit_sequence();
  void finish();
  // Hands the action to its mesh's own worker, after the mesh's earlier ones.
  void dispatch_mesh_action(MeshAction action);

  std::shared_ptr<WorkflowShared> shared_;
  Source<WorkflowCommand>& commands_;
  LoopWork& work_;
  std::optional<Sender<EnrollmentJob>> enrollments_;
  std::shared_ptr<MeshActionServices> mesh_services_;
  Clock::Instant last_refresh_;
  Clock::Instant last_tick_;
  bool refresh_now_ = false;
  // A viewer window is open: the loop keeps its quick pace for it.
  bool viewer_active_ = false;
  // The first sweep after the start-up job has loaded the meshes has run.
  bool swept_after_startup_ = false;
  bool exiting_ = false;
};

}  // namespace corvanta::app::workflow
