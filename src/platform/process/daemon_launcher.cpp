/*
 * Launches the long-running daemon, with a leased TUN device if asked, and keeps its latest output
 * per instance. launch_daemon checks the name and home, obtains the lease, verifies and spawns the
 * program, passes the lease on, and then gives child and lease to a detached watcher thread. The
 * lease needs a short run of the same program first, to learn the device parameters. Failures
 * return a DaemonLaunchError whose kind names the step that stopped the launch.
 */
#include "src/platform/process/daemon_launcher.hpp"

#include <fcntl.h>

#include "core/base/io_error.hpp"
#include "core/base/named_thread.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/config/instance_name.hpp"
#include "core/config/private_dir.hpp"
#include "src/platform/process/daemon_watcher.hpp"

namespace corvanta::platform {

using helper::client::TunClientError;
using helper::client::TunLease;
using helper::protocol::HelperErrorKind;

namespace {

std::atomic<uint32_t> launch_counter{1};

using LaunchKind = DaemonLaunchError::Kind;

std::unexpected<DaemonLaunchError> launch_fail(LaunchKind kind, std::string detail = {}) {
  return std::unexpected(DaemonLaunchError{kind, std::move(detail)});
}

std::string_view trim_ascii_whitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

// Hands the lease to the started daemon: its descriptor already went down
// with the exec, so the helper is told which process holds it, and the daemon
// reads the lease line as the one line of its standard input.
Expected<void, DaemonLaunchError> pass_tun_lease(OwnedChild& child, TunLease& lease, OwnedFd device) {
  // The daemon has its own copy since the spawn; closing this one leaves the launcher without a
  // hold on the device.
  device.reset();
  auto pinned = helper::client::pin_daemon(child.pid());
  if (!pinned) return launch_fail(LaunchKind::PinFailed);
  // The helper learns the new holder before the lease line is written, so the daemon cannot read
  // the line ahead of the hand-off.
  if (auto handed = hand_off_tun_lease(lease, child.pid(), *pinned); !handed)
    return launch_fail(LaunchKind::TunHelper, handed.error().text());
  OwnedFd in = child.take_stdin();
  if (!in) return launch_fail(LaunchKind::StdinUnavailable);
  std::string line = helper::client::format_lease_line(lease.lease_id, lease.token);
  auto written = write_all(in.get(), line);
  // The line contains the lease token, so it is wiped before the write result is looked at, on
  // success and failure alike.
  secure_wipe(line);
  if (!written) return launch_fail(LaunchKind::LeaseNotPassed);
  return {};
}

}  // namespace

// Ids start at 1. Relaxed order is enough, because only the uniqueness of the number matters and
// no other data is published with it.
uint32_t next_launch_id() { return launch_counter.fetch_add(1, std::memory_order_relaxed); }

std::vector<std::string> daemon_run_arguments(std::string_view instance) {
  return {"mesh", "start", "--instance=" + std::string(instance)};
}

std::vector<std::string> tun_params_command(std::string_view instance) {
  return {"mesh", "tun-params", "--instance=" + std::string(instance)};
}

std::optional<helper::protocol::TunParams> parse_tun_params_output(std::string_view output) {
  // Empty lines are skipped and the first other line decides: for two newlines followed by A and B
  // on lines of their own, only A is parsed, and if A is malformed the result is empty without a
  // look at B.
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.empty()) continue;
    // Only the first non-empty line counts; trailing space, tab or carriage return is allowed.
    auto params = helper::protocol::parse_tun_params(line);
    if (!params) return std::nullopt;
    return *params;
  }
  return std::nullopt;
}

struct LinuxDaemonLauncher::Lease {
  TunLease record;
  OwnedFd device;  // the duplicate the daemon inherits
};

LinuxDaemonLauncher::LinuxDaemonLauncher(LauncherDependencies dependencies) : deps_(std::move(dependencies)) {}

std::shared_ptr<LinuxDaemonLauncher> LinuxDaemonLauncher::for_session(const CliSession& session) {
  // Without a home there is no launcher, so callers have to expect null.
  if (!session.daemon_home) return nullptr;
  LauncherDependencies deps;
  deps.daemon_home = *session.daemon_home;
  deps.program = session.program;
  deps.clock = session.clock;
  return std::make_shared<LinuxDaemonLauncher>(std::move(deps));
}

