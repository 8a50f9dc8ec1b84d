/*
 * Answers the workflow's requests from the application model, and runs through the platform hooks
 * what the model cannot do alone: enrollment, reading a mesh's address, recovery commands and
 * status reads. Most methods only forward to a free function with the held model. Those that need
 * a hook test it first and answer with a refusal, an error or nothing when it is absent. Commands
 * for the address and for recovery also need a permit from the exit preparation before they start.
 */
#include "src/app/workflow/model_services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/app/daemon_link.hpp"
#include "core/app/enrollment_services.hpp"
#include "core/app/model_services.hpp"
#include "core/app/lifecycle/daemon_exit.hpp"
#include "core/app/lifecycle/reconcile.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/model_requests.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/shared_folder.hpp"
#include "core/base/json.hpp"
#include "core/config/command_log.hpp"
#include "core/config/instance_name.hpp"

namespace corvanta::app::workflow {
namespace {

// The refusal code of a status read that could not run at all.
constexpr uint8_t kStatusNotRun = 3;
constexpr uint64_t kOverlayOutputLimit = 4096;
// Bounds the address read twice: as the plan's own timeout and as the deadline that
// read_overlay_ip keeps on the model's clock.
constexpr std::chrono::seconds kOverlayTimeout(10);
// A tenth of a second for each wait, so the deadline is looked at about ten times a second, or
// about a hundred times before the ten seconds are over.
constexpr uint32_t kOverlayPollNanos = 100'000'000;
// Recovery commands get four times the output and six times the time of the address read.
constexpr uint64_t kRecoveryOutputLimit = 16384;
constexpr uint64_t kRecoveryTimeoutSeconds = 60;

}  // namespace

// The app:: qualifier matters here and below: the bare name would find the member function, which
// hides the free function of the same name.
void ModelWorkflowServices::load_model() { app::load_model(model_); }

void ModelWorkflowServices::load_mesh_config() { app::load_mesh_config(model_); }

std::vector<std::string> ModelWorkflowServices::list_meshes() { return app::list_meshes(model_); }

bool ModelWorkflowServices::mesh_attach_pending(std::string_view mesh_id) {
  return app::mesh_attach_pending(model_, mesh_id);
}

bool ModelWorkflowServices::mesh_is_busy(std::string_view mesh_id) { return app::mesh_is_busy(model_, mesh_id); }

std::optional<OperationToken> ModelWorkflowServices::current_operation_id(std::string_view mesh_id) {
  return app::current_operation_id(model_, mesh_id);
}

void ModelWorkflowServices::select_mesh(uint8_t page, std::optional<std::string_view> mesh_id) {
  app::select_mesh(model_, page, mesh_id);
}

std::optional<FirstJoinPrompt> ModelWorkflowServices::invite_request() {
  return model_.shared_snapshot()->first_join_prompt;
}

// Does nothing for a mesh the model has no record of, or for one whose record says that it has no
// member list.
void ModelWorkflowServices::request_invite(std::string_view mesh_id) {
  const std::optional<MeshRecord> record = app::mesh_record(model_, mesh_id);
  if (record && !record->no_member_list) request_first_join_prompt(model_, mesh_id);
}

void ModelWorkflowServices::clear_invite_request() { clear_first_join_prompt(model_); }

bool ModelWorkflowServices::set_invite_requires_approval(bool required) {
  // The caller learns only whether the change was made; the details of a failure are dropped here.
  return app::set_invite_requires_approval(model_, required).has_value();
}

std::shared_ptr<InviteSession> ModelWorkflowServices::new_invite_session(std::string_view mesh_id) {
  return app::new_invite_session(model_, mesh_id);
}

EnrollmentOutcome ModelWorkflowServices::enroll_mesh(const EnrollmentArgs& args) {
  // Both hooks are dereferenced below, so either one missing refuses the enrollment before the
  // model is touched.
  if (!hooks_.runner || !hooks_.status_query) return enrollment_outcome::Refused{kEnrollmentUnsupported};
  return app::enroll_mesh(model_, args, *hooks_.runner, *hooks_.status_query, hooks_.capabilities);
}

Expected<OperationId, std::string> ModelWorkflowServices::random_operation_id() {
  // Calling an empty std::function would throw, so a missing source becomes an ordinary error
  // instead.
  if (!hooks_.operation_ids) return std::unexpected(std::string("no source of operation ids"));
  return hooks_.operation_ids();
}

// Asks the daemon program for a mesh's address and blocks until it has ended or the deadline
// passes. Every failure gives the same empty answer: a missing hook, a bad name, no permit, a
// failed start, a timeout, a nonzero exit or output that does not parse.
std::optional<std::string> ModelWorkflowServices::read_overlay_ip(std::string_view instance) {
  // The name is checked before it becomes part of a command argument; "home" gives
  // "--instance=home".
  if (!hooks_.runner || !hooks_.exit_preparation || !config::parse_instance_name(instance)) return std::nullopt;
  CliRunPlan plan;
  plan.args = {"mesh", "tun-params", "--instance=" + std::string(instance)};
  plan.output_limit = kOverlayOutputLimit;
  plan.timeout_seconds = kOverlayTimeout.count();
  // The permit must be obtained before the run starts. It stays in scope through the whole wait,
  // until the child has ended or has been cancelled.
  std::optional<OperationPermit> permit = hooks_.exit_preparation->try_begin_operation();
  if (!permit) return std::nullopt;
  auto started = hooks_.runner->run_cli_with_stdin(*permit, plan, hooks_.capabilities);
  if (!started) return std::nullopt;
  const std::shared_ptr<CliChild> child = std::move(*started);
  const Clock& clock = *model_.context().clock;
  const Clock::Instant deadline = clock.now() + kOverlayTimeout;
  std::optional<CliOutcome> ended;
  // The wait comes before the deadline check, so a command that ends during the last wait still
  // counts. Only one that is still running at the deadline is cancelled.
  while (!(ended = child->cli_wait_timeout(0, kOverlayPollNanos))) {
    if (clock.now() >= deadline) {
      child->cancel_cli_run();
      return std::nullopt;
    }
  }
  const auto* completed = std::get_if<CliCompleted>(&*ended);
  // Any other kind of outcome, or an exit code other than zero, makes the output worthless as an
  // address, so it is not parsed.
  if (!completed || completed->exit_code != 0) return std::nullopt;
  // The first non-empty line is one object whose "ip" is the address.
  std::string_view rest = completed->stdout_text;
  // Takes one line per turn and skips those of blanks only. With the output "\n{"ip":"a"}\nlog"
  // the empty line is skipped, the second line yields "a", and "log" is not read. If the first
  // line with content does not parse or has no string "ip", the search ends there instead of
  // trying later lines.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Without a newline the line was the whole remainder, so the rest becomes empty and the loop
    // ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto value = json::parse(line);
    const json::Value* ip = value ? value->find("ip") : nullptr;
    if (!ip || !ip->as_string()) return std::nullopt;
    return *ip->as_string();
  }
  return std::nullopt;
}

