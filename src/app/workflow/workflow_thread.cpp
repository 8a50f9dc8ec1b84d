#include "src/app/workflow/workflow_thread.hpp"

#include "core/app/model_requests.hpp"
#include "src/app/workflow/enrollment_job.hpp"
#include "src/app/workflow/loop_work.hpp"
#include "src/app/workflow/spawn_thread.hpp"
#include "src/app/workflow/uninstall_flow.hpp"

namespace corvanta::app::workflow {

WorkflowHandle start_workflow_thread(WorkflowStart start) {
  auto [sender, receiver] = make_channel<WorkflowCommand>();
  auto shared = std::make_shared<WorkflowShared>(sender, start.clock, start.home, start.guarded_recovery);
  start.model.set_change_notifier([sender, weak = std::weak_ptr<WorkflowShared>(shared)] {
    if (auto alive = weak.lock()) alive->wake_flag.store(1);
    sender.send(command::Wake{});
  });
  shared->model = start.model;
  shared->services = start.services;
  shared->enter_quit_gate = std::move(start.enter_quit_gate);
  shared->start_option = start.start_option;
  shared->detach_mesh = [model = start.model](std::string_view mesh_id) mutable { app::detach_mesh(model, mesh_id); };
  if (start.mesh_services) start.mesh_services->attach(shared);
  if (start.uninstall_platform) {
    *shared->uninstall.lock() = std::make_unique<UninstallFlow>();
    shared->uninstall_runner = uninstall_task_runner(std::move(start.uninstall_platform));
  }
  WorkflowHandle handle = make_workflow_handle(shared);
  spawn_detached(
      "corvanta-app",
      [shared, receiver = std::make_shared<Receiver<WorkflowCommand>>(std::move(receiver)),
       mesh_services = std::move(start.mesh_services)] {
        shared->running_jobs.fetch_add(1);
        spawn_detached("corvanta-start", [shared] { startup_job(shared); });
        auto [enrollments, enrollment_jobs] = make_channel<EnrollmentJob>();
        spawn_detached("corvanta-enroll", [shared, jobs = std::make_shared<Receiver<EnrollmentJob>>(
                                                       std::move(enrollment_jobs))]() mutable {
          enrollment_worker(std::move(*jobs), shared);
        });
        WorkflowLoopWork work(shared);
        WorkflowLoop loop(shared, *receiver, work, enrollments, mesh_services);
        loop.run();
      },
      "app workflow thread");
  return handle;
}

}  // namespace corvanta::app::workflow
