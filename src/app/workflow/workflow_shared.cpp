#include "src/app/workflow/workflow_shared.hpp"

#include "src/app/workflow/mesh_actions.hpp"
#include "src/app/workflow/projection_publish.hpp"

namespace corvanta::app::workflow {

WorkflowShared::WorkflowShared(Sender<WorkflowCommand> sender_in, Clock& clock_in, std::filesystem::path home_in,
                               bool guarded_recovery)
    : sender(std::move(sender_in)), clock(clock_in), home(std::move(home_in)) {
  state.lock()->guarded_recovery = guarded_recovery;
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
  {
    auto state = shared.state.lock_ignoring_poison();
    state->notice = std::move(text);
    ++state->action_counter;
    ++state->revision;
  }
  // Shown at once, from the refusing thread: the loop may be waiting for
  // its next pass and a refused click must answer now.
  publish(shared);
}

void show_job_failure(WorkflowShared& shared) { show_refusal(shared, std::string(kActionNotCompleted)); }

namespace {

// Ends a counted job once neither its body nor its failure can run any more:
// whichever way the job went, the executor releases it last.
class JobTicket {
 public:
  explicit JobTicket(std::shared_ptr<WorkflowShared> shared) : shared_(std::move(shared)) {
    shared_->running_jobs.fetch_add(1);
  }
  JobTicket(const JobTicket&) = delete;
  JobTicket& operator=(const JobTicket&) = delete;
  ~JobTicket() { end_job(*shared_); }

 private:
  std::shared_ptr<WorkflowShared> shared_;
};

}  // namespace

void start_job(const std::shared_ptr<WorkflowShared>& shared, std::string name, JobPlace place,
               std::function<void(WorkflowShared&)> body,
               std::function<void(WorkflowShared&, std::string_view reason)> failed) {
  std::shared_ptr<JobTicket> ticket = place.counted ? std::make_shared<JobTicket>(shared) : nullptr;
  Job job{std::move(name), [shared, ticket, body = std::move(body)] { body(*shared); },
          [shared, ticket, failed = std::move(failed)](std::string_view reason) {
            if (failed) {
              failed(*shared, reason);
            } else {
              show_job_failure(*shared);
            }
          }};
  ticket.reset();
  if (place.lane) {
    shared->jobs.post_to(*place.lane, std::move(job));
  } else {
    shared->jobs.post(std::move(job));
  }
}

}  // namespace corvanta::app::workflow
