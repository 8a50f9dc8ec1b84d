/*
 * Runs one recover or abandon command for a pending enrollment and brings the workflow state in
 * line with what the enrollment record says afterwards. recover_membership refuses a repeated
 * operation, claims the enrollment guard and hands over to run_recovery, which plans and starts
 * the command, waits in run_command and then reads the record again. release_recovery closes each
 * claimed run, normal or thrown, and gives the guard back. The record, not the exit code, decides
 * whether the enrollment is queued again.
 */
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

// run_recovery tells only NotStarted apart from the other two; after a command that ran, the
// refreshed record decides.
enum class RunResult { NotStarted, Succeeded, Failed };

// Ends every action that took the busy flag, however it ends.
void release_recovery(WorkflowShared& shared, const std::string& instance, const OperationId& operation_id,
                      bool abnormal) {
  change_state(shared, [&](WorkflowState& state) {
    const uint64_t generation = ++state.recovery_generation;
    if (abnormal) requeue_pending_enrollment(state, instance, operation_id);
    state.recovery_running.reset();
    const auto attempt = state.attempted_recoveries.find(instance);
    if (attempt != state.attempted_recoveries.end()) {
      attempt->second.finished = true;
      attempt->second.generation = generation;
    }
  });
  // Released last: a new claimant could otherwise set recovery_running and have it reset by the
  // change above.
  shared.enrollment.release();
}

RunResult run_command(WorkflowShared& shared, const std::shared_ptr<CliChild>& child) {
  Clock& clock = shared.clock;
  const Clock::Instant deadline = clock.now() + kRecoveryTimeout;
  std::optional<Clock::Instant> grace_end;
  while (true) {
    // Waiting in slices of 100 ms lets the loop notice a stop or the deadline soon after it
    // happens.
    if (std::optional<CliOutcome> ended = child->cli_wait_timeout(0, kWaitSliceNanos)) {
      const auto* completed = std::get_if<CliCompleted>(&*ended);
      // An exit code of 0 that arrives after the cancel request still counts as Failed, because
      // grace_end is set by then.
      return completed && completed->exit_code == 0 && !grace_end ? RunResult::Succeeded : RunResult::Failed;
    }
    const Clock::Instant now = clock.now();
    // Setting grace_end also keeps the cancel request from being sent twice. A command that
    // ignores it is given up about 70 seconds after the start: 60 until the deadline, then 10 of
    // grace.
    if (!grace_end && (shared.exit.stopping() || now >= deadline)) {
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
  change_state(shared, [&](WorkflowState& state) {
    const auto* resolved = std::get_if<phase::Resolved>(&state.enrollment_phase);
    if (resolved && resolved->instance == instance) {
      if (auto entry = state.pending_enrollments.find(instance); entry != state.pending_enrollments.end()) {
        entry->second.recovery_requested = true;
      }
    } else {
      state.pending_enrollments.erase(instance);
    }
  });

  // Stays NotStarted if the mesh is busy, its record cannot be read, no plan is given or the
  // runner returns no child.
  RunResult result = RunResult::NotStarted;
  if (!services.mesh_is_busy(instance)) {
    if (Expected<EnrollmentRecoveryResult, uint8_t> record = services.enrollment_status(instance)) {
      // Only 2 abandons; any other mode runs recover.
      const std::string_view verb = mode == kAbandonModeByte ? "abandon" : "recover";
      if (std::optional<CliRunPlan> plan = services.recovery_plan(instance, *record, operation_id, verb)) {
        // Recorded before the runner is asked, so an attempt counts even when no child comes back.
        // Its finished flag and generation are filled in by release_recovery.
        change_state(shared, [&](WorkflowState& state) {
          state.recovery_running = instance;
          state.abandon_confirmations.erase(instance);
          state.attempted_recoveries.insert_or_assign(instance, AttemptedRecovery{false, 0, operation_id});
        });
        if (std::shared_ptr<CliChild> child = services.run_recovery_plan(*plan)) result = run_command(shared, child);
      }
    }
  }

  // The recovery state shown is the daemon program's own, read afresh.
  change_state(shared, [](WorkflowState& state) { state.recovery_running.reset(); });
  services.load_mesh_config();
  probe_mesh_status(shared, instance);
  if (result == RunResult::NotStarted) return std::string(kRecoveryNotStarted);

  // Must follow the probe, or the record from before the command would be judged. A missing entry
  // or one without a record counts as not settled, and so does any state but None and Completed.
  change_state(shared, [&](WorkflowState& state) {
    const auto refreshed = state.recovery_states.find(instance);
    const auto* record =
        refreshed == state.recovery_states.end() ? nullptr : std::get_if<EnrollmentRecoveryResult>(&refreshed->second);
    const bool settled = record && (std::holds_alternative<recovery::None>(record->state) ||
                                    std::holds_alternative<recovery::Completed>(record->state));
    if (!settled) requeue_pending_enrollment(state, instance, operation_id);
  });
  return std::nullopt;
}

}  // namespace

std::optional<std::string> recover_membership(WorkflowShared& shared, std::string_view instance_view,
                                              const OperationId& operation_id, uint8_t mode) {
  const std::string instance(instance_view);
  // Matched by operation id, so an earlier attempt for another operation on this instance does not
  // block this one.
  const bool attempted = with_state(shared, [&](const WorkflowState& state) {
    const auto attempt = state.attempted_recoveries.find(instance);
    return attempt != state.attempted_recoveries.end() && attempt->second.operation_id == operation_id;
  });
  if (attempted) return std::string(kRecoveryAlreadyAttempted);
  // Claimed outside the try block: a failed claim must not reach release_recovery, which would
  // free a guard that someone else holds.
  if (!shared.enrollment.try_claim()) return std::string(kEnrollmentStillRunning);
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

void requeue_pending_enrollment(WorkflowState& state, std::string_view instance, const OperationId& operation_id) {
  const uint64_t sequence = ++state.enrollment_sequence;
  state.pending_enrollments.insert_or_assign(std::string(instance), PendingEnrollment{sequence, operation_id, true, true});
  const EnrollmentPhase& phase = state.enrollment_phase;
  const auto other = [&](const auto* held) { return held && held->instance != instance; };
  // The phase is left alone while an enrollment runs or while it speaks of another instance. With
  // Resolved for "work" and a requeue of "home", "home" becomes pending but the phase stays on
  // "work"; Idle, or a phase already about "home", becomes OutcomeUnknown.
  if (std::holds_alternative<phase::Enrolling>(phase) || other(std::get_if<phase::OutcomeUnknown>(&phase)) ||
      other(std::get_if<phase::Resolved>(&phase))) {
    return;
  }
  state.enrollment_phase = phase::OutcomeUnknown{std::string(instance)};
}

}  // namespace corvanta::app::workflow
