/*
 * Applies a mesh's edited settings, changing access levels in the running daemon where that is
 * enough and otherwise saving them and leaving the restart to a callback. `apply_settings` opens
 * an operation under the state lock; `prove_and_apply` then checks the configuration and the
 * daemon's identity before choosing between the live change and `save_and_restart`. Errors are
 * posted as notices on the mesh entry, and `derive_outcome` reads the result from there once the
 * operation has ended. The token ties these steps to one operation, and a run that is no longer
 * current stops without a notice.
 */
#include "core/app/settings/settings_apply.hpp"

#include "core/app/lifecycle/overlay_start.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_save.hpp"
#include "core/app/view/projection.hpp"
#include "core/config/mesh_cache.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::app {
namespace {

using OutcomeKind = ApplyOutcome::Kind;

// Asked again at several points, because quitting can begin while the apply waits for the daemon.
bool quitting(const AppModel& model) {
  return read_state(model, [](const ModelState& state) { return state.quitting; });
}

// One apply in flight: what it began with and what it learned.
struct ApplyRun {
  AppModel& model;
  std::string mesh_id;
  OperationToken token;
  MeshOperation op;
  std::shared_ptr<DaemonLink> handle;
  bool not_started_by_app = false;
  // A reference to the caller's callback, valid because the run does not outlive `apply_settings`.
  // It may be empty, in which case saving does not lead to a restart.
  const RestartOnSaved& check_membership;

