#pragma once
// How the rest of the application reaches the workflow thread: submitting
// commands, beginning exit and reading the published projection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/named_thread.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kUninstallingRefusal = "Corvanta is being uninstalled.";
inline constexpr std::string_view kEnrollmentBusyRefusal = "Another enrollment or recovery action is still running.";

// Set by the workflow thread as its last step.
class ThreadEnd {
 public:
  void set();
  // True once set, waiting at most `patience`.
  bool wait_for(std::chrono::steady_clock::duration patience);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

// The workflow thread as its starter holds it: it ends once the loop has
// finished its exit and the jobs it started are done.
struct WorkflowThread {
  NamedThread thread;
  std::shared_ptr<ThreadEnd> end = std::make_shared<ThreadEnd>();
};

// Sends BeginExit when the last clone of the handle is released, then joins
// the workflow thread, which has finished by then unless a job outlived
// the exit (see the destructor).
class ExitGuard {
 public:
  explicit ExitGuard(Sender<WorkflowCommand> sender, std::optional<WorkflowThread> thread = std::nullopt)
      : sender_(std::move(sender)), thread_(std::move(thread)) {}
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
  ~ExitGuard();

 private:
  Sender<WorkflowCommand> sender_;
  std::optional<WorkflowThread> thread_;
};

enum class BeginExitResult : uint8_t { Begun = 0, Uninstalling = 1, WorkflowGone = 2 };

struct WorkflowHandle {
  Sender<WorkflowCommand> sender;
  std::shared_ptr<ExitGuard> exit_guard;
  std::shared_ptr<WorkflowShared> shared;
};

WorkflowHandle make_workflow_handle(std::shared_ptr<WorkflowShared> shared,
                                    std::optional<WorkflowThread> thread = std::nullopt);

// Never blocks on the workflow thread; false when refused.
bool submit_workflow_command(const WorkflowHandle& handle, WorkflowCommand command);

BeginExitResult begin_exit(const WorkflowHandle& handle);

// An uninstall step runs: exit waits for it.
bool uninstall_running(const WorkflowHandle& handle);

// False, releasing it, once exit has begun or when one is already stored.
bool register_exit_observer(const WorkflowHandle& handle, ExitObserver observer);

// None when the caller already holds the published sequence.
std::optional<WorkflowProjection> current_projection(const WorkflowHandle& handle,
                                                     std::optional<uint64_t> known_sequence);

// The viewer engine's rows; a request newer than them asks for a rebuild.
std::shared_ptr<const ViewerProjection> request_projection(const WorkflowHandle& handle, uint64_t wanted_sequence);

// The queued desktop requests; dropped unless the workflow is ready.
std::vector<ViewerOpenRequest> take_pending_actions(const WorkflowHandle& handle);

}  // namespace corvanta::app::workflow
