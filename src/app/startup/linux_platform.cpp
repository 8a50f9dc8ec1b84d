/*
 * Wires the application's workflow to its Linux adapters and starts it. The paths are checked
 * first, then the daemon program is opened and a CLI session started from it; the model and the
 * workflow bundle are built on top of that session. One exit-preparation object, one transport and
 * one session are shared between the parts that need them. Failures found on the way come back as
 * text. The remaining functions supply the default user and host names and random operation ids.
 */
#include "src/app/startup/linux_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/base/utf8.hpp"
#include "core/app/lifecycle/reconcile.hpp"
#include "src/app/startup/daemon_program_text.hpp"
#include "src/app/workflow/app_workflow.hpp"
#include "src/control_cycle/control_cycle.hpp"
#include "src/platform/cli_control_client.hpp"
#include "src/platform/control_transport.hpp"
#include "src/platform/dbus/secret_service_cache.hpp"
#include "src/platform/desktop/notification.hpp"
#include "core/config/private_dir.hpp"
#include "src/platform/process/daemon_launcher.hpp"
#include "src/platform/process/enrollment_cli_contract.hpp"
#include "src/platform/process/enrollment_session.hpp"
#include "src/platform/refusing_adapters.hpp"
#include "src/platform/state_db.hpp"
#include "src/platform/user_paths.hpp"
#include "src/update/agent_helper.hpp"

namespace corvanta::app::startup {

namespace {

// Path equality component by component: "a//b" and "a/b" are the same
// directory, "a/./b" is not, exactly as the daemon would see them.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The four-iterator form also compares lengths, so a path that is only a prefix of the other is
  // unequal. Without the end of b, a shorter b would be read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Expected<workflow::WorkflowHandle, std::string> create_linux_platform(const platform::UserPaths& paths,
                                                                      const std::string& cli_path,
                                                                      const std::string& user_name,
                                                                      const std::string& host_name) {
  // The daemon is always run with the HOME whose .corvanta is our data root.
  if (!paths.root.has_parent_path() || paths.root.parent_path() == paths.root) {
    // A bare relative name has no parent and "/" is its own parent, so neither leaves a HOME to
    // derive.
    return std::unexpected(std::string("daemon HOME required"));
  }
  const std::filesystem::path daemon_home = paths.root.parent_path();
  // A root of /home/user/.corvanta gives the home /home/user and passes; /srv/data gives /srv,
  // whose expected root /srv/.corvanta differs, and is refused.
  if (!same_path(paths.root, daemon_home / ".corvanta")) {
    return std::unexpected(std::string("daemon paths must derive from its actual HOME"));
  }
  // The session, the model, the bundle and the uninstaller all receive this same object; a second
  // instance would split its state between them.
  auto gate = std::make_shared<ExitPreparation>();

  auto program = config::open_cli_executable(cli_path);
  if (!program) return std::unexpected(daemon_program_unusable(cli_path, program.error()));
  struct stat st {};
  if (::fstat(program->get(), &st) != 0) return std::unexpected(IoError::last().text());

  const platform::CliContract contract = platform::enrollment_cli_contract();
  // The opened program is moved away here, so anything that needs its descriptor has to come
  // earlier.
  auto session = platform::start_cli_session(std::move(*program), gate, daemon_home, contract);
  if (!session) return std::unexpected(daemon_program_unsupported(cli_path, kUnsupportedCli));
  // The enrollment runner and the status query keep this pointer, so the session outlives this
  // function.
  std::shared_ptr<const platform::CliSession> shared_session = *session;

  auto launcher = platform::LinuxDaemonLauncher::for_session(**session);
  auto transport = std::make_shared<platform::LinuxControlTransport>(paths);
  auto probe = std::make_shared<platform::LinuxEndpointProbe>(paths);
  const std::filesystem::path join_log = paths.state / "join.log";

  ModelContext context;
  context.home = daemon_home;
  context.cache_root = paths.cache;
  context.user_name = user_name;
  context.default_device_name = host_name;
  // The effective user id decides, so a process started by an ordinary user but running with
  // root's rights gets the refusal too.
  if (::geteuid() == 0) context.root_refusal = std::string(kRootRefusal);
  context.password_cache = std::make_shared<platform::SecretServiceCache>();
  context.daemon_launcher = std::move(launcher);
  context.control_transport = transport;
  context.action_adapter = std::make_shared<platform::LinuxActionAdapter>();
  context.endpoint_probe = std::move(probe);
  context.membership_sink = std::make_shared<platform::desktop::LinuxMembershipNotificationSink>();
  context.tun_handoff = std::make_shared<LinuxTunHandoffAdapter>();
  context.privileged_setup = std::make_shared<platform::LinuxPrivilegedSetupAdapter>();
  context.peer_name_sources = platform::state_db_peer_name_sources();
  // Aliasing an empty shared_ptr gives a pointer that owns nothing, so the clock singleton is
  // never deleted through it.
  context.clock = std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance());
  context.exit_preparation = gate;
  AppModel model = new_app_model(std::move(context));

