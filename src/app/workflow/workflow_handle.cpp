#include "src/app/workflow/workflow_handle.hpp"

#include "core/app/daemon_link.hpp"
#include "core/app/model_queries.hpp"
#include "src/app/workflow/spawn_thread.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {
namespace {

constexpr uint8_t kReady = 1;

bool open_desktop(const WorkflowHandle& handle, const command::OpenDesktop& open) {
  WorkflowShared& shared = *handle.shared;
  auto requests = shared.desktop_requests.lock_ignoring_poison();
  if (shared.stop.load()) return false;
  std::optional<ViewerOpenRequest> request;
  {
    auto projection = shared.projection.lock_ignoring_poison();
    if (projection->lifecycle != kReady) return false;
    request = build_viewer_open_request(projection->meshes, open.mesh_id, open.peer_id, shared.home);
  }
  if (!request) return false;
  requests->push_back(std::move(*request));
  return true;
}

// Repeated requests for a mesh whose detach still runs start nothing.
bool detach_mesh_on_job(const WorkflowHandle& handle, const command::DetachMesh& detach) {
  std::shared_ptr<WorkflowShared> shared = handle.shared;
  if (!shared->detaching.lock_ignoring_poison()->insert(detach.mesh_id).second) return true;
  spawn_detached("corvanta-detach", [shared, mesh_id = detach.mesh_id] {
    if (shared->detach_mesh) shared->detach_mesh(mesh_id);
    shared->detaching.lock_ignoring_poison()->erase(mesh_id);
    wake_workflow(*shared);
  });
  return true;
}

}  // namespace

WorkflowHandle make_workflow_handle(std::shared_ptr<WorkflowShared> shared) {
  return WorkflowHandle{shared->sender, std::make_shared<ExitGuard>(shared->sender), std::move(shared)};
}

bool submit_workflow_command(const WorkflowHandle& handle, WorkflowCommand command) {
  WorkflowShared& shared = *handle.shared;
  if (is_uninstall_guarded(command) && shared.lifecycle.load() == static_cast<uint8_t>(Lifecycle::Uninstalling)) {
    show_refusal(shared, std::string(kUninstallingRefusal));
    return false;
  }
  if (std::holds_alternative<command::Enrollment>(command) && shared.enrollment_busy.exchange(true)) {
    show_refusal(shared, std::string(kEnrollmentBusyRefusal));
    return false;
  }
  if (const auto* detach = std::get_if<command::DetachMesh>(&command)) return detach_mesh_on_job(handle, *detach);
  if (const auto* open = std::get_if<command::OpenDesktop>(&command)) return open_desktop(handle, *open);
  if (std::holds_alternative<command::BeginExit>(command)) return begin_exit(handle) == BeginExitResult::Begun;
  return handle.sender.send(std::move(command));
}

BeginExitResult begin_exit(const WorkflowHandle& handle) {
  WorkflowShared& shared = *handle.shared;
  uint8_t seen = static_cast<uint8_t>(Lifecycle::Normal);
  if (!shared.lifecycle.compare_exchange_strong(seen, static_cast<uint8_t>(Lifecycle::Exiting)) &&
      seen == static_cast<uint8_t>(Lifecycle::Uninstalling)) {
    return BeginExitResult::Uninstalling;
  }
  const bool already_exiting = seen == static_cast<uint8_t>(Lifecycle::Exiting);
  {
    auto exit = shared.exit.lock_ignoring_poison();
    if (!exit->deadline) exit->deadline = shared.clock.now() + kExitDeadline;
    shared.stop.store(true);
  }
  shared.desktop_requests.lock_ignoring_poison()->clear();
  if (shared.enter_quit_gate) shared.enter_quit_gate();
  if (!shared.exit_job_started.exchange(true)) {
    std::shared_ptr<WorkflowShared> job = handle.shared;
    spawn_detached("corvanta-exit", [job] {
      if (job->services) job->services->begin_quit();
    });
  }
  if (already_exiting) {
    return shared.workflow_gone.load() ? BeginExitResult::WorkflowGone : BeginExitResult::Begun;
  }
  if (!handle.sender.send(command::BeginExit{})) {
    shared.workflow_gone.store(true);
    return BeginExitResult::WorkflowGone;
  }
  return BeginExitResult::Begun;
}

bool register_exit_observer(const WorkflowHandle& handle, ExitObserver observer) {
  auto exit = handle.shared->exit.lock_ignoring_poison();
  if (handle.shared->stop.load() || exit->observer) return false;
  exit->observer = std::move(observer);
  return true;
}

bool any_owned_daemon_running(const WorkflowHandle& handle) {
  const std::optional<AppModel>& model = handle.shared->model;
  if (!model) return false;
  for (const std::string& mesh_id : list_meshes(*model)) {
    const auto link = mesh_daemon_handle(*model, mesh_id);
    if (link && link->owned_daemon_running()) return true;
  }
  return false;
}

std::optional<WorkflowProjection> current_projection(const WorkflowHandle& handle,
                                                     std::optional<uint64_t> known_sequence) {
  auto projection = handle.shared->projection.lock_ignoring_poison();
  if (known_sequence && *known_sequence == projection->sequence) return std::nullopt;
  return *projection;
}

std::vector<ViewerOpenRequest> take_pending_actions(const WorkflowHandle& handle) {
  WorkflowShared& shared = *handle.shared;
  std::vector<ViewerOpenRequest> taken = std::exchange(*shared.desktop_requests.lock_ignoring_poison(), {});
  if (shared.stop.load()) return {};
  if (shared.projection.lock_ignoring_poison()->lifecycle != kReady) return {};
  return taken;
}

}  // namespace corvanta::app::workflow

namespace corvanta::app::workflow {

std::shared_ptr<const ViewerProjection> request_projection(const WorkflowHandle& handle, uint64_t wanted_sequence) {
  WorkflowShared& shared = *handle.shared;
  uint64_t requested = shared.requested_sequence.load();
  while (requested < wanted_sequence && !shared.requested_sequence.compare_exchange_weak(requested, wanted_sequence)) {
  }
  requested = std::max(requested, wanted_sequence);
  const bool stopping = shared.stop.load();
  bool stale = false;
  std::shared_ptr<const ViewerProjection> current;
  {
    auto viewer = shared.viewer.lock_ignoring_poison();
    if ((*viewer)->sequence < requested || (stopping && !(*viewer)->stopping)) {
      auto next = std::make_shared<ViewerProjection>(**viewer);
      next->sequence = std::max(requested, (*viewer)->sequence);
      next->stopping = stopping;
      *viewer = std::move(next);
      stale = true;
    }
    current = *viewer;
  }
  // The rows catch up with the request at the next publication.
  if (stale) wake_workflow(shared);
  return current;
}

}  // namespace corvanta::app::workflow
