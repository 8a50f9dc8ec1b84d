#pragma once
// Each mesh row's Remote Desktop sharing status, worded from the mesh's
// hosting entry when the projection is built.

#include "src/app/texts/sharing_status.hpp"
#include "src/app/workflow/hosting_entry.hpp"
#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::workflow {

// The entry as the texts read it; valid while the entry lives.
texts::DesktopHostState desktop_host_state(const HostingEntry& entry);

// Shown for a mesh whose settings draft gives desktop access to anyone.
bool sharing_shown(const WorkflowProjection& projection, const std::string& mesh_id);

// Fills every row's `sharing` from the projection's hosting entries.
void attach_sharing_statuses(WorkflowProjection& projection);

}  // namespace corvanta::app::workflow
