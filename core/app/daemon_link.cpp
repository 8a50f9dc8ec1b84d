/*
 * Brings a mesh daemon up for one instance, by keeping the owned one, attaching to one that
 * already answers, or launching a new one and checking that it survives. ensure_daemon_running
 * drives this: it tries attach_daemon first, opens an operation and runs the launcher's
 * preparation when TUN is wanted, then calls launch_daemon_checked. Each flow notes the generation
 * at its start and compares it again after slow calls, so a stop or cancel in between turns into a
 * cancelled error. Shared state sits behind one lock that is taken only briefly, and child handles
 * are let go after it is released. Exit reports come in through on_daemon_child_exit, which stays
 * silent while a launch check or a stop is dealing with that daemon.
 */
#include "core/app/daemon_link.hpp"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "core/base/error.hpp"
#include "core/config/instance_lock.hpp"

namespace corvanta::app {

using namespace std::chrono_literals;
using control::DaemonProbe;

namespace {

constexpr Clock::Duration kOwnedProbeBudget = 4s;
// Bounds the attach loop as a whole, while each probe inside it gets at most kAttachProbeBudget.
// The two differ so that one slow answer cannot use up the time for further tries.
constexpr Clock::Duration kAttachDeadline = 3s;
constexpr Clock::Duration kAttachProbeBudget = 500ms;
constexpr Clock::Duration kAttachPause = 100ms;
constexpr Clock::Duration kLaunchCheck = 500ms;
constexpr Clock::Duration kRestartAfter = 30s;
constexpr Clock::Duration kLegacyShutdownBudget = 4s;
constexpr Clock::Duration kLegacyStopWait = 10s;
constexpr size_t kLastOutputLines = 5;

constexpr std::string_view kQuitting = "Corvanta is preparing to quit.";
constexpr std::string_view kLegacyRootNotStopped = "A legacy root daemon for this mesh did not stop.";

DaemonLinkError failed(std::string_view text) { return {DaemonLinkError::Failed{std::string(text)}}; }

// Works on plain char values, so bytes above 127 in daemon output are simply not spaces and the
// locale plays no part.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Finishes an operation on every return of the scope that opened it.
class OperationScope {
 public:
  OperationScope(DaemonLink& link, std::shared_ptr<DaemonOperation> operation)
      : link_(link), operation_(std::move(operation)) {}
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
  // Runs on early error returns too, which matters because TRY leaves the function from many
  // places. An operation left open would make open_daemon_operation refuse all later ones and keep
  // daemon_busy true.
  ~OperationScope() {
    if (operation_) link_.finish_daemon_operation(operation_);
  }
  const DaemonOperation& operation() const { return *operation_; }

 private:
  DaemonLink& link_;
  std::shared_ptr<DaemonOperation> operation_;
};

}  // namespace

bool DaemonOperation::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

// The flag is set under the mutex so that a waiter cannot test it, miss the change and then sleep
// through the notification. Notifying after the unlock lets woken threads take the mutex at once.
void DaemonOperation::mark_done() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
}

// A privileged daemon never fits. A non-empty tun_error counts as having TUN, because the daemon
// was at least started for it: with tun false and tun_error "x" it fits a mesh that wants TUN and
// is refused by one that does not.
bool daemon_fits(const control::StatusReply& status, bool want_tun) {
  if (status.privileged) return false;
  bool has_tun = status.tun || (status.tun_error && !status.tun_error->empty());
  constexpr std::string_view kRecovery = "member_list_recovery:";
  // A TUN daemon still starting is accepted only if its registration refusal begins with the
  // recovery prefix, which is 21 characters long. Without such a refusal, tun_starting alone fits
  // neither a mesh that wants TUN nor one that does not.
  bool recovering = status.tun_starting && status.registration_refusal &&
                    status.registration_refusal->size() >= 21 && status.registration_refusal->starts_with(kRecovery);
  if (want_tun) return has_tun || recovering;
  return !has_tun && !status.tun_starting;
}

