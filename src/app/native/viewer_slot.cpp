/*
 * Carries the viewer engine through the life of a ViewerSlot. start_viewer_slot consumes the
 * start-up result and fills slot.engine, dispatch_viewer_slot then drives one pass per call, and
 * the exit pair retires the engine. The engine reaches the workflow through the callbacks bundled
 * in slot.workflow, which capture a handle of their own. With no engine, or a retired one, a pass
 * still drains the workflow's pending opens.
 */
#include "src/app/native/viewer_slot.hpp"

#include <unistd.h>

#include "core/base/error.hpp"
#include "core/config/layout.hpp"
#include "desktop/platform/engine/viewer_dispatch.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "src/app/native/viewer_window.hpp"
#include "src/app/native/window_shell.hpp"
#include "src/app/workflow/workflow_shared.hpp"
#include "src/platform/instance_endpoint.hpp"

namespace corvanta::app::native {

namespace {

void print_viewer_unavailable(const std::string& why) {
  std::string line(kViewerUnavailablePrefix);
  line += why;
  line += '\n';
  write_stderr(line);
}

}  // namespace

void start_viewer_slot(ViewerSlot& slot, const workflow::WorkflowHandle& handle) {
  // Taking the pointer out first makes the start one-shot: a second call finds nothing pending and
  // returns, even if the first one failed.
  std::shared_ptr<startup::ViewerStart> pending = std::move(slot.pending);
  slot.pending.reset();
  if (!pending) return;
  if (!*pending) {
    print_viewer_unavailable(pending->error().text());
    return;
  }
  auto started = viewer::start_viewer_engine(std::move(**pending), viewer_workflow_notifier(handle));
  if (!started) {
    print_viewer_unavailable(started.error().text());
    return;
  }
  slot.engine.emplace(std::move(*started));
  // Set before this function returns, so a later dispatch of this slot finds the window factory in
  // place.
  slot.engine->state()->tables.open_window = open_viewer_window;
}

namespace {

viewer::DispatchWorkflow dispatch_workflow_of(const workflow::WorkflowHandle& runtime,
                                             std::shared_ptr<WeakApplication> application) {
  // Kept by the slot: a handle of its own, without the runtime's exit guard.
  const workflow::WorkflowHandle handle{runtime.sender, nullptr, runtime.shared};
  viewer::DispatchWorkflow workflow;
  workflow.take_pending_opens = [handle] {
    std::vector<viewer::ViewerOpenAsk> asks;
    for (workflow::ViewerOpenRequest& request : workflow::take_pending_actions(handle)) {
      asks.push_back(viewer::ViewerOpenAsk{{request.mesh_id, request.peer_id}, std::move(request.control_socket),
                                           std::move(request.peer_name), std::move(request.mesh_name)});
    }
    return asks;
  };
  workflow.control_socket_of = [handle](std::string_view mesh) -> std::optional<std::string> {
    platform::UserPaths paths;
    paths.root = config::data_root(handle.shared->home);
    auto path = platform::instance_control_socket_path(paths, mesh);
    if (!path) return std::nullopt;  // the path error is not reported
    return std::move(*path);
  };
  workflow.set_viewer_active = [handle](bool active) {
    (void)workflow::submit_workflow_command(handle, workflow::command::SetViewerActive{active});
  };
  workflow.refresh_recovery = [handle] {
    (void)workflow::submit_workflow_command(handle, workflow::command::RefreshRecovery{});
  };
  if (application) {
    // The weak reference is resolved at each call instead of being kept as a pointer, and the
    // callback stays unset when no application was given.
    workflow.application = [application = std::move(application)] { return application->get(); };
  }
  return workflow;
}

}  // namespace

void dispatch_viewer_slot(ViewerSlot* slot, const workflow::WorkflowHandle& handle,
                          const std::shared_ptr<WeakApplication>& application) {
  // The order of the tests matters: each one makes the next dereference valid.
  if (!slot || !slot->engine || slot->engine->exit_control().state.load() == viewer::kViewerEngineRetired) {
    (void)workflow::take_pending_actions(handle);
    return;
  }
  // Built from the first pass's arguments and then kept, so a different handle or application
  // passed later has no effect on this slot.
  if (!slot->workflow) slot->workflow = dispatch_workflow_of(handle, application);
  viewer::viewer_engine_dispatch(*slot->engine, *slot->workflow);
}

void begin_viewer_slot_exit(ViewerSlot& slot) {
  if (slot.engine) viewer::begin_engine_exit(*slot.engine);
}

bool poll_viewer_slot_exit(ViewerSlot& slot) { return slot.engine && viewer::poll_engine_exit(*slot.engine); }

}  // namespace corvanta::app::native
