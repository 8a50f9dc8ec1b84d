#pragma once
// The one state the workflow thread, its jobs and the handle's callers share.
// Each group has its own lock; counters and flags are atomics.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/base/clock.hpp"
#include "core/base/sync.hpp"
#include "src/app/workflow/command_channel.hpp"
#include "src/app/workflow/invite_slot.hpp"
#include "src/app/workflow/uninstall_model.hpp"
#include "src/app/workflow/viewer_open_request.hpp"
#include "src/app/workflow/viewer_projection.hpp"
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

class WorkflowServices;

// An enrollment under way for an instance.
struct PendingEnrollment {
  uint64_t sequence = 0;
  OperationId operation_id{};
  bool replacing = false;
  bool recovery_requested = false;
  friend bool operator==(const PendingEnrollment&, const PendingEnrollment&) = default;
};

struct WorkflowShared;
// Hands an uninstall step to the platform's task runner; false when refused.
using UninstallRunner = std::function<bool(UninstallJobStep, std::shared_ptr<WorkflowShared>)>;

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
  // What the loop and the jobs run against; set before the thread starts.
  std::shared_ptr<WorkflowServices> services;
  Mutex<std::map<std::string, HostingEntry, std::less<>>> hosting;
  Mutex<std::map<std::string, RefreshResult, std::less<>>> refresh_results;
  Mutex<std::map<std::string, PendingEnrollment, std::less<>>> pending_enrollments;
  // The add-device wizard's invite, while one is open.
  Mutex<std::optional<InviteSlot>> invite;
  Mutex<std::shared_ptr<const ViewerProjection>> viewer{std::make_shared<const ViewerProjection>()};
  Mutex<std::unique_ptr<UninstallModel>> uninstall{std::make_unique<NoUninstall>()};
  UninstallRunner uninstall_runner;
  // Builds the consent request for a mesh's status; none while nothing offers one.
  std::function<std::optional<json::Value>(const json::Value& status, uint8_t action)> consent_request;
  // Sends a consent request; the reply as the daemon gave it.
  std::function<json::Value(std::string_view mesh_id, const json::Value& request)> send_consent;
  // Closes the quit gate so that no new long operation of the model starts.
  std::function<void()> enter_quit_gate;
  bool start_option = true;

  std::atomic<uint64_t> running_jobs{0};
  std::atomic<uint64_t> running_mesh_actions{0};
  std::atomic<bool> viewer_active{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> enrollment_busy{false};
  std::atomic<bool> workflow_gone{false};
  std::atomic<bool> exit_job_started{false};
  std::atomic<bool> startup_done{false};
  std::atomic<bool> refresh_worker_running{false};
  std::atomic<bool> refresh_requested{false};
  std::atomic<bool> uninstall_ended{false};
  std::atomic<uint64_t> enrollment_sequence{0};
  std::atomic<uint64_t> recovery_generation{0};
  std::atomic<uint64_t> refresh_generation{0};
  std::atomic<uint64_t> requested_sequence{0};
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

// The end of every job: the count goes down and the workflow wakes.
void end_job(WorkflowShared& shared);

}  // namespace corvanta::app::workflow