// Collects views into the caller's text and copies only the lines that are kept. Leading spaces
// survive: "a\n\n  b \r\n" gives "a\n  b". Empty or all-blank output gives an empty string.
std::string last_output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view piece = output.substr(0, end);
    // The last piece may lack a line feed; the rest is then set to empty, which ends the loop.
    // Adding 1 to npos would wrap to 0 and loop for ever.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    while (!piece.empty() && is_ascii_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) lines.push_back(piece);
  }
  // With 7 lines, first is 2 and the lines at indexes 2 to 6 are joined; with 5 or fewer it is 0
  // and all are kept.
  size_t first = lines.size() > kLastOutputLines ? lines.size() - kLastOutputLines : 0;
  std::string joined;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// The quotes around the name are part of the match, so a message about 'mesh10' is not taken for
// one about 'mesh1'. launch_daemon_checked relies on this text to decide on its single retry.
bool is_instance_busy_error(std::string_view output, std::string_view instance) {
  std::string message = "peer instance '" + std::string(instance) + "' is busy";
  return output.find(message) != std::string_view::npos;
}

// refuse_privileged_ must read the member launcher_, since the parameter has already been moved
// from. This works because launcher_ is declared before it in the class; the launcher must not be
// null.
DaemonLink::DaemonLink(std::string instance, std::filesystem::path config_path,
                       std::shared_ptr<DaemonLauncher> launcher, std::shared_ptr<control::ControlTransport> transport,
                       std::shared_ptr<Clock> clock, std::shared_ptr<app::ExitPreparation> quit_gate)
    : instance_(std::move(instance)),
      config_path_(std::move(config_path)),
      launcher_(std::move(launcher)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      quit_gate_(std::move(quit_gate)),
      // The launcher's first query: whether a daemon that reports itself
      // privileged is refused rather than asked to shut down.
      refuse_privileged_(launcher_->supports_owned_daemons()),
      launch_callback_([](uint32_t) {}) {}

std::shared_ptr<DaemonLink> new_daemon_link(std::string instance, std::filesystem::path config_path,
                                            std::shared_ptr<DaemonLauncher> launcher,
                                            std::shared_ptr<control::ControlTransport> transport,
                                            std::shared_ptr<Clock> clock,
                                            std::shared_ptr<app::ExitPreparation> quit_gate) {
  return std::make_shared<DaemonLink>(std::move(instance), std::move(config_path), std::move(launcher),
                                      std::move(transport), std::move(clock), std::move(quit_gate));
}

void DaemonLink::set_launch_callback(DaemonExitNotifier callback) {
  *launch_callback_.lock("daemon link launch callback") = std::move(callback);
}

// The caller gets a share of the handle. As releasing the last one kills the process group,
// holding the copy keeps the daemon alive even after the link has dropped its own.
std::shared_ptr<DaemonChild> DaemonLink::current_daemon_child() const { return state_.lock("daemon link")->child; }

bool DaemonLink::has_daemon_child() const { return state_.lock("daemon link")->child != nullptr; }

bool DaemonLink::owned_daemon_running() const {
  auto state = state_.lock("daemon link");
  return state->child && state->child->is_running();
}

bool DaemonLink::daemon_busy() const {
  auto state = state_.lock("daemon link");
  if (state->child && state->child->is_running()) return true;
  return state->operation != nullptr;
}

// The held child is looked at first because child_gone is not cleared by a launch and may still
// describe an earlier daemon. It has meaning only while no child is held.
bool DaemonLink::daemon_link_active() const {
  auto state = state_.lock("daemon link");
  return state->child ? true : state->child_gone;
}

bool DaemonLink::daemon_child_tun() const { return state_.lock("daemon link")->child_tun; }

// None also covers a clock reading earlier than the launch, so callers never see a negative age.
std::optional<Clock::Duration> DaemonLink::owned_daemon_age() const {
  auto state = state_.lock("daemon link");
  if (!state->child || !state->child->is_running() || !state->launched_at) return std::nullopt;
  Clock::Instant now = clock_->now();
  if (now < *state->launched_at) return std::nullopt;
  return now - *state->launched_at;
}

// Covers both an ended daemon whose handle is still held, its exit not yet handled, and one whose
// handle has been dropped.
bool DaemonLink::daemon_child_exited() const {
  auto state = state_.lock("daemon link");
  return state->child ? !state->child->is_running() : state->child_gone;
}

// For a daemon launched at 100 s whose exit was reported at 102 s, the answer stays 2 s, even when
// asked at 500 s.
std::optional<Clock::Duration> DaemonLink::exited_daemon_age() const {
  auto state = state_.lock("daemon link");
  bool exited = state->child ? !state->child->is_running() : state->child_gone;
  if (!exited || !state->launched_at) return std::nullopt;
  // A daemon that died soon after its launch is not brought back merely
  // because time has passed since: its life ended at its exit.
  Clock::Instant end = state->exited_at ? *state->exited_at : clock_->now();
  if (end < *state->launched_at) return std::nullopt;
  return end - *state->launched_at;
}

DaemonLink::Generation DaemonLink::current_generation() const { return state_.lock("daemon link")->generation; }

// The answer can be out of date as soon as the lock is released. Code that goes on to change the
// state therefore compares the generation again under the same lock as the change.
Expected<void, DaemonLinkError> DaemonLink::check_operation_current(Generation generation) const {
  if (state_.lock("daemon link")->generation != generation) return std::unexpected(daemon_cancelled_error());
  return {};
}

control::DaemonProbe DaemonLink::probe(Clock::Duration budget) const {
  return transport_->query_daemon_identity(instance_, budget);
}

void DaemonLink::send_shutdown(Clock::Duration budget) const {
  // Whatever the daemon answers, the wait that follows decides.
  (void)transport_->control_request(instance_, control::request::Shutdown{}, budget);
}

// A lock file that cannot be opened, or a flock error other than EWOULDBLOCK, counts as not busy.
// attach_daemon then decides at once instead of waiting for a starter that may not exist.
bool DaemonLink::instance_lock_busy() const {
  auto lock = config::open_instance_lock(config_path_, instance_);
  if (!lock) return false;
  // Only a lock that would block means another starter; the descriptor is
  // closed at once so this never keeps the lock.
  return ::flock(lock->get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

Expected<EnsureOutcome, DaemonLinkError> DaemonLink::ensure_daemon_running(bool want_tun,
                                                                           const TunReadiness& tun_ready,
                                                                           const StillWanted& still_wanted) {
  // Read before still_wanted is asked, so that a stop arriving during that call already makes this
  // start stale.
  Generation generation = current_generation();
  if (!still_wanted()) return std::unexpected(daemon_cancelled_error());

  std::shared_ptr<DaemonChild> owned = current_daemon_child();
  if (owned && owned->is_running()) {
    DaemonProbe found = probe(kOwnedProbeBudget);
    TRY(check_operation_current(generation));
    if (auto* running = std::get_if<DaemonProbe::Running>(&found.state)) {
      if (running->status.privileged && refuse_privileged_) {
        return std::unexpected(DaemonLinkError{DaemonLinkError::LegacyPrivileged{}});
      }
      if (daemon_fits(running->status, want_tun)) return EnsureOutcome::OwnedRunning;
      return std::unexpected(DaemonLinkError{DaemonLinkError::TunMismatch{running->status.tun}});
    }
    std::optional<Clock::Duration> age = owned_daemon_age();
    if (!age) return EnsureOutcome::OwnedRunning;
    auto* failure = std::get_if<DaemonProbe::Failed>(&found.state);
    // A daemon without a socket is left alone at 12 s of age and restarted from 30 s on. A probe
    // that timed out leads to a restart at any age, while other failures and a version mismatch
    // leave the daemon running.
    bool silent_too_long = std::holds_alternative<DaemonProbe::NotRunning>(found.state) && *age >= kRestartAfter;
    bool timed_out = failure && failure->error.kind == control::ControlError::Kind::TimedOut;
    // A daemon still coming up gets its time; one that never opened its
    // socket, or hangs, is restarted with the configuration it was started with.
    if (!silent_too_long && !timed_out) return EnsureOutcome::OwnedRunning;
    // The restart ignores the caller's want_tun in favour of the mode the daemon was launched
    // with. The stop raises the generation, so the new value must be carried on, or the next check
    // would cancel this very start.
    want_tun = daemon_child_tun();
    generation = TRY(stop_daemon_inner(generation, std::nullopt));
  }

  if (TRY(attach_daemon(want_tun, generation)) == AttachOutcome::Attached) return EnsureOutcome::Attached;

  if (want_tun && tun_ready) {
    bool ready = tun_ready();
    // The readiness check is caller code and may take long. Checking the generation before using
    // its answer makes a cancelled start report cancellation rather than NotLaunched.
    TRY(check_operation_current(generation));
    if (!ready) return EnsureOutcome::NotLaunched;
  } else {
    TRY(check_operation_current(generation));
  }

  // Declared outside the branch so that the operation stays open until this function returns,
  // through the launch and its check, and not just through the preparation.
  std::optional<OperationScope> scope;
  if (want_tun) {
    scope.emplace(*this, TRY(open_daemon_operation(generation)));
    TRY(run_cancellable_step(generation, scope->operation(), still_wanted));
  }

  TRY(check_operation_current(generation));
  if (!still_wanted()) return std::unexpected(daemon_cancelled_error());

  // Another daemon may have come up during the readiness check and the preparation, so the socket
  // is tried once more before a second one is started.
  if (want_tun && TRY(attach_daemon(true, generation)) == AttachOutcome::Attached) return EnsureOutcome::Attached;
  return launch_daemon_checked(want_tun, false, generation, still_wanted);
}

// Probes until there is a clear answer. NothingAnswers needs both a silent socket and a free
// instance lock; a lock held by someone else means a start may be under way, so silence or a
// failed probe is then retried until the deadline.
Expected<AttachOutcome, DaemonLinkError> DaemonLink::attach_daemon(bool want_tun, Generation generation) {
  Deadline deadline(*clock_, kAttachDeadline);
  TRY(check_operation_current(generation));
  bool legacy_stop_tried = false;
  while (true) {
    DaemonProbe found = probe(kAttachProbeBudget);
    TRY(check_operation_current(generation));
    bool busy = instance_lock_busy();
    TRY(check_operation_current(generation));

    if (std::holds_alternative<DaemonProbe::NotRunning>(found.state)) {
      if (!busy) return AttachOutcome::NothingAnswers;
    } else if (auto* running = std::get_if<DaemonProbe::Running>(&found.state)) {
      if (running->status.privileged) {
        if (refuse_privileged_) return std::unexpected(DaemonLinkError{DaemonLinkError::LegacyPrivileged{}});
        // Allows one shutdown request per call: a privileged daemon that still answers after a
        // successful wait ends the attempt instead of being asked again and again.
        if (legacy_stop_tried) return std::unexpected(failed(kLegacyRootNotStopped));
        TRY(check_operation_current(generation));
        send_shutdown(kLegacyShutdownBudget);
        if (!wait_until_daemon_stopped(nullptr, kLegacyStopWait, generation)) {
          return std::unexpected(failed(kLegacyRootNotStopped));
        }
        legacy_stop_tried = true;
        // The wait for the stop may last longer than the whole attach deadline, which is not
        // extended. The loop still gets one more probe, because the deadline is looked at only
        // after the probe's result.
        continue;
      }
      if (daemon_fits(running->status, want_tun)) {
        // With a fitting daemon attached, the end of an earlier owned one no longer counts, so
        // daemon_child_exited stops reporting it.
        state_.lock("daemon link")->child_gone = false;
        return AttachOutcome::Attached;
      }
      return std::unexpected(DaemonLinkError{DaemonLinkError::TunMismatch{running->status.tun}});
    } else if (auto* mismatch = std::get_if<DaemonProbe::VersionMismatch>(&found.state)) {
      return std::unexpected(DaemonLinkError{DaemonLinkError::ProtocolMismatch{mismatch->version}});
    } else {
      const auto& failure = std::get<DaemonProbe::Failed>(found.state);
      if (!busy) return std::unexpected(DaemonLinkError{DaemonLinkError::Unresponsive{failure.error.text()}});
    }

    // Another starter holds instance.lock: give it until the deadline.
    if (deadline.expired()) {
      // Only NotRunning and Failed get this far, both with the lock busy, since the other results
      // have returned or continued. That is why the std::get below cannot throw.
      if (std::holds_alternative<DaemonProbe::NotRunning>(found.state)) {
        if (want_tun) {
          return std::unexpected(DaemonLinkError{DaemonLinkError::RetryLater{
              "Another process is preparing this mesh; waiting before trying again.", kDaemonRetryLaterSecs}});
        }
        return std::unexpected(failed("Another process is starting this mesh but has not opened its control endpoint."));
      }
      const auto& failure = std::get<DaemonProbe::Failed>(found.state);
      return std::unexpected(DaemonLinkError{DaemonLinkError::Unresponsive{failure.error.text()}});
    }
    // Cuts the last pause to what is left: with 40 ms remaining it sleeps 40 ms, not 100.
    clock_->sleep_for(std::min<Clock::Duration>(kAttachPause, deadline.remaining()));
  }
}

// Launches, records the child as owned, then looks again after kLaunchCheck. If the daemon died by
// then, it attaches to whatever answers instead, or launches once more when the output says the
// instance was busy; `retried` limits that to one repeat.
Expected<EnsureOutcome, DaemonLinkError> DaemonLink::launch_daemon_checked(bool want_tun, bool retried,
                                                                           Generation generation,
                                                                           const StillWanted& still_wanted) {
  TRY(check_operation_current(generation));
  Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> launched;
  {
    // The permit covers just the final checks and the launcher call. It is given back at the end
    // of this block, so the check pause and any retry do not hold it, and a retry has to obtain a
    // new one.
    std::optional<app::OperationPermit> permit = quit_gate_->try_begin_operation();
    if (!permit) return std::unexpected(failed(kQuitting));
    TRY(check_operation_current(generation));
    if (!still_wanted()) return std::unexpected(daemon_cancelled_error());
    // Copied out, so the callback's lock is already free when the launcher runs.
    DaemonExitNotifier notifier = *launch_callback_.lock("daemon link launch callback");
    launched = launcher_->launch_daemon(*permit, instance_, want_tun, std::move(notifier));
  }
  if (!launched) {
    // Any refusal once quitting has begun is the quit gate closing under the launch.
    bool quitting = launched.error().kind == DaemonLaunchError::Kind::Quitting || quit_gate_->exit_preparation_begun();
    if (quitting) return std::unexpected(failed(kQuitting));
    return std::unexpected(failed(launched.error().text()));
  }
  std::shared_ptr<DaemonChild> child = std::move(*launched);
  if (!child) return std::unexpected(failed(kQuitting));

  bool stale = false;
  std::shared_ptr<DaemonChild> replaced;  // released outside the lock
  {
    auto state = state_.lock("daemon link");
    // Compared under the same lock that stores the child, so a stop cannot slip in between and
    // overlook the new daemon.
    stale = state->generation != generation;
    if (!stale) {
      // While this id is set, on_daemon_child_exit ignores the daemon's exit and leaves the
      // verdict to the check below.
      state->launch_id = child->launch_id();
      replaced = std::exchange(state->child, child);
      child_held_.store(true);
      state->launched_at = clock_->now();
      state->exited_at.reset();
      state->child_tun = want_tun;
    }
  }
  // This may be the last handle, and dropping it then kills the replaced daemon's process group,
  // which must not happen under the state lock.
  replaced.reset();
  if (stale) {
    // Nobody wants this daemon any more and nobody else knows of it.
    child->kill_daemon_child();
    return std::unexpected(daemon_cancelled_error());
  }

  clock_->sleep_for(kLaunchCheck);

  {
    auto state = state_.lock("daemon link");
    if (state->generation != generation || state->child != child) {
      // The stop or abort that raised the generation handles this daemon.
      if (state->launch_id == child->launch_id()) state->launch_id.reset();
      return std::unexpected(daemon_cancelled_error());
    }
    state->launch_id.reset();
    // Clearing launch_id and testing the process happen under one lock. An exit before this point
    // is found here, and a report handled after it goes the normal way through
    // on_daemon_child_exit.
    if (child->is_running()) return EnsureOutcome::Launched;
    replaced = std::move(state->child);
    child_held_.store(false);
    state->child_gone = true;
  }
  replaced.reset();

  // Read before anything else is launched, because the launcher keeps only the output of the most
  // recent launch.
  std::string output = launcher_->daemon_output(instance_);
  if (TRY(attach_daemon(want_tun, generation)) == AttachOutcome::Attached) return EnsureOutcome::Attached;
  if (!retried && is_instance_busy_error(output, instance_)) {
    // The previous daemon of this instance was still letting go of it.
    return launch_daemon_checked(want_tun, true, generation, still_wanted);
  }
  return std::unexpected(failed(last_output_lines(output)));
}

// Runs the launcher's preparation alone, in an operation of its own, without attaching or
// launching. The scope closes the operation whatever the result.
Expected<void, DaemonLinkError> DaemonLink::run_daemon_operation(const StillWanted& still_wanted) {
  Generation generation = current_generation();
  if (!still_wanted()) return std::unexpected(daemon_cancelled_error());
  OperationScope scope(*this, TRY(open_daemon_operation(generation)));
  return run_cancellable_step(generation, scope.operation(), still_wanted);
}

Expected<void, DaemonLinkError> DaemonLink::run_cancellable_step(Generation generation,
                                                                 const DaemonOperation& operation,
                                                                 const StillWanted& still_wanted) {
  TRY(check_operation_current(generation));
  if (!still_wanted() || operation.cancelled()) return std::unexpected(daemon_cancelled_error());
  // The launcher gets the live cancel flag, so a cancel can reach it during the call. The checks
  // are repeated afterwards, and cancellation takes precedence over a refusal.
  std::optional<std::string> refusal =
      launcher_->prepare_daemon_launch(instance_, *quit_gate_, operation.cancelled_flag(), 0);
  TRY(check_operation_current(generation));
  if (!still_wanted() || operation.cancelled()) return std::unexpected(daemon_cancelled_error());
  if (refusal) return std::unexpected(failed(*refusal));
  return {};
}

// Allows one operation at a time. A second caller is not queued but gets the cancelled error, the
// same as for a stale generation.
Expected<std::shared_ptr<DaemonOperation>, DaemonLinkError> DaemonLink::open_daemon_operation(
    Generation generation) {
  auto state = state_.lock("daemon link");
  if (state->generation != generation || state->operation) return std::unexpected(daemon_cancelled_error());
  std::optional<uint32_t> child_id;
  if (state->child) child_id = state->child->launch_id();
  state->operation = std::make_shared<DaemonOperation>(child_id);
  return state->operation;
}

void DaemonLink::finish_daemon_operation(const std::shared_ptr<DaemonOperation>& operation) {
  {
    auto state = state_.lock("daemon link");
    // Compared by identity, so finishing late cannot remove a newer operation. The operation is
    // marked done in either case, and only after the link has let go of it, so a waiter that sees
    // it done finds the slot free of it.
    if (state->operation == operation) state->operation.reset();
  }
  operation->mark_done();
}

Expected<void, DaemonLinkError> DaemonLink::adopt_daemon(bool tun) {
  Generation generation = current_generation();
  DaemonExitNotifier notifier = *launch_callback_.lock("daemon link launch callback");
  auto taken = launcher_->take_over_daemon(instance_, std::move(notifier));
  if (!taken) return std::unexpected(DaemonLinkError{DaemonLinkError::Text{taken.error()}});
  // The launcher took the daemon over but hands back no handle to hold.
  auto state = state_.lock("daemon link");
  // If the generation changed during the takeover, the recorded launch time and TUN mode are left
  // as they were.
  if (state->generation != generation) return std::unexpected(daemon_cancelled_error());
  state->launched_at = clock_->now();
  state->exited_at.reset();
  state->child_tun = tun;
  return {};
}

std::optional<DaemonExit> DaemonLink::on_daemon_child_exit(uint32_t launch_id) {
  std::shared_ptr<DaemonChild> gone;
  {
    auto state = state_.lock("daemon link");
    // The launch check or the stop in progress handles this exit.
    if (state->launch_id == launch_id || state->stopping_id == launch_id) return std::nullopt;
    // Filters out a late report about a daemon that has been replaced, and a repeated one, since
    // the first report empties the child slot.
    if (!state->child || state->child->launch_id() != launch_id) return std::nullopt;
    gone = std::move(state->child);
    child_held_.store(false);
    state->child_gone = true;
    state->exited_at = clock_->now();
  }
  // The handle was moved out under the lock, so its end and the launcher's output can be read here
  // without holding it. `gone` must stay alive until daemon_end has been asked.
  DaemonExit exit{gone->daemon_end(), last_output_lines(launcher_->daemon_output(instance_))};
  gone.reset();
  return exit;
}

}  // namespace corvanta::app
