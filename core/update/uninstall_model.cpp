/*
 * Turns dialog actions and job results into state changes, and runs the jobs against the platform.
 * An action or an applied result may return one job; run_uninstall_job carries it out without
 * touching the model, and apply_uninstall_job_result feeds the result back, which may give the
 * next job. The full path is Check, Run, RemoveLoginItem; Run is left out when the check finds no
 * helper, or an outdated one the user chooses to skip. Results whose token is no longer current
 * are dropped.
 */
#include "core/update/uninstall_model.hpp"

#include <algorithm>

namespace corvanta::update {

namespace {

template <class State>
bool in(const UninstallModel& model) {
  return std::holds_alternative<State>(model.state);
}

// Raising the token here makes the results of all earlier jobs stale. The first job of a new model
// gets token 1.
UninstallJob next_job(UninstallModel& model, decltype(UninstallJob::kind) kind) {
  return UninstallJob{std::move(kind), ++model.token};
}

// Forgets the helper and the skip choice of the last session but keeps helper_may_have_acted, the
// notes and the removal flags, so a retry after a failed run can still report what happened
// before.
UninstallJob start_check(UninstallModel& model) {
  model.helper.reset();
  model.integrations_skipped = false;
  model.state = uninstall_state::Checking{};
  return next_job(model, uninstall_job::Check{});
}

uninstall_job::Run run_with_helper(const helper_lookup::Found& helper, UninstallMode mode) {
  return uninstall_job::Run{helper.path, helper.version, mode};
}

uninstall_state::Blocked blocked_state(std::vector<Blocker> blockers) {
  // Must be computed before the move empties the vector. all_of is true for an empty list, but
  // agent_helper_outcome reports Blocked only with at least one blocker.
  bool all = std::ranges::all_of(blockers, [](const Blocker& blocker) { return blocker.overridable; });
  return uninstall_state::Blocked{std::move(blockers), all};
}

}  // namespace

std::optional<UninstallAction> uninstall_action_from_code(uint8_t code) {
  // Relies on Cancel having the highest value: code 4 becomes Cancel, code 5 gives nothing.
  if (code > static_cast<uint8_t>(UninstallAction::Cancel)) return std::nullopt;
  return static_cast<UninstallAction>(code);
}

bool uninstall_step_runs(const UninstallState& state) {
  return std::holds_alternative<uninstall_state::Checking>(state) ||
         std::holds_alternative<uninstall_state::Removing>(state);
}

std::optional<UninstallJob> apply_uninstall_action(UninstallModel& model, UninstallAction action) {
  using namespace uninstall_state;
  switch (action) {
    case UninstallAction::Open:
      if (in<Idle>(model) || in<Finished>(model)) return start_check(model);
      return std::nullopt;
    case UninstallAction::Uninstall:
      if (const auto* confirm = std::get_if<Confirm>(&model.state)) {
        // confirm points into model.state, so it must be read before Removing is assigned; after
        // that the pointer is invalid.
        if (confirm->helper_present) {
          if (!model.helper) return std::nullopt;
          model.state = Removing{};
          return next_job(model, run_with_helper(*model.helper, UninstallMode::Remove));
        }
        model.state = Removing{};
        return next_job(model, uninstall_job::RemoveLoginItem{});
      }
      return std::nullopt;
    case UninstallAction::UninstallAnyway:
      if (in<Outdated>(model)) {
        model.integrations_skipped = true;
        model.state = Removing{};
        return next_job(model, uninstall_job::RemoveLoginItem{});
      }
      // Force needs every blocker to be overridable. With a single one that is not, the state
      // stays Blocked and no job starts.
      if (const auto* blocked = std::get_if<Blocked>(&model.state); blocked && blocked->all_overridable && model.helper) {
        model.state = Removing{};
        return next_job(model, run_with_helper(*model.helper, UninstallMode::Force));
      }
      return std::nullopt;
    case UninstallAction::TryAgain:
      if (in<Outdated>(model) || in<Blocked>(model) || in<Failed>(model)) return start_check(model);
      return std::nullopt;
    case UninstallAction::Cancel:
      // During Removing the action is ignored and the token kept, so the running job's result
      // still applies. In the other states the raised token makes the late result of a running
      // check stale.
      if (!in<Idle>(model) && !in<Removing>(model)) {
        ++model.token;
        model.state = Idle{};
      }
      return std::nullopt;
  }
  return std::nullopt;
}

bool uninstall_action_starts_job(const UninstallModel& model, UninstallAction action) {
  // Trying the action on a copy keeps this answer in step with the real transition, while the
  // caller's state and token stay as they are.
  UninstallModel copy = model;
  return apply_uninstall_action(copy, action).has_value();
}

// Puts the text on the failure screen, from which TryAgain starts a check. A running step is left
// alone, because its result would otherwise be lost with the raised token.
void refuse_uninstall_while_busy(UninstallModel& model, std::string text) {
  if (uninstall_step_runs(model.state)) return;
  ++model.token;
  model.state = uninstall_state::Failed{std::move(text), model.helper_may_have_acted};
}

void apply_uninstall_check(UninstallModel& model, uint64_t token, const uninstall_result::Checked& result) {
  if (token != model.token || !in<uninstall_state::Checking>(model)) return;
  if (const auto* outdated = std::get_if<helper_lookup::Outdated>(&result.lookup)) {
    model.state = uninstall_state::Outdated{outdated->version};
    return;
  }
  if (std::holds_alternative<helper_lookup::NotFound>(result.lookup)) {
    model.state = uninstall_state::Confirm{false};
    return;
  }
  const auto& found = std::get<helper_lookup::Found>(result.lookup);
  // A found helper always comes with its check's outcome; without one the
  // check could not tell anything.
  if (!result.outcome) {
    model.state = uninstall_state::Failed{std::string(kUninstallInterrupted), model.helper_may_have_acted};
    return;
  }
  // In a check, Completed only says that nothing blocks the removal. Nothing has been removed yet,
  // so no removal flag is set and the user is asked to confirm.
  if (std::holds_alternative<uninstall_outcome::Completed>(*result.outcome)) {
    model.helper = found;
    model.state = uninstall_state::Confirm{true};
  } else if (const auto* blocked = std::get_if<uninstall_outcome::Blocked>(&*result.outcome)) {
    model.helper = found;
    model.state = blocked_state(blocked->blockers);
  } else {
    const auto& failed = std::get<uninstall_outcome::Failed>(*result.outcome);
    model.state = uninstall_state::Failed{agent_helper_failure_text(failed.failure), model.helper_may_have_acted};
  }
}

std::optional<UninstallJob> apply_uninstall_result(UninstallModel& model, uint64_t token,
                                                   const uninstall_result::Ran& result) {
  if (token != model.token || !in<uninstall_state::Removing>(model)) return std::nullopt;
  if (const auto* completed = std::get_if<uninstall_outcome::Completed>(&result.outcome)) {
    // Recorded before the login item is handled, so an interruption during that last job still
    // reports that the helper may have acted. The state stays Removing, which
    // apply_login_item_removal requires.
    model.helper_may_have_acted = true;
    model.integrations_removed = true;
    model.integrations_removed_before = true;
    model.notes = completed->report.notes;
    return next_job(model, uninstall_job::RemoveLoginItem{});
  }
  if (const auto* blocked = std::get_if<uninstall_outcome::Blocked>(&result.outcome)) {
    // The run can meet blockers that the check did not report. model.helper is still set, so
    // UninstallAnyway can force them if all are overridable.
    model.state = blocked_state(blocked->blockers);
    return std::nullopt;
  }
  const auto& failed = std::get<uninstall_outcome::Failed>(result.outcome);
  // Only NotStarted proves that the helper did nothing. The flag is never cleared here, so an
  // earlier timeout still counts after a later run that did not start.
  if (!std::holds_alternative<helper_failure::NotStarted>(failed.failure)) model.helper_may_have_acted = true;
  model.state = uninstall_state::Failed{agent_helper_failure_text(failed.failure), model.helper_may_have_acted};
  return std::nullopt;
}

void apply_login_item_removal(UninstallModel& model, uint64_t token, const uninstall_result::LoginItemRemoved& result) {
  if (token != model.token || !in<uninstall_state::Removing>(model)) return;
  uninstall_state::Finished finished;
  finished.notes = model.notes;
  if (result.error) finished.login_error = std::string(kLoginItemErrorPrefix) + *result.error;
  finished.integrations_skipped = model.integrations_skipped;
  finished.integrations_removed = model.integrations_removed;
  // Example: a run times out, then a retry finds no helper. helper_may_have_acted is true and
  // integrations_removed false, so removed_some_before_failure becomes true.
  finished.removed_some_before_failure = model.helper_may_have_acted && !model.integrations_removed;
  finished.removed_earlier = model.integrations_removed_before && !model.integrations_removed;
  model.state = std::move(finished);
  // Cleared only after being copied into finished, so the next session starts fresh.
  // integrations_removed_before and the notes stay for later sessions.
  model.helper_may_have_acted = false;
  model.integrations_removed = false;
}

std::optional<UninstallJob> apply_uninstall_job_result(UninstallModel& model, const UninstallJobResult& result) {
  if (const auto* checked = std::get_if<uninstall_result::Checked>(&result.kind)) {
    apply_uninstall_check(model, result.token, *checked);
  } else if (const auto* ran = std::get_if<uninstall_result::Ran>(&result.kind)) {
    return apply_uninstall_result(model, result.token, *ran);
  } else {
    apply_login_item_removal(model, result.token, std::get<uninstall_result::LoginItemRemoved>(result.kind));
  }
  return std::nullopt;
}

// Gives a running step a way out when no result will be applied: without it the state would stay
// Checking or Removing, and Removing ignores every action.
void mark_uninstall_interrupted(UninstallModel& model, uint64_t token) {
  if (token != model.token || !uninstall_step_runs(model.state)) return;
  model.state = uninstall_state::Failed{std::string(kUninstallInterrupted), model.helper_may_have_acted};
}

UninstallJobResult run_uninstall_job(UninstallPlatform& platform, const UninstallJob& job) {
  if (std::holds_alternative<uninstall_job::Check>(job.kind)) {
    uninstall_result::Checked checked{platform.find_agent_helper(), std::nullopt};
    // The outcome is filled in only for a found helper, which is the pairing apply_uninstall_check
    // expects.
    if (const auto* found = std::get_if<helper_lookup::Found>(&checked.lookup)) {
      checked.outcome = agent_helper_outcome(platform.run_agent_helper_uninstall(found->path, UninstallMode::Check));
    }
    return UninstallJobResult{std::move(checked), job.token};
  }
  if (const auto* run = std::get_if<uninstall_job::Run>(&job.kind)) {
    return UninstallJobResult{
        uninstall_result::Ran{agent_helper_outcome(platform.run_agent_helper_uninstall(run->helper_path, run->mode))},
        job.token};
  }
  return UninstallJobResult{uninstall_result::LoginItemRemoved{platform.remove_login_item()}, job.token};
}

UninstallState uninstall_view(const UninstallModel& model) { return model.state; }

}  // namespace corvanta::update
