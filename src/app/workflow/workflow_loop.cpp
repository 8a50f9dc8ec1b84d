#include "src/app/workflow/workflow_loop.hpp"

#include <algorithm>

#include "core/base/log.hpp"
#include "src/app/workflow/projection_publish.hpp"

namespace corvanta::app::workflow {

WorkflowLoop::WorkflowLoop(std::shared_ptr<WorkflowShared> shared, Source<WorkflowCommand>& commands, LoopWork& work,
                           Sender<EnrollmentJob> enrollments, std::shared_ptr<MeshActionServices> mesh_services)
    : shared_(std::move(shared)),
      commands_(commands),
      work_(work),
      enrollments_(std::move(enrollments)),
      mesh_services_(std::move(mesh_services)),
      last_refresh_(shared_->clock.now()),
      last_tick_(last_refresh_) {}

Clock::Duration WorkflowLoop::refresh_interval() {
  const bool visible = with_state(*shared_, [](const WorkflowState& state) { return state.window_visible; });
  const bool active = work_.invite_slot_open() || visible || viewer_active_;
  return active ? Clock::Duration(kActiveRefreshInterval) : Clock::Duration(kIdleRefreshInterval);
}

bool WorkflowLoop::run_pass() {
  Clock& clock = shared_->clock;
  const Clock::Instant start = clock.now();
  const Clock::Duration interval = refresh_interval();
  bool tick_active = false;
  Clock::Instant deadline = start + Clock::Duration(kExitPollInterval);
  if (!exiting_) {
    deadline = refresh_now_ ? start : std::max(start, last_refresh_ + interval);
    if (work_.invite_tick_wanted()) {
      tick_active = true;
      deadline = std::min(deadline, std::max(start, last_tick_ + Clock::Duration(kInviteTickInterval)));
    }
  }

  if (auto command = commands_.receive_until(deadline)) {
    try {
      handle(std::move(*command));
    } catch (const std::exception& error) {
      // One command that failed must not end the workflow with it.
      logging::warn(std::string("workflow command failed: ") + error.what());
      show_job_failure(*shared_);
    }
  }

  if (exiting_ && shared_->counts.jobs() == 0) {
    finish();
    return false;
  }
  // The meshes the start-up loaded are swept as soon as they are known: a
  // daemon that already runs shows its peers without waiting out a whole
  // interval behind "Starting".
  if (!swept_after_startup_ && with_state(*shared_, [](const WorkflowState& state) { return state.startup_done; })) {
    swept_after_startup_ = true;
    refresh_now_ = true;
  }
  const bool stopped = shared_->exit.stopping();
  if (!stopped && (refresh_now_ || clock.now() >= last_refresh_ + interval)) {
    work_.refresh_sweep();
    last_refresh_ = clock.now();
    refresh_now_ = false;
  }
  if (tick_active && !stopped && clock.now() >= last_tick_ + Clock::Duration(kInviteTickInterval)) {
    last_tick_ = clock.now();
    work_.invite_tick();
  }
  if (shared_->wake.take()) work_.build_and_publish();
  return true;
}

void WorkflowLoop::handle(WorkflowCommand command) {
  if (std::holds_alternative<command::BeginExit>(command)) {
    if (!exiting_) begin_exit_sequence();
    return;
  }
  if (const auto* viewer = std::get_if<command::SetViewerActive>(&command)) {
    if (!std::exchange(viewer_active_, viewer->active) && viewer->active) refresh_now_ = true;
    return;
  }
  if (std::holds_alternative<command::Wake>(command) || shared_->exit.stopping()) return;

  if (auto* enrollment = std::get_if<command::Enrollment>(&command)) {
    // The submission set the busy flag; a job the worker can no longer take
    // must clear it, or every later enrollment and recovery is refused.
    if (!enrollments_ || !enrollments_->send(std::move(enrollment->job))) shared_->enrollment.release();
    return;
  }
  if (auto* action = std::get_if<MeshAction>(&command)) {
    // Edits only change the model's draft, so they run here, in order.
    if (runs_on_mesh_worker(action->action)) {
      dispatch_mesh_action(std::move(*action));
    } else {
      run_mesh_action(*shared_, *mesh_services_, std::move(*action));
    }
    return;
  }
  if (auto* draft = std::get_if<command::SetDraft>(&command)) {
    change_state(*shared_, [&](WorkflowState& state) {
      if (draft->value) {
        state.drafts.insert_or_assign(std::move(draft->key), std::move(*draft->value));
      } else if (const auto found = state.drafts.find(draft->key); found != state.drafts.end()) {
        state.drafts.erase(found);
      }
    });
    return;
  }
  if (std::holds_alternative<command::WindowShown>(command)) {
    change_state(*shared_, [](WorkflowState& state) { state.window_visible = true; });
    refresh_now_ = true;
    return;
  }
  if (std::holds_alternative<command::WindowHidden>(command)) {
    // The invite closes but the model's request stays: it reopens when shown.
    work_.stop_invite();
    change_state(*shared_, [](WorkflowState& state) { state.window_visible = false; });
    return;
  }
  if (std::holds_alternative<command::RefreshRecovery>(command)) refresh_now_ = true;
  work_.carry_out(std::move(command));
}

void WorkflowLoop::begin_exit_sequence() {
  work_.stop_invite();
  shared_->exit.raise_stop();
  change_state(*shared_, [](WorkflowState& state) { state.lifecycle = Lifecycle::Exiting; });
  shared_->counts.job_started();
  work_.start_shutdown_job();
  exiting_ = true;
}

void WorkflowLoop::finish() {
  change_state(*shared_, [](WorkflowState& state) {
    // The enrollment's run was cut short: nobody knows how it ended.
    if (auto* enrolling = std::get_if<phase::Enrolling>(&state.enrollment_phase)) {
      state.enrollment_phase = phase::OutcomeUnknown{std::move(enrolling->instance)};
    }
    state.recovery_running.reset();
    state.lifecycle = Lifecycle::Ended;
  });
  // No later pass publishes: the window must see the end.
  work_.build_and_publish();
  // Closing the worker's channel ends it once it sees it; the executor
  // takes no more jobs and its workers end with their queues.
  if (enrollments_) enrollments_->close();
  enrollments_.reset();
  shared_->jobs.close();
}

void WorkflowLoop::dispatch_mesh_action(MeshAction action) {
  // Counted apart from other jobs: an uninstall waits for mesh actions.
  struct ActionCount {
    explicit ActionCount(WorkflowShared& shared) : shared(shared) { shared.counts.mesh_action_started(); }
    ~ActionCount() { shared.counts.mesh_action_ended(); }
    WorkflowShared& shared;
  };
  auto counted = std::make_shared<ActionCount>(*shared_);
  std::string lane = "mesh " + action.mesh_id;
  start_job(shared_, "corvanta-mesh", JobPlace{std::move(lane)},
            [services = mesh_services_, action = std::move(action), counted](WorkflowShared& shared) mutable {
              run_mesh_action(shared, *services, std::move(action));
            });
}

}  // namespace corvanta::app::workflow