Expected<helper::protocol::TunParams, DaemonLaunchError> LinuxDaemonLauncher::read_tun_params(const app::OperationPermit& guard,
                                                                             std::string_view instance) {
  CliRunPlan plan;
  plan.args = tun_params_command(instance);
  // One byte more than allowed, so longer output is seen as too long.
  plan.output_limit = kTunParamsOutputLimit + 1;
  plan.timeout_seconds = kTunParamsTimeoutSeconds;
  // Not strict, so that overlong output comes back as a completed run and is refused by the size
  // check below: with a limit of L, output of L + 5 bytes is cut to L + 1, which is still more
  // than L.
  auto child = spawn_cli_child(*deps_.program, guard, plan, /*strict=*/false, deps_.daemon_home, *deps_.clock);
  if (!child) {
    if (child.error() == CliRefusal::Quitting) return launch_fail(LaunchKind::Quitting);
    // NotStarted does not say why, so the program is verified once more to tell a changed
    // executable from other start failures.
    if (!verify_selected_executable(*deps_.program, {})) return launch_fail(LaunchKind::ExecutableChanged);
    return launch_fail(LaunchKind::TunParamsUnreadable);
  }
  // The supervisor ends the run at its time-out; waiting a little longer
  // only covers its last pass.
  auto outcome = (*child)->cli_wait_timeout(kTunParamsTimeoutSeconds + 1, 0);
  if (!outcome) {
    cancel_and_discard(**child);
    return launch_fail(LaunchKind::TunParamsUnreadable);
  }
  auto* completed = std::get_if<CliCompleted>(&*outcome);
  if (!completed || completed->exit_code != 0 || completed->stdout_text.size() > kTunParamsOutputLimit)
    return launch_fail(LaunchKind::TunParamsUnreadable);
  // The whole trimmed output has to parse as the parameters, so extra text around them is not
  // skipped here.
  auto params = helper::protocol::parse_tun_params(trim_ascii_whitespace(completed->stdout_text));
  if (!params) return launch_fail(LaunchKind::TunParamsUnreadable);
  return *params;
}

