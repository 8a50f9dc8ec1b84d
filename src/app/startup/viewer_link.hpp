#pragma once
// How the viewer engine reaches the workflow: its rows as the engine reads
// them, and the notifier it registers its exit waiter with.

#include "desktop/platform/engine/viewer_engine.hpp"
#include "src/app/workflow/viewer_projection.hpp"
#include "src/app/workflow/workflow_handle.hpp"

namespace corvanta::app::startup {

// The identity pair of a daemon: the first 8 bytes of its id, big-endian, and its value.
viewer::MeshIdentity daemon_identity_pair(const DaemonIdentity& identity);

// The engine's reading of the workflow's viewer rows.
viewer::TargetSnapshot viewer_targets_of(const workflow::ViewerProjection& projection);

// The engine's handle on the workflow; it holds no clone of the handle's exit
// guard, so it never keeps the workflow from exiting.
viewer::WorkflowNotifier viewer_workflow_notifier(const workflow::WorkflowHandle& handle);

}  // namespace corvanta::app::startup
