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
constexpr std::chrono::seconds kOverlayTimeout(10);
constexpr uint32_t kOverlayPollNanos = 100'000'000;
constexpr uint64_t kRecoveryOutputLimit = 16384;
constexpr uint64_t kRecoveryTimeoutSeconds = 60;

MeshRow mesh_row(const MeshProjection& mesh, const ByInstance<MeshDetail>& details,
                 const MembershipTable& memberships) {
  MeshRow row{.instance = mesh.id, .name = mesh.display_name};
  row.status_text = mesh.status_text;
  row.peers.reserve(mesh.peers.size());
  for (const app::PeerRow& peer : mesh.peers) {
    row.peers.push_back(PeerRow{peer.peer.peer_id, peer.peer.display_name, false, false});
  }
  const auto detail = details.find(mesh.id);
  if (detail != details.end()) {
    row.detail_text = mesh.detail_text;
    row.device_name = detail->second.record.draft.display_name;
  }
  // Unlike `name`, a mesh without a configured name is never titled by its instance id.
  row.display_name =
      mesh_name_or_default(detail != details.end() ? detail->second.record.draft.mesh_name : std::string());
  if (const auto member = memberships.find(mesh.id); member != memberships.end()) {
    row.role_text = role_word(member->second.own_role);
  }
  const control::StatusReply* status = mesh.run_state.status();
  if (status) {
    row.address_text = status->overlay_ip.value_or("");
    row.uptime_text = control::format_uptime(*status);
    row.status_extra = status->link_mode;
    row.status_without_address = status->tun && !status->overlay_ip;
  }
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, MeshRunState::Failed>) {
          row.status = MeshRowStatus::Failed;
          row.failure = state.message;
        } else if constexpr (std::is_same_v<S, MeshRunState::Connecting> ||
                             std::is_same_v<S, MeshRunState::Preparing>) {
          row.status = MeshRowStatus::Starting;
        } else if constexpr (std::is_same_v<S, MeshRunState::Running>) {
          row.healthy = state.status.connected && !state.status.registration_refusal;
          row.status = !state.status.connected ? MeshRowStatus::Incomplete
                       : row.peers.empty()     ? MeshRowStatus::NoPeers
                                               : MeshRowStatus::Plain;
        } else {
          row.status = row.peers.empty() ? MeshRowStatus::NoPeers : MeshRowStatus::Plain;
        }
      },
      mesh.run_state.state);
  return row;
}

}  // namespace

std::string role_word(const std::optional<OwnRole>& role) {
  if (!role) return {};
  switch (role->kind) {
    case OwnRole::Kind::Owner: return "Owner";
    case OwnRole::Kind::Admin: return "Admin";
    case OwnRole::Kind::Member: return "Member";
    case OwnRole::Kind::Other: break;
  }
  return {};
}

std::vector<MeshRow> mesh_rows(const ModelProjection& model, const ByInstance<MeshDetail>& details,
                               const MembershipTable& memberships) {
  std::vector<MeshRow> rows;
  rows.reserve(model.meshes.size());
  for (const MeshProjection& mesh : model.meshes) rows.push_back(mesh_row(mesh, details, memberships));
  return rows;
}

ModelBuild model_build(const AppModel& model) {
  CollectedProjections collected = collect_mesh_projections(model);
  ModelBuild build;
  for (const auto& [instance, membership] : collected.memberships) {
    std::optional<MeshRecord> record = app::mesh_record(model, instance);
    if (!record) continue;
    MeshDetail detail{};
    detail.operation_running = record->progress.has_value();
    detail.record_flag = record->no_member_list;
    detail.record = std::move(*record);
    detail.membership = membership;
    detail.operation_id = membership.operation_id;
    detail.membership_flag = membership.membership_changed;
    detail.restart_pending = settings_changed_since_launch(model, instance);
    detail.membership_saved = app::membership_saved(model, instance);
    const auto link = mesh_daemon_handle(model, instance);
    detail.external_daemon = link && !link->has_daemon_child();
    build.mesh_details.emplace(instance, std::move(detail));
  }
  build.meshes = mesh_rows(collected.projection, build.mesh_details, collected.memberships);
  const ModelSnapshot snapshot = model.published_snapshot();
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    SettingsEditState edit;
    edit.draft = mesh.draft;
    edit.outcome = settings_outcome(mesh.settings_status);
    if (const auto* saved = std::get_if<SettingsStatus::Saved>(&mesh.settings_status.state)) {
      edit.cache_failed = saved->cache_failed;
      edit.password_status = saved->password_status;
    }
    edit.status_text = mesh_status_text(mesh);
    const auto membership = collected.memberships.find(mesh.id);
    if (membership != collected.memberships.end()) edit.token = membership->second.operation_id;
    edit.has_changes = mesh.has_unsaved_edits;
    edit.busy = mesh.progress.has_value();
    edit.legacy = mesh.no_member_list;
    const auto detail = build.mesh_details.find(mesh.id);
    edit.service_managed = detail != build.mesh_details.end() && detail->second.external_daemon;
    edit.password_cache_state = static_cast<uint8_t>(mesh.password_cache_state);
    build.settings_edits.emplace(mesh.id, std::move(edit));
  }
  if (!collected.projection.selected_mesh_id.empty()) build.selected_mesh = collected.projection.selected_mesh_id;
  build.page = collected.projection.selected_page;
  build.model_notice = collected.projection.load_error;
  build.require_approval = invite_requires_approval(model);
  return build;
}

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
  return model_projection(model_).first_join_prompt;
}

void ModelWorkflowServices::request_invite(std::string_view mesh_id) {
  const std::optional<MeshRecord> record = app::mesh_record(model_, mesh_id);
  if (record && !record->no_member_list) request_first_join_prompt(model_, mesh_id);
}