Expected<LinuxDaemonLauncher::Lease, DaemonLaunchError> LinuxDaemonLauncher::obtain_tun_lease(
    const app::OperationPermit& guard, std::string_view instance) {
  auto client = deps_.connect_tun_helper();
  if (!client) return launch_fail(LaunchKind::TunHelper, client.error().text());
  // From here on, every failure drops the client or the lease, which shuts
  // the helper connection down and makes the helper end the lease.
  if (!verify_selected_executable(*deps_.program, tun_params_command(instance)))
    return launch_fail(LaunchKind::ExecutableChanged);
  helper::protocol::TunParams params = TRY(read_tun_params(guard, instance));
  // The helper has its own rule for names, checked in addition to the one launch_daemon applies.
  if (!helper::client::helper_instance_name(instance)) return launch_fail(LaunchKind::InvalidInstance);
  auto lease = helper::client::open_tun_lease(std::move(*client), instance, params);
  if (!lease) return launch_fail(LaunchKind::TunHelper, lease.error().text());
  // The received descriptor is closed when this function returns; only the duplicate made below
  // travels on in the Lease.
  OwnedFd received = std::move(lease->descriptor);
  if (!received) return launch_fail(LaunchKind::TunHelper, TunClientError::contract(HelperErrorKind::Phase).text());
  // Never 0, 1 or 2, so the daemon's standard streams cannot take its number.
  OwnedFd duplicate(::fcntl(received.get(), F_DUPFD_CLOEXEC, 3));
  if (!duplicate) return launch_fail(LaunchKind::TunDescriptor);
  return Lease{std::move(*lease), std::move(duplicate)};
}

Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> LinuxDaemonLauncher::launch_daemon(
    const app::OperationPermit& guard, std::string_view instance, bool uses_tun, DaemonExitNotifier notifier) {
  if (!config::parse_instance_name(instance)) return launch_fail(LaunchKind::InvalidInstance);
  {
    auto home = config::open_private_dir(deps_.daemon_home.string(), /*create=*/false);
    if (!home) return launch_fail(LaunchKind::UnsafeHome);
    switch (check_daemon_home(home->get())) {
      case HomeCheck::Ok:
        break;
      case HomeCheck::Unavailable:
        return launch_fail(LaunchKind::UnavailableHome);
      case HomeCheck::UnsafeOwnerOrMode:
        return launch_fail(LaunchKind::UnsafeHomeOwnerOrMode);
    }
  }
  std::optional<Lease> lease;
  // This can take seconds, since it runs the program once; that is why the program and the permit
  // are checked again before the spawn.
  if (uses_tun) lease = TRY(obtain_tun_lease(guard, instance));

  std::vector<std::string> args = daemon_run_arguments(instance);
  if (lease) {
    // The daemon is given the number of the duplicate, which has to stay the same across the exec;
    // the descriptor therefore stays open here until after the spawn.
    args.push_back("--tun-fd=" + std::to_string(lease->device.get()));
    args.push_back("--tun-lease");
  }
  auto command = verify_selected_executable(*deps_.program, args);
  if (!command) return launch_fail(LaunchKind::ExecutableChanged);
  command->set_env.emplace_back("HOME", deps_.daemon_home.string());
  // Standard input is needed only for the lease line; without a lease the daemon gets none.
  command->stdin_mode = lease ? Stdio::Pipe : Stdio::Null;
  command->stdout_mode = Stdio::Pipe;
  command->stderr_mode = Stdio::Pipe;
  // The duplicate is close-on-exec, so it reaches the daemon only by being listed here.
  if (lease) command->inherit_fds.push_back(lease->device.get());

  auto log = std::make_shared<OutputLog>();
  if (!app::permit_is_current(guard)) return launch_fail(LaunchKind::Quitting);
  auto started = spawn(*command);
  if (!started) return launch_fail(LaunchKind::SpawnFailed);
  OwnedChild child = std::move(*started);
  std::optional<TunLease> held_lease;
  if (lease) {
    if (auto passed = pass_tun_lease(child, lease->record, std::move(lease->device)); !passed) {
      // The daemon is already running at this point but lacks a usable lease, so it is ended
      // before the error is returned.
      child.kill_and_reap();
      return std::unexpected(passed.error());
    }
    held_lease = std::move(lease->record);
  }

  uint32_t launch_id = next_launch_id();
  auto state = std::make_shared<DaemonChildState>();
  // The pid is recorded before the watcher starts, so the watcher can clear it even if the daemon
  // ends at once.
  state->pid = child.pid();
  DaemonRecord record(std::move(held_lease), state, std::move(child));
  auto watching = start_named_thread(
      "corvanta-daemon-" + std::to_string(launch_id),
      [record = std::move(record), log, launch_id, notifier = std::move(notifier)]() mutable {
        pump_child_streams(std::move(record), std::move(log), launch_id, std::move(notifier));
      });
  if (!watching) return launch_fail(LaunchKind::WatchFailed);
  // The watch lives as long as the daemon, which outlives this launch and
  // may outlive the application's window; it ends when the daemon does.
  watching->detach();
  {
    std::lock_guard lock(logs_mutex_);
    // A new launch of the same instance replaces the earlier log, so daemon_output shows the
    // latest launch only.
    logs_.insert_or_assign(std::string(instance), log);
  }
  // The handle owns the daemon's life: its destructor kills the daemon, so the caller has to keep
  // it for as long as the daemon should run.
  return std::make_shared<LinuxDaemonChild>(std::move(state), launch_id);
}

std::string LinuxDaemonLauncher::daemon_output(std::string_view instance) const {
  std::shared_ptr<OutputLog> log;
  {
    std::lock_guard lock(logs_mutex_);
    auto found = logs_.find(instance);
    if (found == logs_.end()) return {};
    // The shared pointer is copied under the lock and the text is built after its release, so a
    // long log does not hold up a launch.
    log = found->second;
  }
  return log->text();
}

Expected<void, std::string> LinuxDaemonLauncher::stop_adopted_daemon(std::string_view) {
  return std::unexpected(
      std::string("Linux never signals an adopted process; use its verified control endpoint for an explicit stop"));
}

Expected<void, std::string> LinuxDaemonLauncher::take_over_daemon(std::string_view, DaemonExitNotifier notifier) {
  // The callback is dropped without being called, as no daemon was taken over whose exit it could
  // report.
  notifier = nullptr;
  return std::unexpected(std::string("taking over a daemon is supported only on Windows"));
}

}  // namespace corvanta::platform
