/*
 * Sets up the state shared between the workflow and its handle, then runs the command loop on a
 * named thread that outlives the call. Commands reach the loop through one channel, whose sender
 * sits both in the shared state and in the model's change notifier. That thread also starts a
 * second one for enrollments. When the loop returns, it joins the enrollment thread and the
 * remaining jobs, and raises the end signal last, so whoever waits for the signal finds them
 * finished.
 */
#include "src/app/workflow/workflow_thread.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/app/model_requests.hpp"
#include "core/base/log.hpp"
#include "core/base/named_thread.hpp"
#include "src/app/workflow/enrollment_job.hpp"
#include "src/app/workflow/loop_work.hpp"
#include "src/app/workflow/status_jobs.hpp"
#include "src/app/workflow/uninstall_flow.hpp"

namespace corvanta::app::workflow {

WorkflowHandle start_workflow_thread(WorkflowStart start) {
  auto [sender, receiver] = make_channel<WorkflowCommand>();
  auto shared = std::make_shared<WorkflowShared>(sender, start.clock, start.home, start.guarded_recovery);
  // Holds the shared state weakly, so the notifier does not keep it alive; the shared state itself
  // holds a copy of the model through detach_mesh. The wake flag is raised before the command is
  // sent.
  start.model.set_change_notifier([sender, weak = std::weak_ptr<WorkflowShared>(shared)] {
    if (auto alive = weak.lock()) alive->wake.raise();
    sender.send(command::Wake{});
  });
  shared->services = start.services;
  shared->enter_quit_gate = std::move(start.enter_quit_gate);
  shared->send_consent = std::move(start.send_consent);
  shared->start_option = start.start_option;
  shared->detach_mesh = [model = start.model](std::string_view mesh_id) mutable { app::detach_mesh(model, mesh_id); };
  // Must come before the thread is started, because the closure there moves mesh_services out of
  // start.
  if (start.mesh_services) start.mesh_services->attach(shared);
  if (start.uninstall_platform) {
    shared->uninstall.set_model(std::make_unique<UninstallFlow>());
    shared->uninstall_runner = uninstall_task_runner(std::move(start.uninstall_platform));
  }
  WorkflowThread owned;
  auto started = start_named_thread(
      "corvanta-app", [shared, receiver = std::make_shared<Receiver<WorkflowCommand>>(std::move(receiver)),
                       mesh_services = std::move(start.mesh_services), end = owned.end] {
        start_startup_job(shared);
        auto [enrollments, enrollment_jobs] = make_channel<EnrollmentJob>();
        // Without its worker the enrollment channel is closed, and the loop
        // refuses every enrollment (clearing its busy flag).
        auto enroller = start_named_thread(
            "corvanta-enroll", [shared, jobs = std::make_shared<Receiver<EnrollmentJob>>(std::move(enrollment_jobs))] {
              enrollment_worker(std::move(*jobs), shared);
            });
        if (!enroller) logging::warn(enroller.error());
        {
          // The block destroys the loop and its work before the joins below begin.
          WorkflowLoopWork work(shared);
          WorkflowLoop loop(shared, *receiver, work, enrollments, mesh_services);
          loop.run();
        }
        if (enroller) enroller->join();
        shared->jobs.join();
        end->set();
      });
  if (!started) {
    // Nothing of the application runs without its workflow.
    std::fprintf(stderr, "corvanta: %s\n", started.error().c_str());
    std::abort();
  }
  owned.thread = std::move(*started);
  return make_workflow_handle(shared, std::move(owned));
}

}  // namespace corvanta::app::workflow
