// The check, download and install workers, and how their results reach the
// view: only while the generation they started with is still current.

#include <cstdio>
#include <exception>

#include "src/update/update_controller.hpp"

namespace corvanta::update {

namespace {

// Rethrowing is the way to reach the type behind an `exception_ptr`; the pointer must not be null.
std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// Whatever a platform operation throws becomes its failure: a worker never
// ends the application.
template <typename Operation>
Expected<void, std::string> run_operation(Operation operation) {
  // An error the operation returns passes through unchanged; only a thrown one gets the "internal
  // error" prefix.
  try {
    return operation();
  } catch (...) {
    return std::unexpected("internal error: " + exception_text(std::current_exception()));
  }
}

}  // namespace

void UpdateController::run_check_worker(std::unique_ptr<CheckJob> job, uint64_t generation, uint64_t time,
                                        bool automatic) {
  CheckOutcome outcome;
  // Kept for later so that the job is destroyed on both paths before any shared state changes.
  std::exception_ptr failure;
  try {
    outcome = job->run();
  } catch (...) {
    failure = std::current_exception();
  }
  job.reset();
  if (!failure) {
    finish_update_check(generation, outcome, time);
    return;
  }
  std::fprintf(stderr, "Update check failed internally: %s\n", exception_text(failure).c_str());
  auto state = lock();
  // A newer generation owns the state by now, so even `job_kind` must be left alone.
  if (state->generation != generation) return;
  state->job_kind = UpdateJobKind::None;
  // A failed automatic check is only logged, and no check time is recorded for it.
  if (!automatic) state->view = update_view::Failed{std::string(kUpdaterFailed)};
}

void UpdateController::finish_update_check(uint64_t generation, const CheckOutcome& outcome, uint64_t time) {
  if (auto line = check_outcome_log_line(outcome)) std::fprintf(stderr, "%s\n", line->c_str());
  // The platform is asked before the lock is taken, so these calls do not hold up other users of
  // the state.
  std::string installed = platform_->installed_version_text();
  bool installable = outcome.kind == CheckOutcome::Kind::Available && platform_->installation_supported();

  bool user = false;
  UpdateViewState shown;
  {
    auto state = lock();
    if (state->generation != generation) return;
    // Who asked is read from the state at the end, and the same step marks the job as finished.
    user = std::exchange(state->job_kind, UpdateJobKind::None) == UpdateJobKind::User;
    auto candidate = check_candidate_view(outcome, installed, installable);
    bool recorded = outcome.kind != CheckOutcome::Kind::Stale;
    // A user's check always replaces the view, with Idle when there is nothing to show. An
    // automatic one may only put Available over Idle.
    if (user) {
      state->view = candidate.value_or(update_view::Idle{});
    } else if (candidate && view_is<update_view::Available>(*candidate)) {
      // A release the view cannot show now is looked for again at the next tick.
      if (view_is<update_view::Idle>(state->view))
        state->view = *candidate;
      else
        recorded = false;
    }
    if (!recorded) return;
    shown = state->view;
  }

  // The schedule is read and written outside the lock, and `launched_before` is carried over so
  // that saving the time does not change it.
  auto schedule = platform_->read_schedule();
  if (record_last_check(time, schedule.launched_before) || !user) return;
  auto state = lock();
  // The view may have moved on during the write; the failure is shown only if it is still the one
  // set above.
  if (state->generation == generation && state->view == shown)
    state->view = update_view::Failed{std::string(kUpdaterFailed)};
}

void UpdateController::run_download_worker(const std::string& version, uint64_t generation) {
  auto result = run_operation([&] {
    // Progress from a superseded download is dropped, and the view is updated only while it still
    // shows Downloading.
    return platform_->download_update([this, generation](uint64_t received, uint64_t total) {
      auto state = lock();
      if (state->generation != generation) return;
      if (auto* downloading = std::get_if<update_view::Downloading>(&state->view)) *downloading = {received, total};
    });
  });
  {
    // Result and job kind change under one lock, so no reader sees a finished download still
    // marked as running.
    auto state = lock();
    // Dismissed or superseded: the result belongs to nobody.
    if (state->generation != generation || state->job_kind == UpdateJobKind::None) return;
    state->job_kind = UpdateJobKind::None;
    state->view = result ? UpdateViewState{update_view::ReadyToInstall{version}}
                         : UpdateViewState{update_view::Failed{std::string(kDownloadFailed)}};
  }
  if (!result) std::fprintf(stderr, "Update download failed: %s\n", result.error().c_str());
}

void UpdateController::run_install_worker(uint64_t generation) {
  auto result = run_operation([&] { return platform_->apply_update(); });
  {
    auto state = lock();
    if (state->generation != generation) return;
    if (result) {
      // The relaunch request is set together with the view, under the same lock.
      state->view = update_view::Idle{};
      state->relaunch_requested = true;
    } else {
      state->view = update_view::Failed{std::string(kInstallFailed)};
    }
  }
  if (!result) std::fprintf(stderr, "Update install failed: %s\n", result.error().c_str());
}

}  // namespace corvanta::update