// Appends the output of an enrollment command to the join log. Logging is best effort: whenever a
// check fails the output is dropped without telling the caller.
void ModelWorkflowServices::log_enrollment_output(std::string_view instance, const CliCompleted& output) {
  const std::filesystem::path& log = hooks_.join_log;
  if (log.empty()) return;
  // A log in a directory another user could reach, or one that is not a
  // plain file, is left alone: the output may name the mesh and its members.
  const std::filesystem::path dir = log.parent_path();
  struct stat st {};
  // A fresh home has no state directory yet; it is made private, as every
  // private file's directory is.
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ignored;
    std::filesystem::create_directories(dir.parent_path(), ignored);
    ::mkdir(dir.c_str(), 0700);
  }
  // lstat does not follow links, so a symbolic link to a directory fails S_ISDIR. The mode has to
  // match exactly, special bits included: 0755 is refused, and so is 02700.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    return;
  }
  // Looks at the log and at its ".1" sibling, such as join.log and join.log.1. A file that does
  // not exist yet passes, because only a successful lstat can show a wrong type.
  for (const std::filesystem::path& file : {log, std::filesystem::path(log.string() + ".1")}) {
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  }
  // A limit of zero means that none was configured and selects the default cap.
  config::append_command_log(config::CommandLog{log, hooks_.join_log_limit ? hooks_.join_log_limit : config::kCommandLogCap},
                             instance, output.exit_code, output.stdout_text, output.stderr_text);
}

// Builds the command for a recovery step without running it. Nothing comes back when the record
// allows no such command or the finished plan fails validation.
std::optional<CliRunPlan> ModelWorkflowServices::recovery_plan(std::string_view instance,
                                                               const EnrollmentRecoveryResult& record,
                                                               const OperationId& operation_id, std::string_view verb) {
  auto args = enrollment_action_command(hooks_.capabilities, record, instance, operation_id, verb, true);
  if (!args) return std::nullopt;
  CliRunPlan plan;
  plan.args = std::move(*args);
  plan.output_limit = kRecoveryOutputLimit;
  plan.timeout_seconds = kRecoveryTimeoutSeconds;
  // The limits are filled in before this point, so they are validated together with the arguments.
  // run_recovery_plan does no validation of its own and relies on plans having come through here.
  if (!validate_cli_plan(plan, hooks_.capabilities)) return std::nullopt;
  return plan;
}

// Starts the command and returns at once with the child, so waiting for it is up to the caller. A
// null pointer means that it was not started.
std::shared_ptr<CliChild> ModelWorkflowServices::run_recovery_plan(const CliRunPlan& plan) {
  if (!hooks_.runner || !hooks_.exit_preparation) return nullptr;
  std::optional<OperationPermit> permit = hooks_.exit_preparation->try_begin_operation();
  if (!permit) return nullptr;
  auto started = hooks_.runner->run_cli_with_stdin(*permit, plan, hooks_.capabilities);
  return started ? std::move(*started) : nullptr;
}

