/*
 * Carries changes from the workflow's threads to its readers. A changed state is built into a
 * projection, which gets a new sequence only when its content differs, and readers fetch it by the
 * sequence they last saw. The viewer's rows follow the viewer's own requested sequence instead.
 * Jobs go to the shared executor, and a counted one holds a ticket whose release lowers the count
 * and wakes the loop.
 */
#include "src/app/workflow/workflow_shared.hpp"

#include <algorithm>

#include "src/app/workflow/mesh_actions.hpp"
#include "src/app/workflow/projection_publish.hpp"

namespace corvanta::app::workflow {

WorkflowShared::WorkflowShared(Sender<WorkflowCommand> sender_in, Clock& clock_in, std::filesystem::path home_in,
                               bool guarded_recovery)
    : sender(std::move(sender_in)), clock(clock_in), home(std::move(home_in)) {
  state.lock()->guarded_recovery = guarded_recovery;
}

std::optional<WorkflowProjection> PublishedProjection::copy_if_changed(std::optional<uint64_t> seen) {
  if (!changed_since(seen)) return std::nullopt;
  auto projection = projection_.lock_ignoring_poison();
  // Compared again under the lock, with the very projection about to be copied, so a caller does
  // not get back the sequence it named.
  if (seen && *seen == projection->sequence) return std::nullopt;
  return *projection;
}

std::optional<WorkflowProjection> PublishedProjection::replace(WorkflowProjection next) {
  auto projection = projection_.lock_ignoring_poison();
  // Both fields are taken over before the comparison, so neither makes equal content look changed.
  // With 7 published, an equal build leaves 7 and returns none; a different one goes out as 8.
  next.sequence = projection->sequence;
  next.startup_failure = projection->startup_failure;
  if (next == *projection) return std::nullopt;
  if (projection->sequence == UINT64_MAX) build_counter_exhausted();
  next.sequence = projection->sequence + 1;
  WorkflowProjection replaced = std::exchange(*projection, std::move(next));
  sequence_.store(projection->sequence, std::memory_order_release);
  auto notifier = notifier_.lock_ignoring_poison();
  // Runs with the projection's lock still held, so the notifier sees exactly the projection just
  // stored.
  if (*notifier) (*notifier)(*projection);
  return replaced;
}

uint64_t ViewerRows::request(uint64_t wanted) {
  uint64_t requested = requested_.load();
  // A failed exchange reloads `requested`, so the loop also ends when another thread has gone
  // further: wanting 5 after another thread stored 7 returns 7. The number never goes down.
  while (requested < wanted && !requested_.compare_exchange_weak(requested, wanted)) {
  }
  return std::max(requested, wanted);
}

std::shared_ptr<const ViewerProjection> ViewerRows::current_for(uint64_t requested, bool stopping, bool& stale) {
  auto rows = rows_.lock_ignoring_poison();
  stale = false;
  if ((*rows)->sequence < requested || (stopping && !(*rows)->stopping)) {
    // Changed in a copy, because earlier callers may still hold the old rows.
    auto next = std::make_shared<ViewerProjection>(**rows);
    next->sequence = std::max(requested, (*rows)->sequence);
    next->stopping = stopping;
    *rows = std::move(next);
    stale = true;
  }
  return *rows;
}

void wake_workflow(WorkflowShared& shared) {
  shared.wake.raise();
  shared.sender.send(command::Wake{});
}

void end_job(WorkflowShared& shared) {
  // Lowered before the wake, so the woken loop finds the new count.
  shared.counts.job_ended();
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
    // Counted before the job is posted, so a waiting exit cannot miss it in between.
    shared_->counts.job_started();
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
  // Leaves the two closures as the ticket's holders; otherwise the count could stay up until this
  // function returned.
  ticket.reset();
  if (place.lane) {
    shared->jobs.post_to(*place.lane, std::move(job));
  } else {
    shared->jobs.post(std::move(job));
  }
}

}  // namespace corvanta::app::workflow
