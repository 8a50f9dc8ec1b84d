/*
 * Rereads a mesh's settings from the config file and puts them into its entry, either dropping the
 * user's edits or carrying them over. reload_settings claims the mesh, runs reload_with_token and
 * then releases the mesh whatever the outcome. The read happens between two updates of the entry,
 * so the user can go on editing meanwhile; the snapshot taken in the first update lets take_reload
 * tell the edits known at the start from later ones. Follow-up effects are collected during the
 * second update and run after it.
 */
#include "core/app/settings/settings_reload.hpp"

#include "core/app/mesh_entry.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_compare.hpp"
#include "core/app/settings/settings_save.hpp"

namespace corvanta::app {
namespace {

// What the reload works from, taken when it began.
struct ReloadSnapshot {
  // The base of the merge: what the draft held before the user changed it.
  config::PeerSettings loaded;
  config::PeerSettings draft;
  std::optional<SecretString> pending_password;
  std::optional<std::vector<std::string>> edited_rendezvous_endpoints;
  bool mesh_name_edited = false;
  std::map<uint8_t, uint64_t> edited_groups;
  std::string config_mesh_id;
  std::optional<MembershipRecord> membership;
  // A mesh already marked as changed refuses a keeping reload, even if the file's identity matches
  // again.
  bool membership_changed = false;
};

// Changes only the status; the draft, the loaded settings and the pending edits stay.
void invalidate(MeshEntry& entry) { entry.settings.settings_status.state = SettingsStatus::Invalidated{}; }

config::PeerSettings keeping_draft(const ReloadSnapshot& snapshot, const config::PeerSettings& read) {
  // Carries the draft's differences from the loaded settings over to the new read. With "Den"
  // loaded, an MTU edited to 1280 and "Study" now in the file, the result has "Study" and 1280.
  config::PeerSettings draft = merge_settings(snapshot.draft, snapshot.loaded, read);
  SettingsGroups stamped;
  for (const auto& [group, stamp] : snapshot.edited_groups) {
    if (group < config::kConfigKeyGroupCount) stamped.insert(static_cast<SettingsGroup>(group));
  }
  // The merge compares values and cannot see an edit that equals the loaded value, so stamped
  // groups are copied from the draft outright.
  copy_settings_groups(draft, snapshot.draft, stamped);
  if (snapshot.edited_rendezvous_endpoints) draft.rendezvous_endpoints = *snapshot.edited_rendezvous_endpoints;
  if (snapshot.mesh_name_edited) draft.mesh_name = snapshot.draft.mesh_name;
  return draft;
}

// Applies a read of the file to the entry (state lock held).
void take_reload(MeshEntry& entry, const ReloadSnapshot& snapshot, const LoadedInstance& read,
                 const config::PeerSettings& next_draft, bool keep_edits, PasswordCacheStatus cache_status,
                 Effects& effects) {
  rebase_draft(entry, snapshot.draft, next_draft, snapshot.edited_groups, !keep_edits);
  entry.settings.loaded = read.settings;
  entry.settings.stored_password = read.config.password;

  MembershipRecord membership = membership_of(read);
  // Must run before the identity fields below are overwritten, since it compares the read with the
  // entry's old ones.
  if (read.config.mesh_id != entry.config_mesh_id || entry.membership_changed ||
      !same_membership(membership, entry.membership)) {
    entry.runtime.members.reset();
    entry.runtime.self_peer_id.reset();
    // A new number marks the member data as belonging to another membership.
    ++entry.runtime.members_generation;
    forget_launched_settings(effects, entry);
  }
  entry.config_mesh_id = read.config.mesh_id;
  // Operations begun earlier hold the old flag and must find it false. A new object is needed
  // because setting the old one back to true would revive them.
  if (entry.config_current) entry.config_current->store(false);
  entry.config_current = std::make_shared<std::atomic<bool>>(true);
  entry.membership_changed = false;
  entry.membership = std::move(membership);
  entry.no_member_list = read.no_member_list;

  if (!keep_edits) {
    // Dropped only if it is still what the snapshot saw. A password entered while the file was
    // being read stays pending, and the endpoints below follow the same rule.
    if (entry.settings.pending_password == snapshot.pending_password) entry.settings.pending_password.reset();
    if (entry.settings.edited_rendezvous_endpoints == snapshot.edited_rendezvous_endpoints) {
      entry.settings.edited_rendezvous_endpoints.reset();
    }
    // If the name was edited during the read, the draft differs from the file and the flag stays
    // set.
    if (entry.settings.draft.mesh_name == next_draft.mesh_name) entry.settings.mesh_name_edited = false;
  }
  entry.settings.password_cache_state = password_cache_state_for(cache_status, read.config.password.view());
  entry.settings.settings_status.state = SettingsStatus::InProgress{};
}

std::optional<std::string> reload_with_token(MeshOperation& op, bool keep_edits) {
  AppModel& model = op.model();
  std::string_view mesh_id = op.mesh_id();
  ReloadSnapshot snapshot;
  bool current = op.update([&](const MeshEntry& entry) {
    snapshot = ReloadSnapshot{entry.settings.loaded,
                              entry.settings.draft,
                              entry.settings.pending_password,
                              entry.settings.edited_rendezvous_endpoints,
                              entry.settings.mesh_name_edited,
                              entry.settings.edited_groups,
                              entry.config_mesh_id,
                              entry.membership,
                              entry.membership_changed};
  });
  if (!current) return std::string(kSettingsOperationCancelled);

  std::string id(mesh_id);
  auto result = load_instance(model, mesh_id, config::default_peer_settings(mesh_id));
  if (!result) return result.error().text();
  auto* read = std::get_if<LoadedInstance>(&*result);
  // The read itself succeeded, but the result holds no such instance. Unlike a read error, this
  // invalidates the settings.
  if (!read) {
    op.update(invalidate);
    return config::ConfigError::instance_missing(id).text();
  }
  // Edits made for one membership must not be carried over to another. A plain reload skips this
  // check and accepts the new identity.
  if (keep_edits) {
    MembershipRecord membership = membership_of(*read);
    bool unchanged = read->config.mesh_id == snapshot.config_mesh_id && !snapshot.membership_changed &&
                     same_membership(membership, snapshot.membership);
    if (!unchanged) {
      op.update(invalidate);
      return membership_changed_text(mesh_id);
    }
  }

  PasswordCacheStatus cache_status =
      model.context().password_cache->try_store_cached_password(read->config.password.view(), mesh_id);
  // Built from the snapshot before the second update, so edits made since then are not in it;
  // take_reload passes the snapshot on for rebasing.
  config::PeerSettings next_draft = keep_edits ? keeping_draft(snapshot, read->settings) : read->settings;
  Effects effects;
  bool applied = op.update([&](MeshEntry& entry) {
    take_reload(entry, snapshot, *read, next_draft, keep_edits, cache_status, effects);
  });
  effects.run(model, mesh_id);
  if (!applied) return std::string(kSettingsOperationCancelled);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> reload_settings(AppModel& model, std::string_view mesh_id, bool keep_edits) {
  auto begun = try_begin_mesh_operation(model, mesh_id, kReloadingProgress, false, false);
  // Returned for an unknown mesh too. No notice is posted, as there is no operation to post it
  // through.
  if (!begun) return std::string(kSettingsBusy);
  MeshOperation& op = begun->operation;
  std::optional<std::string> text = reload_with_token(op, keep_edits);
  // Posted before the operation is ended below, while its token is still the active one.
  if (text) op.post_notice(*text);
  if (end_mesh_operation(model, mesh_id, op.token())) refresh_mesh_list(model);
  return text;
}

}  // namespace corvanta::app
