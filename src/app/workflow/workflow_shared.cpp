#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

WorkflowShared::WorkflowShared(Sender<WorkflowCommand> sender_in, Clock& clock_in, std::filesystem::path home_in,
                               bool guarded_recovery)
    : sender(std::move(sender_in)), clock(clock_in), home(std::move(home_in)) {
  projection.lock()->guarded_recovery = guarded_recovery;
}

void wake_workflow(WorkflowShared& shared) {
  shared.wake_flag.store(1);
  shared.sender.send(command::Wake{});
}

void end_job(WorkflowShared& shared) {
  shared.running_jobs.fetch_sub(1);
  wake_workflow(shared);
}

void show_refusal(WorkflowShared& shared, std::string text) {
  republish(shared, [&](WorkflowProjection& projection) {
    projection.notice = std::move(text);
    ++projection.action_counter;
  });
}

}  // namespace corvanta::app::workflow