  // The autostart entry and the uninstaller live under the XDG config home.
  if (!paths.config.has_parent_path() || paths.config.parent_path() == paths.config) {
    return std::unexpected(std::string("no XDG config home"));
  }

  // Copied before the bundle takes the model: its initialisers run in order, so by the time the
  // refresh callback captures, the original has been moved from.
  AppModel bundle_model = model;
  workflow::WorkflowBundle bundle{
      .model = std::move(model),
      .exit_preparation = gate,
      .join_log = join_log,
      .join_log_limit = workflow::kJoinLogLimit,
      .capabilities = shared_session->capabilities,
      .operation_ids = [] { return random_operation_id(); },
      .runner = std::make_shared<platform::SessionEnrollmentRunner>(shared_session, contract),
      .status_query = std::make_shared<platform::SessionEnrollmentStatusQuery>(shared_session, contract),
      // A refresh runs the model's step inside one control cycle for the
      // mesh's socket and keeps the last status that cycle read.
      .refresh_mesh = [transport, model = bundle_model](std::string_view mesh_id) mutable
          -> std::optional<workflow::RefreshRun> {
        // Exceptions derived from std::exception end here as an empty result instead of reaching
        // the caller of the callback; other types pass through.
        try {
          auto cycle = control_cycle::run_control_cycle(*transport, mesh_id, [&](control_cycle::ControlCycle& open) {
            return reconcile_mesh(model, mesh_id, &open);
          });
          return workflow::RefreshRun{std::nullopt, std::move(cycle.last_status)};
        } catch (const std::exception&) {
          return std::nullopt;  // the cycle itself failed: nothing is recorded
        }
      },
      .probe_status = [paths](std::string_view mesh_id) { return platform::probe_daemon_status(paths, mesh_id); },
      .uninstall_platform = std::make_shared<update::LinuxUninstallPlatform>(
          daemon_home.string(), paths.config.parent_path().string(), platform::current_executable_path(), gate),
      .send_consent = [paths](std::string_view mesh_id, const json::Value& request) {
        // The paths are captured by value because the callback is kept after this function's
        // reference parameter may be gone.
        return platform::send_desktop_consent(paths, mesh_id, request);
      },
  };
  return workflow::start_app_workflow(std::move(bundle));
}

// A USER that is unset, empty or not valid UTF-8 leaves "user" in place, and a failed host name
// query leaves "Linux". A host name with bad bytes is converted rather than replaced by the
// fallback.
std::pair<std::string, std::string> default_device_name(const platform::EnvLookup& env) {
  std::string user = "user";
  if (auto value = env("USER"); value && !value->empty() && utf8::is_valid(*value)) user = std::move(*value);
  char buffer[256];
  std::string host = "Linux";
  if (::gethostname(buffer, sizeof buffer) == 0) host = host_name_from_buffer(buffer, sizeof buffer);
  return {std::move(user), std::move(host)};
}

std::string host_name_from_buffer(const char* buffer, size_t size) {
  // gethostname need not terminate a truncated name, so the search is bounded by the buffer size.
  // The bytes "box", NUL, "xy" give "box"; with no NUL the full buffer is the name.
  const void* nul = std::memchr(buffer, '\0', size);
  size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : size;
  return utf8::lossy(std::string_view(buffer, length));
}

// The id is filled completely or not returned at all; a failed open and a failed read give the
// same error text.
Expected<OperationId, std::string> random_operation_id(const char* device) {
  OperationId id{};
  int fd = ::open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(kOperationIdUnavailable));
  OwnedFd owned(fd);
  size_t filled = 0;
  // A read may deliver fewer bytes than asked: after 5 bytes, the next call writes at offset 5 and
  // asks for the rest.
  while (filled < id.size()) {
    ssize_t got = ::read(fd, id.data() + filled, id.size() - filled);
    // An interrupted read has delivered nothing, so it is repeated with the same offset.
    if (got < 0 && errno == EINTR) continue;
    // End of input counts as failure too; otherwise a device that runs dry would keep the loop
    // going forever.
    if (got <= 0) return std::unexpected(std::string(kOperationIdUnavailable));
    filled += static_cast<size_t>(got);
  }
  return id;
}

}  // namespace corvanta::app::startup
