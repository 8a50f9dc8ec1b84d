/*
 * Carries a mesh's draft into config.toml and brings the result back into the model. save_settings
 * claims the mesh by beginning an operation, takes a snapshot of the draft, passes it to
 * write_settings and then ends the operation. The file is written between state updates, so the
 * entry can change meanwhile. The operation's token decides whether the outcome may still be
 * recorded, and the edit stamps in the snapshot decide which draft groups outlive it. Failures
 * travel back as text and end up as the mesh's notice.
 */
#include "core/app/settings/settings_save.hpp"

#include "core/app/mesh_entry.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/model_requests.hpp"
#include "core/app/operation_token.hpp"
#include "core/config/config_transaction.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app {
namespace {

// Keeps `current` only when it was changed after the operation copied it.
template <typename T>
void keep_if_changed_since(std::optional<T>& current, const std::optional<T>& taken) {
  // Equal values mean the save covered what was pending. A value entered during the save differs
  // from the one taken and waits for the next save; if nothing was taken, `current` stays.
  if (taken && current && *current == *taken) current.reset();
}

// Drops the settings part of a pending first-join setup once the saved
// settings already hold it.
void reconcile_first_join_setup(const FirstJoinLocation& where, const config::PeerSettings& saved) {
  auto setup = current_first_join_setup(where);
  if (!setup || !setup->draft) return;
  const FirstJoinLevels& levels = setup->draft->levels;
  // Applying the setup's levels to a copy shows whether they are already saved: if a single
  // setting changes, the setup still has something to give and is kept.
  config::PeerSettings with_setup = saved;
  config::apply_first_join_levels(with_setup, {levels.shell, levels.desktop, levels.files, levels.writes, levels.ports},
                                  setup->draft->export_path);
  if (with_setup != saved) return;
  // Only the draft goes; the rest of the setup is written back. A failed write is logged and does
  // not turn the finished save into a failure.
  setup->draft.reset();
  log_first_join_failure("first-join setup not stored", write_pending_first_join_setup(where.dir, *setup));
}

}  // namespace

// The status is looked at before the password, so a locked store gives Locked even for an empty
// password; Absent needs the status Stored.
PasswordCacheState password_cache_state_for(PasswordCacheStatus status, std::string_view password) {
  switch (status) {
    case PasswordCacheStatus::Locked:
      return PasswordCacheState::Locked;
    case PasswordCacheStatus::Unavailable:
      return PasswordCacheState::Failed;
    case PasswordCacheStatus::Stored:
      break;
  }
  return password.empty() ? PasswordCacheState::Absent : PasswordCacheState::Found;
}

std::optional<BegunOperation> try_begin_mesh_operation(AppModel& model, std::string_view mesh_id,
                                                       std::string_view progress, bool connection_operation,
                                                       bool check_savable) {
  // The checks and the claim share one state update, so two callers cannot both find the mesh
  // idle. Token and daemon handle are copied out in the same step and belong together.
  auto begun = update_state(model, [&](ModelState& state) -> std::optional<std::pair<OperationToken, std::shared_ptr<DaemonLink>>> {
    if (state.quitting || state.pending_operations.contains(std::string(mesh_id))) return std::nullopt;
    MeshEntry* entry = state.find(mesh_id);
    if (!entry || entry->operation.progress) return std::nullopt;
    // Comes after the busy test, so a refused attempt on a busy mesh leaves its notice alone.
    if (check_savable && (entry->no_member_list || check_files_access_notice(*entry))) return std::nullopt;
    begin_mesh_operation(*entry, std::string(progress), connection_operation);
    return std::pair{*entry->operation.active_token, entry->runtime.daemon_handle};
  });
  if (!begun) return std::nullopt;
  return BegunOperation{MeshOperation(model, std::string(mesh_id), begun->first), std::move(begun->second)};
}

void mark_membership_changed(AppModel& model, std::string_view mesh_id, OperationToken token) {
  MeshOperation(model, std::string(mesh_id), token).update([](MeshEntry& entry) {
    entry.membership_changed = true;
    // The flag is changed in place rather than replaced, so other holders of the same flag see it
    // too.
    if (entry.config_current) entry.config_current->store(false);
    entry.settings.settings_status.state = SettingsStatus::Invalidated{};
  });
}

void rebase_draft(MeshEntry& entry, const config::PeerSettings& base, const config::PeerSettings& next,
                  const std::map<uint8_t, uint64_t>& stamps, bool drop_saved_stamps) {
  // The merge sees values only. With base 1400 and next 1300, a draft set back to 1400 during the
  // write would look untouched; its newer stamp is what keeps 1400 below.
  config::PeerSettings merged = merge_settings(entry.settings.draft, base, next);
  SettingsGroups edited_since;
  for (const auto& [group, stamp] : entry.settings.edited_groups) {
    auto taken = stamps.find(group);
    // A group without a taken stamp was first edited after the snapshot. With stamp 3 taken, 3 now
    // means no further edit and 4 means a newer one.
    bool newer = taken == stamps.end() || taken->second != stamp;
    if (newer && group < config::kConfigKeyGroupCount) edited_since.insert(static_cast<SettingsGroup>(group));
  }
  // Must run before the draft is replaced, since it reads the newer edits from it.
  copy_settings_groups(merged, entry.settings.draft, edited_since);
  entry.settings.draft = std::move(merged);
  if (!drop_saved_stamps) return;
  // Only stamps that still match are forgotten; a group edited again keeps its stamp and so still
  // counts as edited.
  std::erase_if(entry.settings.edited_groups, [&](const auto& item) {
    auto taken = stamps.find(item.first);
    return taken != stamps.end() && taken->second == item.second;
  });
}

