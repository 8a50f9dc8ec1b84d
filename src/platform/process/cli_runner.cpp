/*
 * Starts short command runs and turns their outcomes into results for callers. Runs go through
 * spawn_cli_child, which launches the command and hands it to a detached pump thread; the caller's
 * handle and the pump share one CliRunState, through which a cancel goes in and the outcome comes
 * out. run_quick_command adds the wait and the clean-up for small queries, while
 * run_cli_with_stdin returns the live child. start_cli_session comes first, because the session it
 * builds supplies the program, home, gate and clock for later calls.
 */
#include "src/platform/process/cli_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/base/named_thread.hpp"
#include "core/config/private_dir.hpp"

namespace corvanta::platform {

namespace {

// Both limits are inclusive and are applied in run_cli_with_stdin, not in spawn_cli_child, so a
// direct caller of the latter has to choose sensible values itself.
constexpr uint64_t kMaxPlanSeconds = 300;
constexpr uint64_t kMaxPlanOutput = 1'048'576;

}  // namespace

// The flag is set under the mutex because the pump tests it under the same mutex before it sleeps;
// a cancel therefore cannot slip in between that test and the wait. The destructor calls this too,
// so dropping the handle ends a run that is still going.
void LinuxCliChild::cancel_cli_run() {
  std::lock_guard lock(state_->mutex);
  state_->cancel = true;
  state_->changed.notify_all();
}

std::optional<CliOutcome> LinuxCliChild::cli_wait_timeout(uint64_t seconds, uint32_t nanos) {
  // The cap of 100 years keeps the sum within a 64-bit nanosecond count even for a caller that
  // passes the largest uint64_t.
  auto budget = std::chrono::seconds(std::min<uint64_t>(seconds, 100ull * 365 * 24 * 3600)) +
                std::chrono::nanoseconds(nanos);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_until(lock, until, [&] { return state_->outcome.has_value(); });
  // This returns a copy, so the outcome stays in the state and a later call gets it again. It is
  // empty when the time ran out first.
  return state_->outcome;
}

Expected<std::shared_ptr<CliChild>, CliRefusal> spawn_cli_child(
    const SelectedExecutable& program, const app::OperationPermit& guard, const CliRunPlan& plan, bool strict,
    const std::optional<std::filesystem::path>& home, const Clock& clock) {
  auto command = verify_selected_executable(program, plan.args);
  if (!command) return std::unexpected(CliRefusal::NotStarted);
  if (home) command->set_env.emplace_back("HOME", home->string());
  command->stdin_mode = Stdio::Pipe;
  command->stdout_mode = Stdio::Pipe;
  command->stderr_mode = Stdio::Pipe;
  // The permit is tested as late as possible, directly before the spawn, so that a quit that began
  // during verification still prevents the start.
  if (!app::permit_is_current(guard)) return std::unexpected(CliRefusal::Quitting);
  auto child = spawn(*command);
  if (!child) return std::unexpected(CliRefusal::NotStarted);
  // The deadline is fixed before the thread exists, so a slow thread start counts against the
  // run's time.
  Deadline deadline(clock, run_timeout(plan));
  auto state = std::make_shared<CliRunState>();
  auto started = start_named_thread(
      "corvanta-cli", [child = std::move(*child), plan, state, strict, deadline]() mutable {
        pump_child_output(std::move(child), std::move(plan), std::move(state), strict, deadline);
      });
  if (!started) return std::unexpected(CliRefusal::SupervisorFailed);
  // The caller holds the run's state, not its pump: the pump ends with the
  // command (its deadline or a cancel ends that), whoever still waits for it.
  started->detach();
  return std::make_shared<LinuxCliChild>(std::move(state));
}

// Returns only once the pump has published an outcome, which it does after the child was killed or
// reaped. There is no upper bound on the wait; 50 ms is just the length of one step.
void cancel_and_discard(CliChild& child) {
  child.cancel_cli_run();
  while (!child.cli_wait_timeout(0, 50'000'000)) {
  }
}

Expected<CliCompleted, uint8_t> run_quick_command(const SelectedExecutable& program, app::ExitPreparation& gate,
                                                  const QuickRun& run,
                                                  const std::optional<std::filesystem::path>& home,
                                                  const Clock& clock) {
  CliRunPlan plan;
  plan.args = run.args;
  plan.output_limit = run.output_limit;
  plan.timeout_seconds = run.timeout_seconds;
  std::shared_ptr<CliChild> child;
  {
    // The permit lives only in this block: it covers the start of the run but is released before
    // the wait below, which can take seconds.
    auto guard = gate.try_begin_operation();
    if (!guard) return std::unexpected(uint8_t{0});
    auto started = spawn_cli_child(program, *guard, plan, /*strict=*/true, home, clock);
    if (!started) return std::unexpected(uint8_t{0});
    child = std::move(*started);
  }
  // With the defaults the pump times out after 3 s and this wait lasts 4 s, so a slow command
  // normally arrives here as a TimedOut outcome and the cancel below is only the fallback.
  auto outcome = child->cli_wait_timeout(run.wait_seconds, 0);
  if (outcome) {
    // The exit code is passed on untested: start_cli_session gives it to the contract's parser,
    // and query_enrollment_status insists on 0.
    if (auto* completed = std::get_if<CliCompleted>(&*outcome)) return std::move(*completed);
    return std::unexpected(uint8_t{0});
  }
  cancel_and_discard(*child);
  return std::unexpected(uint8_t{0});
}

HomeCheck check_daemon_home(int directory_fd) {
  struct stat st{};
  if (::fstat(directory_fd, &st) != 0) return HomeCheck::Unavailable;
  // The mask 022 picks the write bits of group and others: 0755 & 022 is 0 and passes, 0775 & 022
  // is 020 and is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return HomeCheck::UnsafeOwnerOrMode;
  return HomeCheck::Ok;
}

Expected<std::shared_ptr<CliSession>, uint8_t> start_cli_session(
    OwnedFd program, std::shared_ptr<app::ExitPreparation> gate, const std::optional<std::filesystem::path>& home,
    const CliContract& contract, const Clock& clock) {
  // Without a home the check is skipped, and runs of this session get no HOME entry from
  // spawn_cli_child.
  if (home) {
    auto dir = config::open_private_dir(home->string(), /*create=*/false);
    if (!dir || check_daemon_home(dir->get()) != HomeCheck::Ok) return std::unexpected(kUnsafeDaemonHome);
  }
  auto selected = SelectedExecutable::from_descriptor(std::move(program));
  if (!selected) return std::unexpected(uint8_t{0});
  auto completed = run_quick_command(**selected, *gate, QuickRun{contract.capabilities_command}, home, clock);
  if (!completed) return std::unexpected(completed.error());
  auto capabilities = contract.parse_capabilities(completed->exit_code, completed->stdout_text);
  if (!capabilities) return std::unexpected(capabilities.error());
  auto session = std::make_shared<CliSession>();
  session->capabilities = std::move(*capabilities);
  session->daemon_home = home;
  session->program = std::move(*selected);
  session->gate = std::move(gate);
  // Only the address is kept, so the clock has to outlive the session.
  session->clock = &clock;
  return session;
}

Expected<std::shared_ptr<CliChild>, CliRefusal> run_cli_with_stdin(const CliSession& session,
                                                                         const app::OperationPermit& guard,
                                                                         const CliRunPlan& plan,
                                                                         const CliCapabilities& planned_with,
                                                                         const CliContract& contract) {
  // A plan is built for particular capabilities; if the session's differ, its arguments may not
  // suit this program, so it is refused before validation.
  if (planned_with != session.capabilities) return std::unexpected(CliRefusal::Capabilities);
  if (uint8_t code = contract.validate_plan(plan, session.capabilities); code != 0)
    return std::unexpected(code == kInvalidRequestCode ? CliRefusal::Invalid : CliRefusal::Capabilities);
  // The limit is exactly 300 s: 300 s with 0 ns passes, 300 s with 1 ns is refused.
  bool timeout_ok = plan.timeout_seconds < kMaxPlanSeconds ||
                    (plan.timeout_seconds == kMaxPlanSeconds && plan.timeout_nanos == 0);
  if (!timeout_ok || plan.output_limit > kMaxPlanOutput) return std::unexpected(CliRefusal::Invalid);
  // Not strict, so output cut at the limit still yields a completed run rather than an I/O
  // failure.
  return spawn_cli_child(*session.program, guard, plan, /*strict=*/false, session.daemon_home, *session.clock);
}

Expected<std::string, uint8_t> query_enrollment_status(const CliSession& session, std::string_view instance,
                                                       const CliContract& contract) {
  auto args = TRY(contract.enrollment_status_command(instance));
  QuickRun run{args};
  // This plan is never run. It mirrors the one run_quick_command builds from the same values, so
  // that the contract can judge it first and its own code reaches the caller.
  CliRunPlan plan;
  plan.args = args;
  plan.output_limit = run.output_limit;
  plan.timeout_seconds = run.timeout_seconds;
  if (uint8_t code = contract.validate_plan(plan, session.capabilities); code != 0) return std::unexpected(code);
  auto completed = run_quick_command(*session.program, *session.gate, run, session.daemon_home, *session.clock);
  if (!completed) return std::unexpected(completed.error());
  if (completed->exit_code != 0) return std::unexpected(uint8_t{0});
  return std::move(completed->stdout_text);
}

}  // namespace corvanta::platform
