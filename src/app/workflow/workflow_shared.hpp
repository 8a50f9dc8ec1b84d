#pragma once
// The one state the workflow thread, its jobs and the handle's callers share.
// Each group has its own lock; counters and flags are atomics.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/base/clock.hpp"
#include "core/base/sync.hpp"
#include "src/app/workflow/command_channel.hpp"
#include "src/app/workflow/viewer_open_request.hpp"
#include "src/app/workflow/workflow_command.hpp"
#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::workflow {

using UiNotifier = std::function<void(const WorkflowProjection&)>;

// The lifecycle byte: an uninstall and an exit exclude each other.
enum class Lifecycle : uint8_t { Normal = 0, Uninstalling = 1, Exiting = 2 };

inline constexpr auto kExitDeadline = std::chrono::seconds(6);

// Set by the viewer engine once its viewer is retired; exit waits for it.
using ExitObserver = std::shared_ptr<std::atomic<bool>>;

struct ExitRecord {
  ExitObserver observer;
  std::optional<Clock::Instant> deadline;
};

// Builds are numbered so a slow build never replaces a newer one.
struct BuildRecord {
  uint64_t counter = 0;
  uint64_t last_published = 0;
};

struct WorkflowShared {
  WorkflowShared(Sender<WorkflowCommand> sender, Clock& clock, std::filesystem::path home, bool guarded_recovery);

  Sender<WorkflowCommand> sender;
  Clock& clock;
  const std::filesystem::path home;

  std::atomic<uint8_t> wake_flag{1};  // set so the first pass builds a projection
  Mutex<WorkflowProjection> projection;
  Mutex<UiNotifier> notifier;
  Mutex<ExitRecord> exit;
  Mutex<BuildRecord> builds;
  // Meshes whose daemon handle is being released.
  Mutex<std::set<std::string, std::less<>>> detaching;
  // The application model, when the workflow runs over one.
  std::optional<AppModel> model;
  // Releases a mesh's daemon handle; runs on a job thread.
  std::function<void(std::string_view mesh_id)> detach_mesh;
  Mutex<std::optional<std::string>> last_model_notice;
  Mutex<std::vector<ViewerOpenRequest>> desktop_requests;

  std::atomic<uint64_t> running_jobs{0};
  std::atomic<uint64_t> running_mesh_actions{0};
  std::atomic<bool> viewer_active{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> enrollment_busy{false};
  std::atomic<bool> workflow_gone{false};
  std::atomic<bool> exit_job_started{false};
  std::atomic<bool> startup_done{false};
  std::atomic<uint8_t> lifecycle{static_cast<uint8_t>(Lifecycle::Normal)};
};

// Sets the wake flag and sends Wake; a refused send is dropped.
void wake_workflow(WorkflowShared& shared);

// The commit rule: copy, change, compare; on a difference move `sequence`
// and tell the window. The notifier runs with the projection lock held.
template <typename Change>
void republish(WorkflowShared& shared, Change&& change) {
  auto projection = shared.projection.lock_ignoring_poison();
  const WorkflowProjection before = *projection;
  change(*projection);
  if (*projection == before) return;
  ++projection->sequence;
  auto notifier = shared.notifier.lock_ignoring_poison();
  if (*notifier) (*notifier)(*projection);
}

// Shows a refusal; the counter makes the same text show again.
void show_refusal(WorkflowShared& shared, std::string text);

}  // namespace corvanta::app::workflow
