#pragma once
// What the workflow thread, its jobs and the handle's callers share, as
// owners of their own fields (workflow_owners.hpp), each with its thread
// rule: the workflow's state under its one lock, the published projection,
// the viewer's rows, how exit stands, the job counts, and the wiring fixed
// before the thread starts.
//
// Three numbers count three things and are not mixed: the state's
// `revision` (every change a publication must show), the publisher's build
// numbers (a slow build never replaces a newer one), and the published
// projection's `sequence` (what the window has seen). The viewer's
// requested sequence is the viewer's own and only echoed in its rows.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/clock.hpp"
#include "core/base/job_executor.hpp"
#include "core/base/json.hpp"
#include "core/base/sync.hpp"
#include "src/app/workflow/command_channel.hpp"
#include "src/app/workflow/uninstall_model.hpp"
#include "src/app/workflow/viewer_projection.hpp"
#include "src/app/workflow/workflow_command.hpp"
#include "src/app/workflow/workflow_owners.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "src/app/workflow/workflow_state.hpp"

namespace corvanta::app::workflow {

inline constexpr auto kExitDeadline = std::chrono::seconds(6);
// Workers of the jobs that run beside each other (refreshes, invite jobs,
// status reads); a mesh's actions and the steps of exit have their own.
inline constexpr size_t kJobPoolWorkers = 8;

// The publisher's own record: what the last publication was built from, so
// that an unchanged build is seen without building it, and the build
// numbers, so that a slow build never replaces a newer one.
// Whoever publishes (the workflow loop's pass, or a thread showing a
// refusal at once) holds its lock from the check to both replacements.
struct PublishRecord {
  uint64_t counter = 0;
  uint64_t last_published = 0;
  std::shared_ptr<const ModelSnapshot> snapshot;
  uint64_t state_revision = 0;
  uint64_t requested_sequence = 0;
  bool stopping = false;
  bool published = false;
};

class WorkflowServices;

struct WorkflowShared;
// Hands an uninstall step to the platform's task runner; false when refused.
using UninstallRunner = std::function<bool(UninstallJobStep, std::shared_ptr<WorkflowShared>)>;

struct WorkflowShared {
  WorkflowShared(Sender<WorkflowCommand> sender, Clock& clock, std::filesystem::path home, bool guarded_recovery);

  // The wiring: set before the workflow thread starts (start_workflow_thread,
  // or a test's fixture), read-only afterwards from any thread.
  Sender<WorkflowCommand> sender;
  Clock& clock;
  const std::filesystem::path home;
  // What the loop and the jobs run against.
  std::shared_ptr<WorkflowServices> services;
  // Releases a mesh's daemon handle; runs as a job.
  std::function<void(std::string_view mesh_id)> detach_mesh;
  UninstallRunner uninstall_runner;
  // Sends a consent request to a mesh's daemon and reads its reply; blocks
  // for up to its budget, so only jobs call it.
  SendConsent send_consent;
  // Closes the quit gate so that no new long operation of the model starts.
  std::function<void()> enter_quit_gate;
  bool start_option = true;

  // The workflow's state: any thread, under its lock only, and a change
  // calls nothing out of the workflow while it holds it (no services, no
  // jobs, no other lock). A change the projection shows moves its
  // `revision`: change_state and change_state_if below do.
  Mutex<WorkflowState> state;
  WakeSignal wake;
  Mutex<PublishRecord> publishing;
  PublishedProjection projection;
  ViewerRows viewer;
  DesktopRequests desktop_requests;
  ExitControl exit;
  UninstallSlot uninstall;
  JobCounts counts;
  OneAtATime enrollment;
  RefreshWorker recovery_refresh;

  // Last, so that it is joined before the rest goes: its jobs use all of it.
  JobExecutor jobs{"corvanta-jobs", kJobPoolWorkers};
};

// Sets the wake flag and sends Wake; a refused send is dropped.
void wake_workflow(WorkflowShared& shared);

// Changes the workflow's state under its lock and asks for a publication;
// the change shows once the loop has published. `change` returns what the
// caller wants back, and must not call out of the workflow (no services, no
// jobs, no other lock).
template <typename Change>
decltype(auto) change_state(WorkflowShared& shared, Change&& change) {
  using Result = std::invoke_result_t<Change, WorkflowState&>;
  struct Wake {
    WorkflowShared& shared;
    ~Wake() { wake_workflow(shared); }
  } wake{shared};
  auto state = shared.state.lock_ignoring_poison();
  ++state->revision;
  if constexpr (std::is_void_v<Result>) {
    change(*state);
  } else {
    return Result(change(*state));
  }
}

// As change_state for a change that may find nothing to do: `change`
// answers whether it changed anything, and only then is a publication asked
// for.
template <typename Change>
bool change_state_if(WorkflowShared& shared, Change&& change) {
  bool changed = false;
  {
    auto state = shared.state.lock_ignoring_poison();
    changed = change(*state);
    if (changed) ++state->revision;
  }
  if (changed) wake_workflow(shared);
  return changed;
}

// Reads the workflow's state under its lock.
template <typename Query>
decltype(auto) with_state(WorkflowShared& shared, Query&& query) {
  auto state = shared.state.lock_ignoring_poison();
  return query(static_cast<const WorkflowState&>(*state));
}

// Shows a refusal; the counter makes the same text show again.
void show_refusal(WorkflowShared& shared, std::string text);

// Where a job runs: beside other jobs in the pool, or in a lane after the
// lane's earlier jobs (one mesh's actions, the steps of exit).
struct JobPlace {
  std::optional<std::string> lane;
  // Exit waits for a counted job.
  bool counted = true;
};

// Runs `body` as a job of the workflow. When it throws (reported with the
// job's name on standard error) or cannot start, `failed` runs with the
// reason; without one the job's failure shows as the notice. A counted job
// ends, and the workflow wakes, once its body or its failure is done.
void start_job(const std::shared_ptr<WorkflowShared>& shared, std::string name, JobPlace place,
               std::function<void(WorkflowShared&)> body,
               std::function<void(WorkflowShared&, std::string_view reason)> failed = {});

// The notice of a job that failed without a failure of its own.
void show_job_failure(WorkflowShared& shared);

// The end of every counted job: the count goes down and the workflow wakes.
void end_job(WorkflowShared& shared);

}  // namespace corvanta::app::workflow
