#include "src/app/workflow/workflow_handle.hpp"

#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {
namespace {

// How long the handle's last holder waits for the workflow thread to end.
// It has ended by then unless a job still holds the exit, which only
// happens once the quit backstop ends the application: the process's end
// stops that thread.
constexpr auto kThreadEndPatience = std::chrono::seconds(2);

bool open_desktop(const WorkflowHandle& handle, const command::OpenDesktop& open) {
  WorkflowShared& shared = *handle.shared;
  std::optional<ViewerOpenRequest> request = shared.projection.read([&](const WorkflowProjection& projection) {
    return projection.lifecycle == Lifecycle::Ready
               ? build_viewer_open_request(projection.meshes, open.mesh_id, open.peer_id, shared.home)
               : std::nullopt;
  });
  if (!request) return false;
  return shared.desktop_requests.add(std::move(*request), shared.exit);
}

// Repeated requests for a mesh whose detach still runs start nothing.
bool detach_mesh_on_job(const WorkflowHandle& handle, const command::DetachMesh& detach) {
  std::shared_ptr<WorkflowShared> shared = handle.shared;
  if (!shared->state.lock_ignoring_poison()->detaching.insert(detach.mesh_id).second) return true;
  const auto done = [mesh_id = detach.mesh_id](WorkflowShared& workflow) {
    workflow.state.lock_ignoring_poison()->detaching.erase(mesh_id);
    wake_workflow(workflow);
  };
  // Beside the mesh's actions, not after them: releasing the handle is what
  // cancels a start that still runs.
  start_job(
      shared, "corvanta-detach", JobPlace{std::nullopt, false},
      [mesh_id = detach.mesh_id, done](WorkflowShared& workflow) {
        if (workflow.detach_mesh) workflow.detach_mesh(mesh_id);
        done(workflow);
      },
      [done](WorkflowShared& workflow, std::string_view) {
        done(workflow);
        show_job_failure(workflow);
      });
  return true;
}

}  // namespace

ExitGuard::~ExitGuard() {
  sender_.send(command::BeginExit{});
  if (!thread_) return;
  if (thread_->end->wait_for(kThreadEndPatience)) {
    thread_->thread.join();
  } else {
    // A job still holds the exit and the application is ending without
    // it: the process's end stops the thread.
    thread_->thread.detach();
  }
}

void ThreadEnd::set() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool ThreadEnd::wait_for(std::chrono::steady_clock::duration patience) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return ended_; });
}

WorkflowHandle make_workflow_handle(std::shared_ptr<WorkflowShared> shared, std::optional<WorkflowThread> thread) {
  return WorkflowHandle{shared->sender, std::make_shared<ExitGuard>(shared->sender, std::move(thread)),
                        std::move(shared)};
}

bool submit_workflow_command(const WorkflowHandle& handle, WorkflowCommand command) {
  WorkflowShared& shared = *handle.shared;
  const bool uninstalling = with_state(shared, [](const WorkflowState& state) { return state.uninstalling; });
  if (is_uninstall_guarded(command) && uninstalling) {
    show_refusal(shared, std::string(kUninstallingRefusal));
    return false;
  }
  if (std::holds_alternative<command::Enrollment>(command) && !shared.enrollment.try_claim()) {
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
  enum class Seen : uint8_t { Uninstalling, Exiting, Began };
  Seen seen = Seen::Began;
  {
    // An uninstall and an exit exclude each other.
    auto state = shared.state.lock_ignoring_poison();
    if (state->uninstalling) {
      seen = Seen::Uninstalling;
    } else if (state->lifecycle >= Lifecycle::Exiting) {
      seen = Seen::Exiting;
    } else {
      state->lifecycle = Lifecycle::Exiting;
      ++state->revision;
    }
  }
  if (seen == Seen::Uninstalling) return BeginExitResult::Uninstalling;
  shared.exit.begin(shared.clock.now() + kExitDeadline);
  // After the stop: a request added meanwhile was refused or is dropped here.
  shared.desktop_requests.drop_all();
  if (shared.enter_quit_gate) shared.enter_quit_gate();
  if (shared.exit.claim_exit_job()) {
    start_job(handle.shared, "corvanta-exit", JobPlace{std::string("exit"), false}, [](WorkflowShared& workflow) {
      if (workflow.services) workflow.services->begin_quit();
    });
  }
  if (seen == Seen::Exiting) {
    return shared.exit.workflow_gone() ? BeginExitResult::WorkflowGone : BeginExitResult::Begun;
  }
  if (!handle.sender.send(command::BeginExit{})) {
    shared.exit.mark_workflow_gone();
    return BeginExitResult::WorkflowGone;
  }
  return BeginExitResult::Begun;
}

bool uninstall_running(const WorkflowHandle& handle) {
  return with_state(*handle.shared, [](const WorkflowState& state) { return state.uninstalling; });
}

bool register_exit_observer(const WorkflowHandle& handle, ExitObserver observer) {
  return handle.shared->exit.register_observer(std::move(observer));
}

std::optional<WorkflowProjection> current_projection(const WorkflowHandle& handle,
                                                     std::optional<uint64_t> known_sequence) {
  return handle.shared->projection.copy_if_changed(known_sequence);
}

std::vector<ViewerOpenRequest> take_pending_actions(const WorkflowHandle& handle) {
  WorkflowShared& shared = *handle.shared;
  if (!shared.desktop_requests.waiting()) return {};
  std::vector<ViewerOpenRequest> taken = shared.desktop_requests.take();
  if (shared.exit.stopping()) return {};
  if (shared.projection.read([](const WorkflowProjection& p) { return p.lifecycle; }) != Lifecycle::Ready) return {};
  return taken;
}

std::shared_ptr<const ViewerProjection> request_projection(const WorkflowHandle& handle, uint64_t wanted_sequence) {
  WorkflowShared& shared = *handle.shared;
  const uint64_t requested = shared.viewer.request(wanted_sequence);
  const bool stopping = shared.exit.stopping();
  bool stale = false;
  std::shared_ptr<const ViewerProjection> current = shared.viewer.current_for(requested, stopping, stale);
  // The rows catch up with the request at the next publication.
  if (stale) wake_workflow(shared);
  return current;
}

}  // namespace corvanta::app::workflow
