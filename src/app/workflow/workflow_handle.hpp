#pragma once
// How the rest of the application reaches the workflow thread: submitting
// commands, beginning exit and reading the published projection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kUninstallingRefusal = "Corvanta is being uninstalled.";
inline constexpr std::string_view kEnrollmentBusyRefusal = "Another enrollment or recovery action is still running.";

// Sends BeginExit when the last clone of the handle is released.
class ExitGuard {
 public:
  explicit ExitGuard(Sender<WorkflowCommand> sender) : sender_(std::move(sender)) {}
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
  ~ExitGuard() { sender_.send(command::BeginExit{}); }

 private:
  Sender<WorkflowCommand> sender_;
};

enum class BeginExitResult : uint8_t { Begun = 0, Uninstalling = 1, WorkflowGone = 2 };

struct WorkflowHandle {
  Sender<WorkflowCommand> sender;
  std::shared_ptr<ExitGuard> exit_guard;
  std::shared_ptr<WorkflowShared> shared;
};

WorkflowHandle make_workflow_handle(std::shared_ptr<WorkflowShared> shared);

// Never blocks on the workflow thread; false when refused.
bool submit_workflow_command(const WorkflowHandle& handle, WorkflowCommand command);

BeginExitResult begin_exit(const WorkflowHandle& handle);

// False, releasing it, once exit has begun or when one is already stored.
bool register_exit_observer(const WorkflowHandle& handle, ExitObserver observer);

// Whether a daemon this application started still runs for any mesh; the
// window hides instead of quitting then.
bool any_owned_daemon_running(const WorkflowHandle& handle);

// None when the caller already holds the published sequence.
std::optional<WorkflowProjection> current_projection(const WorkflowHandle& handle,
                                                     std::optional<uint64_t> known_sequence);

// The viewer engine's rows; a request newer than them asks for a rebuild.
std::shared_ptr<const ViewerProjection> request_projection(const WorkflowHandle& handle, uint64_t wanted_sequence);

// The queued desktop requests; dropped unless the workflow is ready.
std::vector<ViewerOpenRequest> take_pending_actions(const WorkflowHandle& handle);

}  // namespace corvanta::app::workflow
