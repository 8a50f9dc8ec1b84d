#pragma once
// The start-up worker: builds the platform services, the model and the
// workflow off the main thread and sends the one result to the main thread.

#include <expected>
#include <string>

#include "src/app/workflow/command_channel.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::app::startup {

// The running workflow, or the failure the window shows; the process keeps
// running either way.
using StartupResult = std::expected<workflow::WorkflowHandle, std::string>;

// The body of the worker thread. A result the main thread no longer waits
// for is dropped, which ends what it holds.
void startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path);

// Starts the worker on a thread of its own, not joined; false when no thread
// could be started.
bool start_startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path);

}  // namespace corvanta::app::startup
