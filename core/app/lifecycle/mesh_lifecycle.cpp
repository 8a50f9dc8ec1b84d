#include "core/app/lifecycle/mesh_lifecycle.hpp"

#include <memory>
#include <string>

#include "core/app/lifecycle/overlay_start.hpp"
#include "core/app/lifecycle/retry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_operation.hpp"
#include "core/app/settings/settings_save.hpp"
#include "core/app/view/projection.hpp"
#include "core/control/status_texts.hpp"

namespace corvanta::app {

namespace {

// Stop takes over a mesh whose start, retry or membership check is under way.
std::optional<BegunOperation> take_over_preparing(AppModel& model, std::string_view mesh_id) {
  auto begun = update_state(model, [&](ModelState& state) -> std::optional<std::pair<OperationToken, std::shared_ptr<DaemonLink>>> {
    MeshEntry* entry = state.find(mesh_id);
    if (!entry || !entry->operation.progress ||
        !std::holds_alternative<MeshRunState::Preparing>(entry->runtime.run_state.state)) {
      return std::nullopt;
    }
    begin_mesh_operation(*entry, std::string(kStopping), true);
    return std::pair{*entry->operation.active_token, entry->runtime.daemon_handle};
  });
  if (!begun) return std::nullopt;
  return BegunOperation{MeshOperation(model, std::string(mesh_id), begun->first), std::move(begun->second)};
}

}  // namespace

void start_mesh(AppModel& model, std::string_view mesh_id) {
  if (const auto& refusal = model.context().root_refusal) {
    update_state(model, [&](ModelState& state) {
      if (MeshEntry* entry = state.find(mesh_id)) entry->notice = *refusal;
    });
    return;
  }
  std::optional<MeshRecord> record = mesh_record(model, mesh_id);
  const bool tun = record && record->draft.enable_tun;
  auto begun = try_begin_mesh_operation(model, mesh_id, kStarting, true, true);
  if (!begun) return;
  MeshOperation& op = begun->operation;
  const OperationToken token = op.token();

  // From the click on, the mesh shows as coming up (and Stop can take the
  // start over), not as stopped while its settings are written and the
  // daemon is launched.
  const bool launches = begun->daemon != nullptr;
  Effects effects;
  op.update([&](MeshEntry& entry) {
    renew_mesh_context(entry);
    if (tun) {
      entry.runtime.run_state.state = MeshRunState::Preparing{std::string(kCheckingMembership)};
    } else if (launches && !entry.runtime.run_state.is_running()) {
      entry.runtime.run_state.state =
          MeshRunState::Preparing{control::daemon_run_state_text({control::DaemonRunState::Kind::Starting, {}})};
    }
    record_stop_intent(effects, entry, false);
  });
  effects.run(model, mesh_id);

  // Start saves the edited settings before it starts the daemon with them.
  auto saved = [&]() -> Expected<SavedSettings, std::string> {
    auto operation = begin_settings_operation(model, mesh_id, true);
    if (!operation) return std::unexpected(std::move(operation).error());
    return write_settings(model, mesh_id, std::move(*operation));
  }();
  if (!saved) {
    fail_mesh_operation(model, mesh_id, token, std::move(saved).error());
    end_mesh_operation_and_refresh(model, mesh_id, token);
    return;
  }
  std::string fingerprint = settings_fingerprint(saved->settings, saved->password.view());
  start_overlay(model, mesh_id, std::move(begun->daemon), token, tun, fingerprint);
}

void stop_mesh(AppModel& model, std::string_view mesh_id) {
  std::optional<BegunOperation> begun = take_over_preparing(model, mesh_id);
  if (!begun) begun = try_begin_mesh_operation(model, mesh_id, kStopping, true, false);
  if (!begun) return;
  MeshOperation& op = begun->operation;
  const OperationToken token = op.token();
  const std::shared_ptr<DaemonLink>& daemon = begun->daemon;

  std::optional<config::MeshCacheDir> cache = op.read([](const MeshEntry& entry) { return entry.paths.cache; });
  if (cache) {
    // Without the marker the next start-up would bring the mesh back: the
    // daemon stays up rather than be stopped against a lost intent.
    if (auto written = config::set_stopped_by_user(*cache, true); !written) {
      op.post_notice(std::string(kStopIntentNotPreserved) + written.error().text());
      end_mesh_operation_and_refresh(model, mesh_id, token);
      return;
    }
  }
  bool current = op.update([](MeshEntry& entry) {
    entry.runtime.stopped_by_user = true;
    renew_mesh_context(entry);
    reset_retry_bookkeeping(entry);
  });
  if (!current) {
    end_mesh_operation_and_refresh(model, mesh_id, token);
    return;
  }

  Expected<void, DaemonLinkError> stopped;
  if (daemon) stopped = daemon->stop_daemon();
  // A cancel makes the token stale but leaves the stop in charge of the
  // entry: what happened to the daemon must still be recorded, or the mesh
  // would stay shown as connected with nothing watching it.
  Effects effects;
  op.update_while_shown([&](MeshEntry& entry, bool current) {
    if (stopped) {
      forget_launched_settings(effects, entry);
      record_stop_intent(effects, entry, true);
      entry.runtime.run_state.state = MeshRunState::Stopped{};
    } else {
      if (current) entry.notice = daemon_launch_error_text(stopped.error());
      mark_mesh_preparing(entry);
    }
  });
  effects.run(model, mesh_id);
  end_mesh_operation_and_refresh(model, mesh_id, token);
}

void cancel_mesh_operation(AppModel& model, std::string_view mesh_id) {
  std::shared_ptr<CancelHandle> cancel = update_state(model, [&](ModelState& state) -> std::shared_ptr<CancelHandle> {
    const uint64_t serial = state.next_serial();
    MeshEntry* entry = state.find(mesh_id);
    if (auto pending = state.pending_operations.find(std::string(mesh_id)); pending != state.pending_operations.end()) {
      pending->second.token.serial = serial;
      if (entry) {
        entry->operation.progress = std::string(kCancelling);
        entry->settings.settings_status.state = SettingsStatus::Cleared{};
      }
      return pending->second.cancel;
    }
    if (!entry) return nullptr;
    entry->operation.serial = serial;
    if (entry->operation.progress) {
      entry->operation.progress = std::string(kCancelling);
      entry->settings.settings_status.state = SettingsStatus::Cleared{};
    }
    return entry->operation.cancel;
  });
  if (cancel) cancel->cancel();
  if (std::shared_ptr<DaemonLink> daemon = mesh_daemon_handle(model, mesh_id)) daemon->abort_daemon_start();
}

}  // namespace corvanta::app
