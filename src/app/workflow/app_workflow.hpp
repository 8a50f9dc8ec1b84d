#pragma once
// Starting the workflow thread from the platform bundle.

#include "src/app/workflow/platform_bundle.hpp"
#include "src/app/workflow/workflow_handle.hpp"

namespace corvanta::app::workflow {

WorkflowHandle start_app_workflow(PlatformBundle bundle);

}  // namespace corvanta::app::workflow