  bool current() const { return op.current(); }
  void finish(std::string text) { op.post_notice(std::move(text)); }
};

// Why the apply stops early; none means go on.
using Stop = std::optional<std::string>;

// The configuration still names the mesh, membership and generation the
// operation was opened for.
Stop verify_mesh_identity(ApplyRun& run, const SettingsOperation& operation) {
  // Reads the configuration afresh on each call. It is repeated after waiting on the daemon and
  // just before the live change, since the files can change in between.
  auto result = load_instance(run.model, run.mesh_id, operation.loaded);
  if (!result) return result.error().text();
  const auto* read = std::get_if<LoadedInstance>(&*result);
  // The tests on `read` and `config_current` guard the uses after them. A missing one counts as a
  // changed membership, just like a different mesh id.
  bool same = read && read->config.mesh_id == operation.config_mesh_id &&
              same_membership(membership_of(*read),
                              operation.membership) &&
              operation.config_current && operation.config_current->load();
  if (same) return std::nullopt;
  mark_membership_changed(run.model, run.mesh_id, run.token);
  return membership_changed_text(run.mesh_id);
}

bool needs_shell_user(const config::PeerSettings& settings) {
  return settings.shell_access != AccessLevel::Off && settings.shell_user.empty();
}

// The save path: write, then restart a daemon this application started.
void save_and_restart(ApplyRun& run, SettingsOperation operation) {
  // Nothing is written once the application quits or another operation has taken over.
  if (quitting(run.model) || !run.current()) return;
  // The default account is filled in only when the shell group is being saved, so saving other
  // groups leaves an empty account alone.
  if (operation.groups.contains(SettingsGroup::Shell) && needs_shell_user(operation.draft)) {
    const std::string& user = default_shell_user(run.model);
    operation.draft.shell_user = user;
    // The mesh's draft takes the account too: the rebase after the save then
    // agrees with what was written instead of keeping the empty account.
    run.op.update([&](MeshEntry& entry) {
      // Tested again on the live entry, whose draft may have gained an account since the operation
      // was opened; that one is kept.
      if (needs_shell_user(entry.settings.draft)) entry.settings.draft.shell_user = user;
    });
  }
  auto saved = write_settings(run.model, run.mesh_id, std::move(operation));
  if (!saved) return run.finish(std::move(saved).error());
  // A daemon this application did not start is not restarted; the notice says the settings wait
  // for its next start.
  if (run.not_started_by_app) return run.finish(std::string(kSavedForNextStart));
  // The fingerprint is made from what was actually saved, which is what a restarted daemon will
  // run with.
  if (run.handle && run.check_membership) {
    run.check_membership(run.model, run.mesh_id, run.handle, run.token, saved->settings.enable_tun,
                         settings_fingerprint(saved->settings, saved->password.view()));
  }
}

// Access levels went live but the save failed: keep what is known for the page.
void record_access_unsaved(ApplyRun& run, const std::string& error) {
  // Both the daemon's levels and the settings on disk are optional here: whichever cannot be read
  // stays empty, and the unsaved state is recorded regardless.
  std::optional<AccessLevelMap> live;
  if (const auto& transport = run.model.context().control_transport) {
    auto reply = transport->control_request(run.mesh_id, control::request::Access{}, kAccessReadBackBudget);
    if (reply) {
      if (auto* access = std::get_if<control::reply::Access>(&*reply)) live = access->access;
    }
  }
  std::optional<config::PeerSettings> reread;
  if (auto loaded = run.op.read([](const MeshEntry& entry) { return entry.settings.loaded; })) {
    auto result = load_instance(run.model, run.mesh_id, *loaded);
    if (result) {
      if (auto* read = std::get_if<LoadedInstance>(&*result)) reread = read->settings;
    }
  }
  run.op.update([&](MeshEntry& entry) {
    std::optional<SettingsGroups> conflict;
    // The new status replaces the old one, so the groups of an earlier conflict are carried over.
    // `derive_outcome` needs them to report the conflict.
    if (auto* previous = std::get_if<SettingsStatus::Conflict>(&entry.settings.settings_status.state)) {
      conflict = previous->groups;
    }
    entry.settings.settings_status.state = SettingsStatus::AccessUnsaved{conflict, live, reread};
    entry.notice = std::string(kAccessUnsavedPrefix) + error;
  });
}

// Access levels the daemon may take live without a restart: the launched
// settings differ from the draft only in them.
bool live_apply_allowed(const ApplyRun& run, const SettingsOperation& operation, const AccessLevelMap& live,
                        const std::optional<std::string>& launched, const std::string& draft_fingerprint) {
  // The caller made `draft_fingerprint` with the daemon's own levels put into the draft. Equality
  // therefore means that nothing but access levels differs from what was launched.
  if (launched) return *launched == draft_fingerprint;
  // Without a snapshot, a daemon of this application's own gives no basis for comparison and takes
  // the save path.
  if (!run.not_started_by_app) return false;
  AccessLevelMap draft_levels = access_levels_map(operation.draft);
  AccessLevelMap loaded_levels = access_levels_map(operation.loaded);
  for (const auto& [key, level] : loaded_levels) {
    auto in_live = live.find(key);
    // A level the user left alone must match what the daemon runs. If the loaded settings and the
    // draft both say `Off` but the daemon reports another level or none, the loaded settings do
    // not describe this daemon.
    if (draft_levels.at(key) == level && (in_live == live.end() || in_live->second != level)) return false;
  }
  config::PeerSettings loaded = operation.loaded;
  rules::normalize_config_endpoints(loaded);
  if (!apply_access_levels_map(loaded, live)) return false;
  // Uses the stored password, whereas the draft's fingerprint uses a pending one if there is one.
  // A changed password thus makes them differ and leads to the save path.
  return settings_fingerprint(loaded, operation.stored_password.view()) == draft_fingerprint;
}

// Proves the daemon and tries the live change; falls back to the save path.
void prove_and_apply(ApplyRun& run, SettingsOperation operation) {
  SecretString password = operation.pending_password ? *operation.pending_password : operation.stored_password;
  std::optional<std::string> launched = config::read_launched_snapshot(operation.paths.cache);

  if (Stop stop = verify_mesh_identity(run, operation)) return run.finish(std::move(*stop));
  const config::KeyFingerprint* identity =
      operation.membership && operation.membership->identity ? &*operation.membership->identity : nullptr;
  // With no recorded peer id the daemon cannot be matched to this mesh. If a launch snapshot
  // exists the apply ends with nothing saved; otherwise the settings are saved without a live
  // change.
  if (!identity || !identity->peer_id) {
    if (launched) return run.finish(std::string(kDaemonIdentityUnprovable));
    return save_and_restart(run, std::move(operation));
  }

  const auto& transport = run.model.context().control_transport;
  if (!transport) return run.finish(control::ControlError::not_responding().text());
  // One connection serves the status, the reading of levels and the change, so the daemon that
  // proved its identity is the one that gets changed.
  auto connection = transport->open_cycle_connection(run.mesh_id, kApplyConnectionBudget);
  if (!connection) return run.finish(connection.error().text());
  control::CycleConnection& daemon = **connection;

  auto status = daemon.request(control::request::Status{});
  const auto* status_reply = status ? std::get_if<control::reply::Status>(&*status) : nullptr;
  if (!status_reply || !status_reply->status) return run.finish(std::string(kConnectedDaemonUnproven));
  const control::StatusReply& reported = *status_reply->status;
  // Both the peer id and the mesh id must match the configuration; otherwise the apply ends with
  // nothing saved.
  if (reported.peer_id != *identity->peer_id || reported.mesh_id != operation.config_mesh_id) {
    mark_membership_changed(run.model, run.mesh_id, run.token);
    return run.finish(membership_changed_text(run.mesh_id));
  }
  if (reported.privileged && run.model.context().daemon_launcher &&
      run.model.context().daemon_launcher->supports_owned_daemons()) {
    return run.finish(std::string(kLegacyPrivilegedDaemon));
  }
  // The configuration may have changed while the status was awaited.
  if (Stop stop = verify_mesh_identity(run, operation)) return run.finish(std::move(*stop));

  auto access = daemon.request(control::request::Access{});
  const auto* live_reply = access ? std::get_if<control::reply::Access>(&*access) : nullptr;
  if (!live_reply) return save_and_restart(run, std::move(operation));
  const AccessLevelMap& live = live_reply->access;
  if (!run.current()) return;
  config::PeerSettings with_live = operation.draft;
  // From here `with_live` is the draft with the daemon's levels in place of its own, so that
  // pending level changes do not affect the fingerprint.
  if (!apply_access_levels_map(with_live, live)) return save_and_restart(run, std::move(operation));
  std::string draft_fingerprint = settings_fingerprint(with_live, password.view());
  if (!live_apply_allowed(run, operation, live, launched, draft_fingerprint)) {
    return save_and_restart(run, std::move(operation));
  }

  control::request::SetAccess changes;
  for (const auto& [key, level] : access_levels_map(operation.draft)) {
    auto in_live = live.find(key);
    // Sends just the differences. A level the daemon did not report counts as one.
    if (in_live == live.end() || in_live->second != level) changes.access.emplace(key, level);
  }
  if (changes.access.empty()) {
    // The levels already match. A daemon launched by this application takes the usual save path;
    // for one it did not start, the settings are just written, with no notice on success.
    if (launched && !run.not_started_by_app) return save_and_restart(run, std::move(operation));
    auto saved = write_settings(run.model, run.mesh_id, std::move(operation));
    if (!saved) run.finish(std::move(saved).error());
    return;
  }
  // The last stop before the daemon is changed. When quitting, `save_and_restart` returns without
  // writing, so neither the daemon nor the files are touched.
  if (quitting(run.model)) return save_and_restart(run, std::move(operation));
  if (Stop stop = verify_mesh_identity(run, operation)) return run.finish(std::move(*stop));

  auto set = daemon.request(changes);
  if (!set) {
    const control::ControlError& error = set.error();
    // A refusal or an I/O error ends the apply with nothing saved. Other errors fall back to
    // saving.
    if (error.kind == control::ControlError::Kind::Daemon) return run.finish(error.message);
    if (error.kind == control::ControlError::Kind::Io) return run.finish(error.text());
    return save_and_restart(run, std::move(operation));
  }
  const auto* now_live = std::get_if<control::reply::Access>(&*set);
  if (!now_live) return save_and_restart(run, std::move(operation));
  if (!run.current()) return;
  // The daemon took the request but needs a restart for it, which the save path arranges where it
  // can.
  if (now_live->restart_required) return save_and_restart(run, std::move(operation));
  AccessLevelMap applied = now_live->access;

  auto saved = write_settings(run.model, run.mesh_id, std::move(operation));
  // The levels are already live at this point, so a failed write leaves daemon and files apart and
  // gets a status of its own.
  if (!saved) return record_access_unsaved(run, saved.error());
  // The live change is part of what the daemon runs now, not a pending restart.
  if (launched && apply_access_levels_map(with_live, applied)) {
    std::string fingerprint = settings_fingerprint(with_live, password.view());
    Effects effects;
    // The effects are collected during the state update and run after it has returned.
    run.op.update([&](MeshEntry& entry) { record_launched_settings(effects, entry, std::move(fingerprint)); });
    effects.run(run.model, run.mesh_id);
  }
}

// The first match wins, so the order sets the priority: quitting, a save with a warning, an access
// conflict, then the notice. If the entry can no longer be read, the default outcome is returned.
ApplyOutcome derive_outcome(const MeshOperation& op) {
  return op.read([](const MeshEntry& entry, const ModelState& state) -> ApplyOutcome {
    if (state.quitting) return {};
    const auto& status = entry.settings.settings_status.state;
    bool failed = std::holds_alternative<MeshRunState::Failed>(entry.runtime.run_state.state);
    if (const auto* saved = std::get_if<SettingsStatus::Saved>(&status)) {
      // A store that could not take an empty password lost nothing.
      const bool password_not_cached =
          saved->password_status != PasswordCacheStatus::Stored && !entry.settings.stored_password.view().empty();
      // When the mesh has failed the warning is passed over, so that the notice, if there is one,
      // is reported instead.
      if ((saved->cache_failed || password_not_cached) && !failed) return {OutcomeKind::SavedWithWarning, {}, {}};
    }
    if (const auto* unsaved = std::get_if<SettingsStatus::AccessUnsaved>(&status); unsaved && unsaved->conflict) {
      return {OutcomeKind::AccessUnsavedWithConflict, *unsaved->conflict, {}};
    }
    if (!entry.notice) return {OutcomeKind::Applied, {}, {}};
    // The notice text doubles as the signal, so it has to stay the very constant that
    // `save_and_restart` posts.
    if (*entry.notice == kSavedForNextStart) return {OutcomeKind::SavedForNextStart, {}, {}};
    return {OutcomeKind::Notice, {}, *entry.notice};
  }).value_or(ApplyOutcome{});
}

}  // namespace

