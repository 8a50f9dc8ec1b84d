// Everything of the daemon link that ends things: stopping the instance's
// daemon, waiting for it to go quiet, aborting a start, cancelling the link
// and the quick stop request at quit. Only an owned daemon is ever killed.

#include <algorithm>

#include "core/app/daemon_link.hpp"
#include "core/base/error.hpp"

namespace corvanta::app {

using namespace std::chrono_literals;
using control::DaemonProbe;

namespace {

// The budgets of one stop without a deadline, in order: 5 s for a running operation, 4 s for the
// probe, 4 s for sending the shutdown, 10 s for the daemon to go quiet and 5 s more after a kill,
// 28 s together.
constexpr Clock::Duration kOperationWait = 5s;
constexpr Clock::Duration kStopProbeBudget = 4s;
constexpr Clock::Duration kShutdownBudget = 4s;
constexpr Clock::Duration kStopWait = 10s;
constexpr Clock::Duration kAfterKillWait = 5s;
constexpr Clock::Duration kWaitProbe = 500ms;
constexpr Clock::Duration kWaitPause = 100ms;
constexpr Clock::Duration kQuitStepBudget = 500ms;
// How often a waiter for an operation looks at the link's clock again.
constexpr std::chrono::milliseconds kSignalSlice{20};

DaemonLinkError still_stopping() { return {DaemonLinkError::PreviousStillStopping{}}; }

}  // namespace

// Shortens a step's budget to what the caller's deadline leaves: 4 s with 1 s left becomes 1 s.
Clock::Duration DaemonLink::capped(Clock::Duration budget, std::optional<Clock::Instant> deadline) const {
  if (!deadline) return budget;
  return std::min(budget, Deadline(*clock_, *deadline).remaining());
}

// The comparison is strict, so a deadline equal to now already counts as passed.
bool DaemonLink::time_remains(std::optional<Clock::Instant> deadline) const {
  return !deadline || clock_->now() < *deadline;
}

Expected<void, DaemonLinkError> DaemonLink::stop_daemon() {
  TRY(stop_daemon_inner(current_generation(), std::nullopt));
  return {};
}

// Raises the generation by one and returns the new number. Work begun under the old number then
// fails its own check, and of two stops given the same number just one gets past the lock. A
// failure after the raise leaves it raised.
Expected<DaemonLink::Generation, DaemonLinkError> DaemonLink::stop_daemon_inner(
    Generation expected, std::optional<Clock::Instant> deadline) {
  TRY(check_operation_current(expected));
  const Generation next = expected + 1;
  std::shared_ptr<DaemonChild> owned;
  std::shared_ptr<DaemonOperation> running;
  {
    auto state = state_.lock("daemon link");
    if (state->generation != expected) return std::unexpected(daemon_cancelled_error());
    state->generation = next;
    owned = state->child;
    running = state->operation;
    if (running) running->cancel();
    // Marks the owned daemon's coming exit as expected, so that it is not reported as a surprise.
    state->stopping_id.reset();
    if (owned) state->stopping_id = owned->launch_id();
  }

  // The steps run in a lambda so that an early return lands here and not in the caller: the
  // stopping mark has to be cleared on failure as well. The state lock is free meanwhile, so an
  // abort or cancel can move the generation.
  Expected<void, DaemonLinkError> shutdown = [&]() -> Expected<void, DaemonLinkError> {
    if (running && !wait_daemon_signal(*running, capped(kOperationWait, deadline))) {
      return std::unexpected(still_stopping());
    }
    if (!time_remains(deadline)) return std::unexpected(still_stopping());
    DaemonProbe found = probe(capped(kStopProbeBudget, deadline));
    TRY(check_operation_current(next));
    // A failed probe, or a version mismatch of the owned daemon, matches no early return and goes
    // on to the shutdown request. So does NotRunning with nothing owned.
    if (auto* daemon = std::get_if<DaemonProbe::Running>(&found.state)) {
      if (daemon->status.privileged && refuse_privileged_) {
        return std::unexpected(DaemonLinkError{DaemonLinkError::LegacyPrivileged{}});
      }
    } else if (auto* mismatch = std::get_if<DaemonProbe::VersionMismatch>(&found.state); mismatch && !owned) {
      return std::unexpected(DaemonLinkError{DaemonLinkError::ProtocolMismatch{mismatch->version}});
    } else if (std::holds_alternative<DaemonProbe::NotRunning>(found.state) && owned && owned->is_running()) {
      // Still coming up: nothing listens for a shutdown yet, so the daemon
      // this application started is ended now rather than waited for.
      owned->kill_daemon_child();
      if (wait_until_daemon_stopped(owned, capped(kAfterKillWait, deadline), next)) return {};
      return std::unexpected(still_stopping());
    }
    return request_daemon_shutdown(owned, next, deadline);
  }();

  std::shared_ptr<DaemonChild> taken;  // released outside the lock
  auto state = state_.lock("daemon link");
  // Whoever moved the generation on is in charge of the state now, including its stopping mark, so
  // nothing is changed here.
  if (state->generation != next) return std::unexpected(daemon_cancelled_error());
  // Cleared on failure too, so a later exit of that daemon is reported.
  state->stopping_id.reset();
  if (!shutdown) return std::unexpected(shutdown.error());
  // The test for a non-null owned matters: with nothing owned both pointers can be null and equal,
  // and child_gone would be set for a daemon that was never held.
  if (state->child == owned && owned) {
    taken = std::move(state->child);
    child_held_.store(false);
    state->child_gone = true;
  }
  return next;
}

Expected<void, DaemonLinkError> DaemonLink::request_daemon_shutdown(const std::shared_ptr<DaemonChild>& owned,
                                                                    Generation generation,
                                                                    std::optional<Clock::Instant> deadline) {
  TRY(check_operation_current(generation));
  if (!time_remains(deadline)) return std::unexpected(still_stopping());
  send_shutdown(capped(kShutdownBudget, deadline));
  if (wait_until_daemon_stopped(owned, capped(kStopWait, deadline), generation)) return {};
  // The wait also returns false when the generation has moved, so this check comes before anything
  // is killed.
  TRY(check_operation_current(generation));
  if (time_remains(deadline)) {
    if (owned) {
      if (owned->is_running()) owned->kill_daemon_child();
    } else {
      // A daemon this application did not start is never signalled here.
      auto stopped = launcher_->stop_adopted_daemon(instance_);
      if (!stopped) return std::unexpected(DaemonLinkError{DaemonLinkError::NotOwned{stopped.error()}});
    }
    if (wait_until_daemon_stopped(owned, capped(kAfterKillWait, deadline), generation)) return {};
  }
  return std::unexpected(still_stopping());
}

// True needs a probe that answers NotRunning; a failed probe counts as not stopped. Even with no
// budget an ended daemon gets one probe, because expiry is looked at after it.
bool DaemonLink::wait_until_daemon_stopped(const std::shared_ptr<DaemonChild>& owned, Clock::Duration budget,
                                           Generation generation) {
  Deadline deadline(*clock_, budget);
  while (current_generation() == generation) {
    // While the owned daemon still runs its socket may linger; ask only after.
    if (!owned || !owned->is_running()) {
      DaemonProbe found = probe(std::min(deadline.remaining(), kWaitProbe));
      if (std::holds_alternative<DaemonProbe::NotRunning>(found.state)) return true;
    }
    if (deadline.expired()) return false;
    clock_->sleep_for(std::min(deadline.remaining(), kWaitPause));
  }
  return false;
}

// An operation that is already done gives true even with no budget left, since the flag is tested
// before the deadline.
bool DaemonLink::wait_daemon_signal(const DaemonOperation& operation, Clock::Duration budget) const {
  Deadline deadline(*clock_, budget);
  std::unique_lock lock(operation.mutex_);
  // The condition variable runs on real time; the budget on the link's
  // clock, which is looked at again after every short slice.
  while (!operation.done_) {
    if (deadline.expired()) return false;
    auto slice = std::min<Clock::Duration>(deadline.remaining(), kSignalSlice);
    operation.finished_.wait_for(lock, slice);
  }
  return true;
}

// A set launch_id marks a launch still in progress. Without it the generation still moves and a
// running operation is cancelled, but the child is kept and left alive.
void DaemonLink::abort_daemon_start() {
  std::shared_ptr<DaemonChild> taken;
  {
    auto state = state_.lock("daemon link");
    state->generation += 1;
    if (state->operation) state->operation->cancel();
    if (!state->launch_id) return;
    state->launch_id.reset();
    taken = std::move(state->child);
    child_held_.store(false);
    if (taken) state->child_gone = true;
  }
  if (taken) taken->kill_daemon_child();
}

// The child moves to retired_child, and the one retired before it is released. The copy in ended
// keeps the daemon object alive for the kill after the unlock, even if another cancel replaces
// retired_child meanwhile.
void DaemonLink::cancel_daemon_link() {
  std::shared_ptr<DaemonChild> ended;
  std::shared_ptr<DaemonChild> previous;  // released outside the lock
  {
    auto state = state_.lock("daemon link");
    state->generation += 1;
    if (state->operation) state->operation->cancel();
    ended = state->child;
    previous = std::exchange(state->retired_child, std::move(state->child));
    child_held_.store(false);
    if (ended) state->child_gone = true;
  }
  previous.reset();
  if (ended && ended->is_running()) ended->kill_daemon_child();
}

// Returns without waiting for the exit, so true means asked, not stopped. The probe and the
// sending get at most 500 ms each.
bool DaemonLink::request_owned_daemon_stop(Clock::Instant deadline) {
  Generation generation = 0;
  std::shared_ptr<DaemonChild> owned;
  {
    auto state = state_.lock("daemon link");
    if (!state->child || !state->child->is_running()) return false;
    generation = state->generation;
    owned = state->child;
  }
  Deadline until(*clock_, deadline);
  if (until.expired()) return false;
  DaemonProbe found = probe(std::min(until.remaining(), kQuitStepBudget));
  if (auto* daemon = std::get_if<DaemonProbe::Running>(&found.state)) {
    if (daemon->status.privileged && refuse_privileged_) return false;
  }
  if (until.expired()) return false;
  {
    // The probe ran without the lock, so the daemon may have ended or been replaced and is
    // compared again. The mark is set before sending, as the exit can follow at once.
    auto state = state_.lock("daemon link");
    if (state->generation != generation || state->child != owned || !owned->is_running()) return false;
    state->stopping_id = owned->launch_id();
  }
  send_shutdown(std::min(until.remaining(), kQuitStepBudget));
  return true;
}

}  // namespace corvanta::app
