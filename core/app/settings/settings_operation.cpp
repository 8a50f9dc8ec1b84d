/*
 * Checks that a mesh may be saved or applied and copies what that work needs out of the model.
 * begin_settings_operation expects an operation to be active already, since it takes over that
 * operation's token and does not start one. Checks, normalising and copying happen in a single
 * update_state call, so the copy is consistent. The membership helpers supply the identity test
 * used here and by other settings code.
 */
#include "core/app/settings/settings_operation.hpp"

#include "core/app/model_access.hpp"
#include "core/app/operation_token.hpp"
#include "core/config/config_error.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::app {

bool membership_marks_changed(const std::optional<MembershipRecord>& membership) {
  return !membership || !membership->identity;
}

// Two changed memberships count as the same, so an absent record matches one without an identity.
// Past the first return both sides agree, and when neither is changed both records exist and can
// be dereferenced.
bool same_membership(const std::optional<MembershipRecord>& a, const std::optional<MembershipRecord>& b) {
  bool a_changed = membership_marks_changed(a);
  if (a_changed != membership_marks_changed(b)) return false;
  return a_changed || a->identity == b->identity;
}

std::string membership_changed_text(std::string_view mesh_id) {
  return config::ConfigError::membership_changed(std::string(mesh_id)).text();
}

const std::string& default_shell_user(const AppModel& model) { return model.context().user_name; }

Expected<SettingsOperation, std::string> begin_settings_operation(AppModel& model, std::string_view mesh_id,
                                                                  bool saving) {
  const std::string& shell_user = default_shell_user(model);
  return update_state(model, [&](ModelState& state) -> Expected<SettingsOperation, std::string> {
    MeshEntry* entry = state.find(mesh_id);
    std::string id(mesh_id);
    // The first check that fails decides the text. All of them come before the first write, so a
    // refusal leaves the draft as it was.
    if (!entry) return std::unexpected(config::ConfigError::instance_missing(id).text());
    if (entry->no_member_list) return std::unexpected(config::ConfigError::legacy_instance(id).text());
    if (entry->membership_changed || membership_marks_changed(entry->membership)) {
      return std::unexpected(membership_changed_text(mesh_id));
    }
    if (!entry->operation.active_token) return std::unexpected(std::string(kNoSettingsOperation));
    if (!shows_its_current_operation(*entry)) return std::unexpected(std::string(kSettingsOperationCancelled));

    // The comparison uses a normalised copy, so a different spelling of the same endpoint is not
    // taken for a change. The entry's own loaded settings stay as they are, and that form goes
    // into the operation.
    config::PeerSettings loaded = entry->settings.loaded;
    rules::normalize_config_endpoints(loaded);
    rules::normalize_config_endpoints(entry->settings.draft);
    SettingsGroups changed = settings_change_set(entry->settings.draft, loaded);
    // The default account is filled in only for a save that changes the Shell group, with access
    // on and no account chosen. An untouched shell setting is not altered by saving something
    // else.
    if (saving && changed.contains(SettingsGroup::Shell) && entry->settings.draft.shell_access != AccessLevel::Off &&
        entry->settings.draft.shell_user.empty()) {
      entry->settings.draft.shell_user = shell_user;
    }
    // Keeps the separate record equal to the draft, whose endpoints were just normalised.
    if (entry->settings.edited_rendezvous_endpoints)
      entry->settings.edited_rendezvous_endpoints = entry->settings.draft.rendezvous_endpoints;

    SettingsOperation operation;
    operation.loaded = entry->settings.loaded;
    operation.draft = entry->settings.draft;
    operation.groups = changed;
    // Stamped groups join those that differ by value, so a setting edited back to its loaded value
    // is still part of the operation. Numbers from kConfigKeyGroupCount up are passed over here.
    for (const auto& [group, stamp] : entry->settings.edited_groups) {
      if (group < config::kConfigKeyGroupCount) operation.groups.insert(static_cast<SettingsGroup>(group));
    }
    if (entry->settings.edited_rendezvous_endpoints) operation.groups.insert(SettingsGroup::Rendezvous);
    if (entry->settings.mesh_name_edited) operation.groups.insert(SettingsGroup::MeshName);
    operation.edited_groups = entry->settings.edited_groups;
    operation.edited_rendezvous_endpoints = entry->settings.edited_rendezvous_endpoints;
    operation.stored_password = entry->settings.stored_password;
    operation.pending_password = entry->settings.pending_password;
    operation.paths = entry->paths;
    operation.config_mesh_id = entry->config_mesh_id;
    operation.membership = entry->membership;
    // The pointer is shared, not the value, so a reload that turns the flag false is seen by an
    // operation already holding it.
    operation.config_current = entry->config_current;
    operation.token = *entry->operation.active_token;
    return operation;
  });
}

}  // namespace corvanta::app