Expected<EnrollmentRecoveryResult, uint8_t> ModelWorkflowServices::enrollment_status(std::string_view instance) {
  if (!hooks_.status_query) return std::unexpected(kStatusNotRun);
  return hooks_.status_query->query_enrollment_status(instance);
}

// Refreshes through the platform's hook if there is one, else through the model's own reconcile
// step. An empty answer from the hook is passed on as it is, while the model's step always yields
// a run. A desktop state that the hook has already filled in is kept.
std::optional<RefreshRun> ModelWorkflowServices::refresh_mesh(std::string_view mesh_id) {
  std::optional<RefreshRun> run;
  if (hooks_.refresh_mesh) {
    run = hooks_.refresh_mesh(mesh_id);
  } else {
    reconcile_mesh(model_, mesh_id);
    run = RefreshRun{};
  }
  // The state the refresh left, read as the snapshot reads it, so that a
  // projection of that snapshot finds the result current.
  if (run && !run->desktop_state) run->desktop_state = app::mesh_desktop_state(model_, mesh_id);
  return run;
}

std::optional<MeshDesktopState> ModelWorkflowServices::mesh_desktop_state(std::string_view mesh_id) {
  return app::mesh_desktop_state(model_, mesh_id);
}

// Without a hook the mesh counts as unreachable, and the caller gets a text instead of a status
// value.
Expected<json::Value, std::string> ModelWorkflowServices::probe_status(std::string_view mesh_id) {
  if (hooks_.probe_status) return hooks_.probe_status(mesh_id);
  return std::unexpected(std::string("The daemon could not be reached."));
}

std::optional<MeshRecord> ModelWorkflowServices::mesh_record(std::string_view mesh_id) {
  return app::mesh_record(model_, mesh_id);
}

bool ModelWorkflowServices::mesh_daemon_ready(std::string_view mesh_id) {
  return app::mesh_daemon_ready(model_, mesh_id);
}

bool ModelWorkflowServices::mesh_stopped_by_user(std::string_view mesh_id) {
  return app::mesh_stopped_by_user(model_, mesh_id);
}

void ModelWorkflowServices::clear_mesh_notice(std::string_view mesh_id) { app::clear_mesh_notice(model_, mesh_id); }

void ModelWorkflowServices::clear_notice() { app::clear_notice(model_); }

std::optional<PendingFirstJoinSetup> ModelWorkflowServices::first_join_state(std::string_view mesh_id) {
  return app::first_join_state(model_, mesh_id);
}

void ModelWorkflowServices::load_first_join_setup(std::string_view mesh_id) {
  app::load_first_join_setup(model_, mesh_id);
}

void ModelWorkflowServices::discard_first_join_setup(std::string_view mesh_id) {
  app::discard_first_join_setup(model_, mesh_id);
}

bool ModelWorkflowServices::first_join_shown(std::string_view mesh_id) { return app::first_join_shown(model_, mesh_id); }

void ModelWorkflowServices::record_first_join_shown(std::string_view mesh_id, std::string_view peer_id,
                                                    std::string_view device_name) {
  app::record_first_join_shown(model_, mesh_id, peer_id, device_name);
}

void ModelWorkflowServices::save_first_join_setup(std::string_view mesh_id, std::string_view device_name) {
  app::save_first_join_setup(model_, mesh_id, device_name);
}

void ModelWorkflowServices::clear_first_device_invite_pending(std::string_view mesh_id) {
  app::clear_first_device_invite_pending(model_, mesh_id);
}

bool ModelWorkflowServices::create_shared_folder(std::string_view mesh_id, const FirstJoinLevels& levels,
                                                 std::string_view export_path) {
  // The folder step stores the levels as shell, Remote Desktop, files, file changes, ports.
  const SharedFolderLevels ordered{levels.shell, levels.desktop, levels.files, levels.writes, levels.ports};
  return app::create_shared_folder(model_, mesh_id, ordered, export_path);
}

Expected<void, std::string> ModelWorkflowServices::set_member_role(std::string_view mesh_id,
                                                                   std::string_view peer_id, bool admin) {
  return app::set_member_role(model_, mesh_id, peer_id, admin);
}

Expected<MemberLookup, std::string> ModelWorkflowServices::mesh_peer_query(std::string_view mesh_id,
                                                                           std::string_view peer_id) {
  return app::mesh_peer_query(model_, mesh_id, peer_id, std::nullopt);
}

void ModelWorkflowServices::begin_quit() { app::begin_quit(model_); }

void ModelWorkflowServices::shutdown_meshes(Clock::Instant deadline) { app::shutdown_meshes(model_, deadline); }

}  // namespace corvanta::app::workflow
