#include "src/app/workflow/workflow_thread.hpp"

#include "core/app/lifecycle/daemon_exit.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_requests.hpp"
#include "src/app/workflow/build_projection.hpp"
#include "src/app/workflow/spawn_thread.hpp"

namespace corvanta::app::workflow {
namespace {

// The loop's work over the model. The invite slot and the refresh jobs join
// it as they are built.
class ModelLoopWork final : public LoopWork {
 public:
  ModelLoopWork(std::shared_ptr<WorkflowShared> shared, AppModel model)
      : shared_(std::move(shared)), model_(std::move(model)) {}

  bool invite_slot_open() override { return false; }
  bool invite_tick_wanted() override { return false; }
  void refresh_sweep() override {}
  void invite_tick() override {}
  void build_and_publish() override { publish_build(*shared_, build_projection(*shared_, model_)); }
  void stop_invite() override {}
  void start_shutdown_job() override {
    spawn_detached("corvanta-quit", [shared = shared_, model = model_]() mutable { shutdown_job(*shared, model); });
  }
  void carry_out(WorkflowCommand command) override {
    if (const auto* show = std::get_if<command::ShowPage>(&command)) {
      select_mesh(model_, show->page, std::nullopt);
    } else if (const auto* select = std::get_if<command::SelectMesh>(&command)) {
      select_mesh(model_, 0, select->mesh_id);
    }
  }

 private:
  std::shared_ptr<WorkflowShared> shared_;
  AppModel model_;
};

// Until enrollments run here, a job is released at once and frees the slot
// its submission took.
void enrollment_worker(Receiver<EnrollmentJob> jobs, std::shared_ptr<WorkflowShared> shared) {
  while (jobs.receive()) {
    shared->enrollment_busy.store(false);
    wake_workflow(*shared);
  }
}

}  // namespace

void startup_job(WorkflowShared& shared, AppModel& model) {
  load_model(model);
  shared.startup_done.store(true);
  shared.running_jobs.fetch_sub(1);
  wake_workflow(shared);
}

void shutdown_job(WorkflowShared& shared, AppModel& model) {
  begin_quit(model);
  Clock::Instant deadline;
  ExitObserver observer;
  {
    auto exit = shared.exit.lock_ignoring_poison();
    if (!exit->deadline) exit->deadline = shared.clock.now() + kExitDeadline;
    deadline = *exit->deadline;
    observer = exit->observer;
  }
  // The viewer retires first so its sessions end before the daemons do.
  while (observer && !observer->load() && shared.clock.now() < deadline) {
    shared.clock.sleep_for(std::chrono::milliseconds(2));
  }
  shutdown_meshes(model, deadline);
  shared.running_jobs.fetch_sub(1);
  wake_workflow(shared);
}

WorkflowHandle start_workflow_thread(WorkflowStart start) {
  auto [sender, receiver] = make_channel<WorkflowCommand>();
  auto shared = std::make_shared<WorkflowShared>(sender, start.clock, start.home, start.guarded_recovery);
  start.model.set_change_notifier([sender, weak = std::weak_ptr<WorkflowShared>(shared)] {
    if (auto alive = weak.lock()) alive->wake_flag.store(1);
    sender.send(command::Wake{});
  });
  shared->model = start.model;
  shared->detach_mesh = [model = start.model](std::string_view mesh_id) mutable { app::detach_mesh(model, mesh_id); };
  WorkflowHandle handle = make_workflow_handle(shared);
  spawn_detached(
      "corvanta-app",
      [shared, receiver = std::make_shared<Receiver<WorkflowCommand>>(std::move(receiver)), start = std::move(start)] {
        AppModel model = start.model;
        shared->running_jobs.fetch_add(1);
        spawn_detached("corvanta-start", [shared, model]() mutable { startup_job(*shared, model); });
        auto [enrollments, enrollment_jobs] = make_channel<EnrollmentJob>();
        spawn_detached("corvanta-enroll", [shared, jobs = std::make_shared<Receiver<EnrollmentJob>>(
                                                       std::move(enrollment_jobs))]() mutable {
          enrollment_worker(std::move(*jobs), shared);
        });
        ModelLoopWork work(shared, model);
        WorkflowLoop loop(shared, *receiver, work, enrollments, start.mesh_services);
        loop.run();
      },
      "app workflow thread");
  return handle;
}

}  // namespace corvanta::app::workflow
