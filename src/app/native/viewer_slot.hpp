#pragma once
// The window shell's viewer engine: started once by the pump from the
// services the start-up worker sent, fed the workflow's desktop rows, and
// retired by the quit sequence.

#include <memory>
#include <optional>

#include "desktop/platform/engine/viewer_dispatch.hpp"
#include "desktop/platform/engine/viewer_engine.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "src/app/startup/viewer_link.hpp"
#include "src/app/workflow/workflow_handle.hpp"

namespace corvanta::app::native {

class WeakApplication;

using startup::viewer_targets_of;
using startup::viewer_workflow_notifier;

inline constexpr std::string_view kViewerUnavailablePrefix = "Remote desktop is unavailable: ";

struct ViewerSlot {
  // The start-up worker's viewer services until the pump takes them.
  std::shared_ptr<startup::ViewerStart> pending;
  std::optional<viewer::ViewerEngine> engine;
  // What the engine's passes call back into, made at the first pass: the
  // pump passes 25 times a second.
  std::optional<viewer::DispatchWorkflow> workflow;
};

// Takes the pending services once and starts the engine; a failure (of the
// services or of the start) is printed and leaves no engine.
void start_viewer_slot(ViewerSlot& slot, const workflow::WorkflowHandle& handle);
// One pass of a running engine: the workflow's rows, its desktop-open
// requests and the open windows. Without an engine the requests are taken
// and dropped.
void dispatch_viewer_slot(ViewerSlot* slot, const workflow::WorkflowHandle& handle,
                          const std::shared_ptr<WeakApplication>& application);
// The quit sequence: retires the engine once; the poll answers true once its
// exit finished (false without an engine).
void begin_viewer_slot_exit(ViewerSlot& slot);
bool poll_viewer_slot_exit(ViewerSlot& slot);

}  // namespace corvanta::app::native
