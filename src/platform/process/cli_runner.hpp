#pragma once
// Short runs of the daemon program: each starts from the program selected at
// start-up, with the daemon's HOME, pipes on all three streams and an
// optional secret on standard input, and is supervised by its own thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cli_run.hpp"
#include "core/app/exit_preparation.hpp"
#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/owned_fd.hpp"
#include "src/platform/process/cli_supervisor.hpp"
#include "src/platform/process/selected_executable.hpp"

namespace corvanta::platform {

class LinuxCliChild final : public CliChild {
 public:
  explicit LinuxCliChild(std::shared_ptr<CliRunState> state) : state_(std::move(state)) {}
  ~LinuxCliChild() override { cancel_cli_run(); }
  void cancel_cli_run() override;
  std::optional<CliOutcome> cli_wait_timeout(uint64_t seconds, uint32_t nanos) override;

 private:
  std::shared_ptr<CliRunState> state_;
};

// Starts one run. Refusals come before anything is started: (2, 3) when the
// program changed or could not be started, (2, 2) when `guard` is no longer
// current; (3, 3) when the supervisor thread could not be started.
Expected<std::shared_ptr<CliChild>, CliRefusal> spawn_cli_child(
    const SelectedExecutable& program, const app::OperationPermit& guard, const CliRunPlan& plan, bool strict,
    const std::optional<std::filesystem::path>& home, const Clock& clock = SystemClock::instance());

// Waits for the outcome after asking the run to stop, in steps of 50 ms.
void cancel_and_discard(CliChild& child);

// Runs `args` (no payload, strict) under a fresh operation from `gate`, waits
// `wait` seconds, and returns standard output of a completed run with exit
// code 0. Anything else is error 0 after the run has been ended.
struct QuickRun {
  std::vector<std::string> args;
  uint64_t output_limit = 16384;
  uint64_t timeout_seconds = 3;
  uint64_t wait_seconds = 4;
};
Expected<CliCompleted, uint8_t> run_quick_command(const SelectedExecutable& program, app::ExitPreparation& gate,
                                                  const QuickRun& run,
                                                  const std::optional<std::filesystem::path>& home,
                                                  const Clock& clock);

// The daemon program session, created once at start-up.
struct CliSession {
  CliCapabilities capabilities;
  std::optional<std::filesystem::path> daemon_home;
  std::shared_ptr<const SelectedExecutable> program;
  std::shared_ptr<app::ExitPreparation> gate;
  const Clock* clock = &SystemClock::instance();
};

// The daemon-program contract as the runner needs it; the enrollment code
// provides it.
struct CliContract {
  std::vector<std::string> capabilities_command;
  // (exit code, standard output) -> capabilities, or the reader's code.
  std::function<Expected<CliCapabilities, uint8_t>(int32_t, std::string_view)> parse_capabilities;
  // The plan check against the session's capabilities: 0 valid, else 1..8.
  std::function<uint8_t(const CliRunPlan&, const CliCapabilities&)> validate_plan;
  // `mesh enrollment status --instance=<name> -o json`, or the code refusing the name.
  std::function<Expected<std::vector<std::string>, uint8_t>(std::string_view)> enrollment_status_command;
};

inline constexpr uint8_t kUnsafeDaemonHome = 8;
inline constexpr uint8_t kInvalidRequestCode = 8;

// Checks the daemon HOME, reads the program's capabilities and creates the
// session; the descriptor is closed on every failure.
Expected<std::shared_ptr<CliSession>, uint8_t> start_cli_session(
    OwnedFd program, std::shared_ptr<app::ExitPreparation> gate, const std::optional<std::filesystem::path>& home,
    const CliContract& contract, const Clock& clock = SystemClock::instance());

// Runs a plan for the enrollment code. The caller holds `guard` across the call.
Expected<std::shared_ptr<CliChild>, CliRefusal> run_cli_with_stdin(const CliSession& session,
                                                                         const app::OperationPermit& guard,
                                                                         const CliRunPlan& plan,
                                                                         const CliCapabilities& planned_with,
                                                                         const CliContract& contract);

// Runs the enrollment-status command for `instance` and returns its standard
// output for the contract's reader, or 0 when it did not complete with exit
// code 0 (the run is ended first).
Expected<std::string, uint8_t> query_enrollment_status(const CliSession& session, std::string_view instance,
                                                       const CliContract& contract);

// Checks an opened daemon HOME: owned by the effective user, not writable by
// group or others.
enum class HomeCheck { Ok, Unavailable, UnsafeOwnerOrMode };
HomeCheck check_daemon_home(int directory_fd);

}  // namespace corvanta::platform