void ModelWorkflowServices::clear_invite_request() { clear_first_join_prompt(model_); }

bool ModelWorkflowServices::set_invite_requires_approval(bool required) {
  return app::set_invite_requires_approval(model_, required).has_value();
}

std::shared_ptr<InviteSession> ModelWorkflowServices::new_invite_session(std::string_view mesh_id) {
  return app::new_invite_session(model_, mesh_id);
}

EnrollmentOutcome ModelWorkflowServices::enroll_mesh(const EnrollmentArgs& args) {
  if (!hooks_.runner || !hooks_.status_query) return enrollment_outcome::Refused{kEnrollmentUnsupported};
  return app::enroll_mesh(model_, args, *hooks_.runner, *hooks_.status_query, hooks_.capabilities);
}

std::expected<OperationId, std::string> ModelWorkflowServices::random_operation_id() {
  if (!hooks_.operation_ids) return std::unexpected(std::string("no source of operation ids"));
  return hooks_.operation_ids();
}

std::optional<std::string> ModelWorkflowServices::read_overlay_ip(std::string_view instance) {
  if (!hooks_.runner || !hooks_.exit_preparation || !config::parse_instance_name(instance)) return std::nullopt;
  CliRunPlan plan;
  plan.args = {"mesh", "tun-params", "--instance=" + std::string(instance)};
  plan.output_limit = kOverlayOutputLimit;
  plan.timeout_seconds = kOverlayTimeout.count();
  std::optional<OperationPermit> permit = hooks_.exit_preparation->try_begin_operation();
  if (!permit) return std::nullopt;
  auto started = hooks_.runner->run_cli_with_stdin(*permit, plan, hooks_.capabilities);
  if (!started) return std::nullopt;
  const std::shared_ptr<CliChild> child = std::move(*started);
  const Clock& clock = *model_.context().clock;
  const Clock::Instant deadline = clock.now() + kOverlayTimeout;
  std::optional<CliOutcome> ended;
  while (!(ended = child->cli_wait_timeout(0, kOverlayPollNanos))) {
    if (clock.now() >= deadline) {
      child->cancel_cli_run();
      return std::nullopt;
    }
  }
  const auto* completed = std::get_if<CliCompleted>(&*ended);
  if (!completed || completed->exit_code != 0) return std::nullopt;
  // The first non-empty line is one object whose "ip" is the address.
  std::string_view rest = completed->stdout_text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto value = json::parse(line);
    const json::Value* ip = value ? value->find("ip") : nullptr;
    if (!ip || !ip->as_string()) return std::nullopt;
    return *ip->as_string();
  }
  return std::nullopt;
}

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
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    return;
  }
  for (const std::filesystem::path& file : {log, std::filesystem::path(log.string() + ".1")}) {
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  }
  config::append_command_log(config::CommandLog{log, hooks_.join_log_limit ? hooks_.join_log_limit : config::kCommandLogCap},
                             instance, output.exit_code, output.stdout_text, output.stderr_text);
}

std::optional<CliRunPlan> ModelWorkflowServices::recovery_plan(std::string_view instance,
                                                               const EnrollmentRecoveryResult& record,
                                                               const OperationId& operation_id, std::string_view verb) {
  auto args = enrollment_action_command(hooks_.capabilities, record, instance, operation_id, verb, true);
  if (!args) return std::nullopt;
  CliRunPlan plan;
  plan.args = std::move(*args);
  plan.output_limit = kRecoveryOutputLimit;
  plan.timeout_seconds = kRecoveryTimeoutSeconds;
  if (!validate_cli_plan(plan, hooks_.capabilities)) return std::nullopt;
  return plan;
}

std::shared_ptr<CliChild> ModelWorkflowServices::run_recovery_plan(const CliRunPlan& plan) {
  if (!hooks_.runner || !hooks_.exit_preparation) return nullptr;
  std::optional<OperationPermit> permit = hooks_.exit_preparation->try_begin_operation();
  if (!permit) return nullptr;
  auto started = hooks_.runner->run_cli_with_stdin(*permit, plan, hooks_.capabilities);
  return started ? std::move(*started) : nullptr;
}

std::expected<EnrollmentRecoveryResult, uint8_t> ModelWorkflowServices::enrollment_status(std::string_view instance) {
  if (!hooks_.status_query) return std::unexpected(kStatusNotRun);
  return hooks_.status_query->query_enrollment_status(instance);
}

std::optional<RefreshRun> ModelWorkflowServices::refresh_mesh(std::string_view mesh_id) {
  if (hooks_.refresh_mesh) return hooks_.refresh_mesh(mesh_id);
  reconcile_mesh(model_, mesh_id);
  return RefreshRun{};
}

std::expected<json::Value, std::string> ModelWorkflowServices::probe_status(std::string_view mesh_id) {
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

std::expected<void, std::string> ModelWorkflowServices::set_member_role(std::string_view mesh_id,
                                                                        std::string_view peer_id, bool admin) {
  return app::set_member_role(model_, mesh_id, peer_id, admin);
}

std::expected<MemberLookup, std::string> ModelWorkflowServices::mesh_peer_query(std::string_view mesh_id,
                                                                                std::string_view peer_id) {
  return app::mesh_peer_query(model_, mesh_id, peer_id, std::nullopt);
}

void ModelWorkflowServices::begin_quit() { app::begin_quit(model_); }

void ModelWorkflowServices::shutdown_meshes(Clock::Instant deadline) { app::shutdown_meshes(model_, deadline); }

}  // namespace corvanta::app::workflow