RestartOnSaved membership_restart() {
  return [](AppModel& model, std::string_view mesh_id, const std::shared_ptr<DaemonLink>& handle, OperationToken token,
            bool tun, const std::string& fingerprint) {
    check_membership(model, mesh_id, handle, token, tun, fingerprint);
  };
}

// True only if the launcher starts daemons when none is reachable and the handle exists but holds
// no child process. Without a handle the answer is false.
bool daemon_not_started_by_app(const AppModel& model, const std::shared_ptr<DaemonLink>& handle) {
  const auto& launcher = model.context().daemon_launcher;
  return launcher && launcher->launches_when_unreachable() && handle && !handle->current_daemon_child();
}

ApplyOutcome apply_settings(AppModel& model, std::string_view mesh_id, const RestartOnSaved& check_membership) {
  struct Begun {
    OperationToken token;
    std::shared_ptr<DaemonLink> handle;
  };
  ApplyOutcome refused;
  // The checks and the start of the operation share one state update, so two applies for the same
  // mesh cannot both pass the progress check.
  std::optional<Begun> begun = update_state(model, [&](ModelState& state) -> std::optional<Begun> {
    MeshEntry* entry = state.find(mesh_id);
    if (!entry || entry->operation.progress || state.quitting || entry->no_member_list) return std::nullopt;
    if (check_files_access_notice(*entry)) {
      // Relies on the notice being set whenever the check above returns true.
      refused = {OutcomeKind::Notice, {}, *entry->notice};
      return std::nullopt;
    }
    begin_mesh_operation(*entry, std::string(kApplyingProgress), false);
    return Begun{*entry->operation.active_token, entry->runtime.daemon_handle};
  });
  if (!begun) return refused;

  ApplyRun run{model,         std::string(mesh_id),
               begun->token, MeshOperation(model, std::string(mesh_id), begun->token),
               begun->handle, daemon_not_started_by_app(model, begun->handle),
               check_membership};
  auto operation = begin_settings_operation(model, mesh_id, false);
  if (!operation) {
    // A failure to open the settings still runs on to the end of the operation below, which was
    // already begun.
    run.finish(std::move(operation).error());
  } else {
    prove_and_apply(run, std::move(*operation));
  }
  // Ends the operation before the outcome is derived, so the outcome reflects the entry as the
  // operation left it.
  if (end_mesh_operation(model, mesh_id, run.token)) refresh_mesh_list(model);
  return derive_outcome(run.op);
}

}  // namespace corvanta::app
