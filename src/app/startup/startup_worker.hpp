#pragma once
// The start-up worker: builds the platform services, the model and the
// workflow off the main thread and sends the one result to the main thread.

#include <memory>
#include <string>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "desktop/platform/engine/viewer_services.hpp"
#include "src/app/workflow/command_channel.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::app::startup {

// The viewer's services started beside the workflow, or why they could not
// be; shared so that the result can be copied to the main thread's slots.
using ViewerStart = IoResult<viewer::ViewerServices>;

struct StartupServices {
  // A workflow alone starts no viewer engine.
  StartupServices(workflow::WorkflowHandle workflow, std::shared_ptr<ViewerStart> viewer = nullptr)
      : workflow(std::move(workflow)), viewer(std::move(viewer)) {}
  operator const workflow::WorkflowHandle&() const { return workflow; }

  workflow::WorkflowHandle workflow;
  std::shared_ptr<ViewerStart> viewer;
};

// The running workflow with the viewer's services, or the failure the
// window shows; the process keeps running either way.
using StartupResult = Expected<StartupServices, std::string>;

// The body of the worker thread. A result the main thread no longer waits
// for is dropped, which ends what it holds.
void startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path);

// Starts the worker on a thread of its own, not joined; false when no thread
// could be started.
bool start_startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path);

}  // namespace corvanta::app::startup