Expected<SavedSettings, std::string> write_settings(AppModel& model, std::string_view mesh_id,
                                                    SettingsOperation operation) {
  const ModelContext& context = model.context();
  config::ConfigContext config_context{config::config_file_path(context.home), std::string(mesh_id)};
  config::ConfigGuards guards;
  // These guards tie the write to the membership the operation began with; the fingerprint is
  // checked only if the operation carries a membership.
  guards.expected_mesh_id = operation.config_mesh_id;
  if (operation.membership) guards.expected_fingerprint = operation.membership->identity;
  guards.membership_current = operation.config_current;
  config::SettingsChange change{operation.loaded, operation.draft, operation.stored_password, std::nullopt,
                                operation.groups};
  // An empty pending password is still a new password; only an absent one leaves new_password
  // unset.
  if (operation.pending_password) change.new_password = *operation.pending_password;

  PasswordCache& cache = *context.password_cache;
  auto outcome = config::apply_config_change(config_context, cache, guards, change);

  MeshOperation op(model, std::string(mesh_id), operation.token);
  if (!outcome) {
    // Known by its variant: the text is for people and may change.
    if (outcome.error().kind == config::ConfigError::Kind::MembershipChanged) {
      // A reload renews the configuration flag: a save it overtook is stale, not a membership change.
      if (!op.current()) return std::unexpected(std::string(kSaveOvertaken));
      mark_membership_changed(model, mesh_id, operation.token);
    }
    return std::unexpected(outcome.error().text());
  }
  // Checked before the outcome is sorted, so an overtaken save reports that rather than a conflict
  // or a missing instance.
  if (!op.current()) return std::unexpected(std::string(kSaveOvertaken));
  if (auto* conflict = std::get_if<config::ConfigConflict>(&*outcome)) {
    op.update(
        [&](MeshEntry& entry) { entry.settings.settings_status.state = SettingsStatus::Conflict{conflict->fields}; });
    return std::unexpected(config::ConfigError::conflicting(*conflict).text());
  }
  if (std::holds_alternative<config::ConfigMissing>(*outcome)) {
    mark_membership_changed(model, mesh_id, operation.token);
    return std::unexpected(config::ConfigError::instance_missing(std::string(mesh_id)).text());
  }

  auto& applied = std::get<config::ConfigApplied>(*outcome);
  // Only settings and password are moved out; applied.password_cache is still read below.
  SavedSettings saved{std::move(applied.settings), std::move(applied.password)};
  // config.toml is already written here, so a failed cache write becomes a warning, not an error.
  bool cache_failed = !config::write_peer_settings_cache(operation.paths.cache, saved.settings);

  bool recorded = op.update([&](MeshEntry& entry) {
    // The base is the draft as taken, not `loaded`, so edits that were just saved do not count as
    // new ones.
    rebase_draft(entry, operation.draft, saved.settings, operation.edited_groups, true);
    entry.settings.loaded = saved.settings;
    entry.settings.stored_password = saved.password;
    if (entry.settings.draft.mesh_name == operation.draft.mesh_name) entry.settings.mesh_name_edited = false;
    keep_if_changed_since(entry.settings.edited_rendezvous_endpoints, operation.edited_rendezvous_endpoints);
    keep_if_changed_since(entry.settings.pending_password, operation.pending_password);
    entry.settings.password_cache_state = password_cache_state_for(applied.password_cache, saved.password.view());
    // Keeps both results, as the notice below has room for one and the password warning goes
    // first.
    entry.settings.settings_status.state = SettingsStatus::Saved{cache_failed, applied.password_cache};
    // Without a password nothing was to be stored: a secret store that is
    // missing or locked only failed to remove an item, which says nothing
    // the user must act on.
    if (applied.password_cache != PasswordCacheStatus::Stored && !saved.password.view().empty()) {
      entry.notice = std::string(kPasswordNotCached);
    } else if (cache_failed) {
      entry.notice = std::string(kSettingsCacheNotWritten);
    }
  });
  // The token can still be lost between the check above and this update; then nothing was
  // recorded.
  if (!recorded) return std::unexpected(std::string(kSettingsOperationCancelled));

  auto where = op.read([](const MeshEntry& entry) { return first_join_location(entry); });
  if (where) {
    // Runs before the load, so that the model gets the setup as it stands after the save.
    reconcile_first_join_setup(*where, saved.settings);
    load_first_join_setup(model, mesh_id);
  }
  return saved;
}

void save_settings(AppModel& model, std::string_view mesh_id) {
  auto begun = try_begin_mesh_operation(model, mesh_id, kSavingProgress, false, true);
  if (!begun) return;
  MeshOperation& op = begun->operation;
  auto operation = begin_settings_operation(model, mesh_id, true);
  if (!operation) {
    // Posted while this save's token is still the entry's; both failure paths then go on to end
    // the operation.
    op.post_notice(std::move(operation).error());
  } else if (auto saved = write_settings(model, mesh_id, std::move(*operation)); !saved) {
    op.post_notice(std::move(saved).error());
  }
  if (end_mesh_operation(model, mesh_id, op.token())) refresh_mesh_list(model);
}

}  // namespace corvanta::app
