#pragma once
// The Linux daemon launcher: starts `mesh start --instance=<name>` from the
// selected program in a process group of its own, optionally with a leased
// TUN device, and hands the daemon to a watcher thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/daemon_launcher.hpp"
#include "core/base/clock.hpp"
#include "src/platform/process/cli_runner.hpp"
#include "src/platform/process/daemon_output.hpp"
#include "src/platform/process/selected_executable.hpp"
#include "src/helper/client/tun_lease.hpp"

namespace corvanta::platform {

std::vector<std::string> daemon_run_arguments(std::string_view instance);
std::vector<std::string> tun_params_command(std::string_view instance);

// The workflows' reading of `mesh tun-params` output: the first non-empty
// line, if it is one TunParams value.
std::optional<helper::protocol::TunParams> parse_tun_params_output(std::string_view output);

// The same command run by the launcher is bounded like the workflows' run.
inline constexpr uint64_t kTunParamsTimeoutSeconds = 10;
inline constexpr size_t kTunParamsOutputLimit = 1024;

struct LauncherDependencies {
  std::filesystem::path daemon_home;
  std::shared_ptr<const SelectedExecutable> program;
  // How a TUN launch reaches the helper: the system helper's socket.
  std::function<Expected<helper::client::TunClient, helper::client::TunClientError>()> connect_tun_helper =
      helper::client::connect_tun_helper;
  const Clock* clock = &SystemClock::instance();
};

class LinuxDaemonLauncher final : public DaemonLauncher {
 public:
  explicit LinuxDaemonLauncher(LauncherDependencies dependencies);
  // The launcher of the program session: its HOME and its selected program.
  // None when the session has no daemon HOME.
  static std::shared_ptr<LinuxDaemonLauncher> for_session(const CliSession& session);

  bool supports_owned_daemons() const override { return true; }
  bool stops_owned_daemon_first() const override { return true; }
  bool launches_when_unreachable() const override { return true; }

  Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> launch_daemon(const app::OperationPermit& guard,
                                                                         std::string_view instance, bool uses_tun,
                                                                         DaemonExitNotifier notifier) override;
  std::optional<std::string> prepare_daemon_launch(std::string_view, app::ExitPreparation&, const std::atomic<bool>&,
                                                   uint64_t) override {
    return std::nullopt;
  }
  std::string daemon_output(std::string_view instance) const override;
  Expected<void, std::string> stop_adopted_daemon(std::string_view instance) override;
  Expected<void, std::string> take_over_daemon(std::string_view instance, DaemonExitNotifier notifier) override;

 private:
  struct Lease;
  Expected<Lease, DaemonLaunchError> obtain_tun_lease(const app::OperationPermit& guard, std::string_view instance);
  Expected<helper::protocol::TunParams, DaemonLaunchError> read_tun_params(const app::OperationPermit& guard, std::string_view instance);

  LauncherDependencies deps_;
  mutable std::mutex logs_mutex_;
  std::map<std::string, std::shared_ptr<OutputLog>, std::less<>> logs_;
};

// The next launch id (1, 2, 3, ... process-wide, wrapping at 2^32).
uint32_t next_launch_id();

}  // namespace corvanta::platform
