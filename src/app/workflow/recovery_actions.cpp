#include "src/app/workflow/recovery_actions.hpp"

#include <chrono>

#include "src/app/workflow/status_jobs.hpp"
#include "src/app/workflow/workflow_services.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

namespace {

constexpr uint8_t kAbandonModeByte = 2;
constexpr auto kRecoveryTimeout = std::chrono::seconds(60);
// After asking the command to end, how long it may take to do so.
constexpr auto kTerminateGrace = std::chrono::seconds(10);
constexpr uint32_t kWaitSliceNanos = 100'000'000;

enum class RunResult { NotStarted, Succeeded, Failed };

// Ends every action that took the busy flag, however it ends.
void release_recovery(WorkflowShared& shared, const std::string& instance, const OperationId& operation_id,
                      bool abnormal) {
  const uint64_t generation = shared.recovery_generation.fetch_add(1) + 1;
  republish(shared, [&](WorkflowProjection& projection) {
    if (abnormal) requeue_pending_enrollment(shared, projection, instance, operation_id);
    projection.recovery_running.reset();
    const auto attempt = projection.attempted_recoveries.find(instance);
    if (attempt != projection.attempted_recoveries.end()) {
      attempt->second.finished = true;
      attempt->second.generation = generation;
    }
  });
  shared.enrollment_busy.store(false);
}

RunResult run_command(WorkflowShared& shared, const std::shared_ptr<CliChild>& child) {
  Clock& clock = shared.clock;
  const Clock::Instant deadline = clock.now() + kRecoveryTimeout;
  std::optional<Clock::Instant> grace_end;
  while (true) {
    if (std::optional<CliOutcome> ended = child->cli_wait_timeout(0, kWaitSliceNanos)) {
      const auto* completed = std::get_if<CliCompleted>(&*ended);
      return completed && completed->exit_code == 0 && !grace_end ? RunResult::Succeeded : RunResult::Failed;
    }
    const Clock::Instant now = clock.now();
    if (!grace_end && (shared.stop.load() || now >= deadline)) {
      child->cancel_cli_run();
      grace_end = now + kTerminateGrace;
    } else if (grace_end && now >= *grace_end) {
      return RunResult::Failed;
    }
  }
}

// Steps after the guard is armed; the text to show, if any.
std::optional<std::string> run_recovery(WorkflowShared& shared, const std::string& instance,
                                        const OperationId& operation_id, uint8_t mode) {
  WorkflowServices& services = *shared.services;
  republish(shared, [&](WorkflowProjection& projection) {
    auto pending = shared.pending_enrollments.lock_ignoring_poison();
    const auto* resolved = std::get_if<phase::Resolved>(&projection.enrollment_phase);
    if (resolved && resolved->instance == instance) {
      if (auto entry = pending->find(instance); entry != pending->end()) entry->second.recovery_requested = true;
    } else {
      pending->erase(instance);
    }
  });

  RunResult result = RunResult::NotStarted;
  if (!services.mesh_is_busy(instance)) {
    if (std::expected<EnrollmentRecoveryResult, uint8_t> record = services.enrollment_status(instance)) {
      const std::string_view verb = mode == kAbandonModeByte ? "abandon" : "recover";
      if (std::optional<CliRunPlan> plan = services.recovery_plan(instance, *record, operation_id, verb)) {
        republish(shared, [&](WorkflowProjection& projection) {
          projection.recovery_running = instance;
          projection.abandon_confirmations.erase(instance);
          projection.attempted_recoveries.insert_or_assign(instance, AttemptedRecovery{false, 0, operation_id});
        });
        if (std::shared_ptr<CliChild> child = services.run_recovery_plan(*plan)) result = run_command(shared, child);
      }
    }
  }

  // The recovery state shown is the daemon program's own, read afresh.
  republish(shared, [](WorkflowProjection& projection) { projection.recovery_running.reset(); });
  services.load_mesh_config();
  probe_mesh_status(shared, instance);
  if (result == RunResult::NotStarted) return std::string(kRecoveryNotStarted);

  republish(shared, [&](WorkflowProjection& projection) {
    const auto refreshed = projection.recovery_states.find(instance);
    const auto* record =
        refreshed == projection.recovery_states.end() ? nullptr : std::get_if<EnrollmentRecoveryResult>(&refreshed->second);
    const bool settled = record && (std::holds_alternative<recovery::None>(record->state) ||
                                    std::holds_alternative<recovery::Completed>(record->state));
    if (!settled) requeue_pending_enrollment(shared, projection, instance, operation_id);
  });
  return std::nullopt;
}

}  // namespace

std::optional<std::string> recover_membership(WorkflowShared& shared, std::string_view instance_view,
                                              const OperationId& operation_id, uint8_t mode) {
  const std::string instance(instance_view);
  {
    auto projection = shared.projection.lock_ignoring_poison();
    const auto attempt = projection->attempted_recoveries.find(instance);
    if (attempt != projection->attempted_recoveries.end() && attempt->second.operation_id == operation_id) {
      return std::string(kRecoveryAlreadyAttempted);
    }
  }
  if (shared.enrollment_busy.exchange(true)) return std::string(kEnrollmentStillRunning);
  try {
    std::optional<std::string> text = run_recovery(shared, instance, operation_id, mode);
    release_recovery(shared, instance, operation_id, false);
    return text;
  } catch (...) {
    // Whatever the command did, the enrollment stays pending for the next try.
    release_recovery(shared, instance, operation_id, true);
    return std::nullopt;
  }
}

void requeue_pending_enrollment(WorkflowShared& shared, WorkflowProjection& projection, std::string_view instance,
                                const OperationId& operation_id) {
  const uint64_t sequence = shared.enrollment_sequence.fetch_add(1) + 1;
  shared.pending_enrollments.lock_ignoring_poison()->insert_or_assign(
      std::string(instance), PendingEnrollment{sequence, operation_id, true, true});
  const EnrollmentPhase& phase = projection.enrollment_phase;
  const auto other = [&](const auto* held) { return held && held->instance != instance; };
  if (std::holds_alternative<phase::Enrolling>(phase) || other(std::get_if<phase::OutcomeUnknown>(&phase)) ||
      other(std::get_if<phase::Resolved>(&phase))) {
    return;
  }
  projection.enrollment_phase = phase::OutcomeUnknown{std::string(instance)};
}

}  // namespace corvanta::app::workflow
