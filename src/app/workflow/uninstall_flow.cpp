/*
 * Drives the core uninstall model from workflow requests and runs the jobs it yields on a platform
 * thread. A request becomes a step in next_step, the task runner hands that step's job to a
 * worker, and the worker feeds each result back into the model, which may answer with a follow-up
 * job. The worker reaches the model through with_flow, so a change and the publishing of its
 * status share one hold of the lock.
 */
#include "src/app/workflow/uninstall_flow.hpp"

#include "src/app/workflow/loop_work.hpp"

namespace corvanta::app::workflow {

namespace {

std::optional<update::UninstallAction> action_of(uint8_t code) { return update::uninstall_action_from_code(code); }

// Applies `change` to the flow's model under the uninstall lock and publishes.
template <typename Change>
auto with_flow(WorkflowShared& shared, Change&& change) {
  auto uninstall = shared.uninstall.model();
  // The stored model may be of another kind, such as NoUninstall. Then the change is skipped and a
  // default result returned, but the status is still published.
  auto* flow = dynamic_cast<UninstallFlow*>(uninstall->get());
  using Result = decltype(change(std::declval<update::UninstallModel&>()));
  Result result{};
  if (flow) result = change(flow->model());
  publish_uninstall_state(shared, (*uninstall)->status());
  return result;
}

}  // namespace

bool UninstallFlow::starts_uninstall(uint8_t action) {
  auto parsed = action_of(action);
  return parsed && update::uninstall_action_starts_job(model_, *parsed);
}

std::optional<UninstallJobStep> UninstallFlow::next_step(uint8_t action) {
  auto parsed = action_of(action);
  if (!parsed) return std::nullopt;
  // The action may have changed the model even when no job comes back, so an empty return does not
  // mean that nothing happened.
  std::optional<update::UninstallJob> job = update::apply_uninstall_action(model_, *parsed);
  if (!job) return std::nullopt;
  // A check counts no job: quitting need not wait for a helper lookup.
  bool counted = !std::holds_alternative<update::uninstall_job::Check>(job->kind);
  return UninstallJobStep{action, counted, std::move(job)};
}

void UninstallFlow::record_user_text(std::string text) { update::refuse_uninstall_while_busy(model_, std::move(text)); }

// Uses the model's current token, whereas the worker passes its own job's token, which may be
// older by then.
void UninstallFlow::mark_interrupted() { update::mark_uninstall_interrupted(model_, model_.token); }

UninstallStatus UninstallFlow::status() { return uninstall_status_of(update::uninstall_view(model_)); }

UninstallStatus uninstall_status_of(const update::UninstallState& view) {
  UninstallStatus status;
  if (std::holds_alternative<update::uninstall_state::Idle>(view)) return status;
  // Idle has index 0 and publishes no step, so index 1 becomes variant 0 (kUninstallBeginStep) and
  // index 6 becomes variant 5 (kUninstallRemoveStep).
  UninstallStep step;
  // The steps are the states after Idle, in order.
  step.variant = static_cast<uint8_t>(view.index() - 1);
  if (const auto* failed = std::get_if<update::uninstall_state::Failed>(&view)) step.text = failed->text;
  step.state = view;
  status.current = std::move(step);
  status.ended = std::holds_alternative<update::uninstall_state::Finished>(view);
  return status;
}

void uninstall_worker(update::UninstallPlatform& platform, update::UninstallJob job, bool counted,
                      const std::shared_ptr<WorkflowShared>& shared) {
  while (true) {
    // Once quitting has begun the helper is left alone; the login item still goes.
    if (shared->exit.stopping() && !std::holds_alternative<update::uninstall_job::RemoveLoginItem>(job.kind)) break;
    std::optional<update::UninstallJobResult> result;
    // An exception leaves the result empty, which the block below treats as an interruption.
    // Letting it escape would skip end_job.
    try {
      result = update::run_uninstall_job(platform, job);
    } catch (...) {
    }
    if (!result) {
      with_flow(*shared, [&](update::UninstallModel& model) {
        // A Run job that threw may have got partway, so that is noted first, while the state still
        // shows the step as running. The token test keeps a stale job from flagging a newer one.
        if (std::holds_alternative<update::uninstall_job::Run>(job.kind) && job.token == model.token &&
            update::uninstall_step_runs(model.state)) {
          model.helper_may_have_acted = true;
        }
        update::mark_uninstall_interrupted(model, job.token);
        // with_flow stores what the change returns, so the lambda cannot return void.
        return true;
      });
      break;
    }
    // The lock is not held while a job runs, so a cancel can change the model before this result
    // is applied.
    std::optional<update::UninstallJob> next = with_flow(
        *shared, [&](update::UninstallModel& model) { return update::apply_uninstall_job_result(model, *result); });
    if (!next) break;
    job = std::move(*next);
  }
  // Each way out of the loop leads here, so a counted job is ended whether it finished, failed or
  // was stopped.
  if (counted) end_job(*shared);
}

UninstallRunner uninstall_task_runner(std::shared_ptr<update::UninstallPlatform> platform) {
  return [platform](UninstallJobStep step, std::shared_ptr<WorkflowShared> shared) {
    // False means that no worker took the step: it carried no job, or the platform reported an
    // error when spawning.
    if (!step.job) return false;
    auto error = platform->spawn_uninstall_worker(
        [platform, job = std::move(*step.job), counted = step.needs_job, shared = std::move(shared)]() mutable {
          uninstall_worker(*platform, std::move(job), counted, shared);
        });
    return !error;
  };
}

}  // namespace corvanta::app::workflow
