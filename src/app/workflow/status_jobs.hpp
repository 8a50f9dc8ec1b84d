#pragma once
// The short jobs that talk to the daemon or its program for the workflow:
// start-up, one refresh per mesh, desktop consent, and the coalescing
// recovery refresh that re-reads every instance's enrollment status. Their
// results land in the workflow's state.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kDaemonUnreachable = "The daemon could not be reached.";

using RefreshingSet = Mutex<std::set<std::string, std::less<>>>;

// A status probe's answer: the daemon's status object, or a failure.
struct ProbeFailure {
  std::string text;
  uint8_t kind = 0;
};
using ProbeOutcome = std::variant<json::Value, ProbeFailure>;

// Loads the configured meshes (it creates none), reads every instance's
// enrollment status and marks start-up done; lowers the job count it was
// given. Started as a job by start_startup_job, which also covers its failure.
void startup_job(std::shared_ptr<WorkflowShared> shared);
void start_startup_job(const std::shared_ptr<WorkflowShared>& shared);

// Refreshes the mesh as a counted job; its entry in `refreshing` goes when it
// ends, however it ends.
void start_refresh_job(const std::shared_ptr<WorkflowShared>& shared, std::string instance,
                       std::shared_ptr<RefreshingSet> refreshing);
void run_refresh_job(const std::string& instance, WorkflowShared& shared);

void record_mesh_status(WorkflowShared& shared, std::string_view instance, uint64_t generation, ProbeOutcome outcome);

// Keeps only the newest refresh of an instance.
void store_refresh_result(std::map<std::string, RefreshResult, std::less<>>& table, std::string_view instance,
                          RefreshResult result);

void desktop_consent_job(const std::string& instance, const json::Value& request, WorkflowShared& shared);

// Starts the recovery refresh worker unless one runs; requests that arrive
// while it runs are served by it. `load_first` reloads the configuration.
void start_recovery_refresh(std::shared_ptr<WorkflowShared> shared, bool load_first);
void run_recovery_refresh(WorkflowShared& shared);
void refresh_all_recovery(WorkflowShared& shared);
void probe_mesh_status(WorkflowShared& shared, std::string_view instance);

}  // namespace corvanta::app::workflow
