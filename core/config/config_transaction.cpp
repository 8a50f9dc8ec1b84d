/*
 * Applies a settings change to the configuration as it stands on disk now, not as it stood when
 * the caller loaded it. The transaction takes the lock, re-reads the file, checks the guards,
 * merges, validates the result and then writes. The outer apply_config_change turns its expected
 * refusals into outcomes and refreshes the password cache after a success. The two loading
 * functions at the end read without the lock.
 */
#include "core/config/config_transaction.hpp"

#include <limits>

#include "core/base/error.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/config_dir.hpp"
#include "core/config/config_lock.hpp"
#include "core/config/peer_sections.hpp"
#include "core/config/settings_group_fields.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::config {

// Compares three versions of each changed group: the file now, the base and the edit. With base
// "A" and edit "B", a file holding "A" or "B" takes the edit, while a file holding "C" is a
// conflict and keeps its value in the merged record.
MergedSettings merge_settings_change(const PeerSettings& file_values, const SettingsChange& change) {
  // Endpoints compare in their canonical spelling, so a file that spells them
  // in an older form raises no conflict; the merged record still starts from
  // the file's own values, which is what a group that is not written keeps.
  PeerSettings current = file_values;
  PeerSettings base = change.base;
  PeerSettings edited = change.edited;
  rules::normalize_config_endpoints(current);
  rules::normalize_config_endpoints(base);
  rules::normalize_config_endpoints(edited);

  MergedSettings merged{file_values, {}};
  change.changed.for_each([&](ConfigKeyGroup group) {
    // The password is not merged here; apply_config_transaction compares it and adds its conflict.
    if (group == ConfigKeyGroup::Password) return;
    bool untouched = group_equal(group, current, base);
    if (!untouched && !group_equal(group, current, edited)) {
      merged.conflicts.insert(group);
      return;
    }
    // The revision rises only when the name differs from the one in the file, and it counts from
    // the file's revision: 4 becomes 5. At the largest uint64_t it cannot rise without wrapping to
    // 0, so the change is refused as a conflict.
    if (group == ConfigKeyGroup::MeshName && change.edited.mesh_name != current.mesh_name) {
      if (current.mesh_name_rev == std::numeric_limits<uint64_t>::max()) {
        merged.conflicts.insert(group);
        return;
      }
      merged.settings.mesh_name_rev = current.mesh_name_rev + 1;
    }
    take_group(group, merged.settings, change.edited);
  });
  return merged;
}

Expected<WrittenSettings, ConfigError> apply_config_transaction(const ConfigContext& context,
                                                                const ConfigGuards& guards,
                                                                const SettingsChange& change) {
  const std::string& instance = context.instance;
  if (change.base.instance != instance || change.edited.instance != instance) {
    return std::unexpected(ConfigError::invalid_instance(instance));
  }
  // The lock file lies beside config.toml, so the directory must exist before the lock can be
  // taken.
  TRY(ensure_config_dir(context.config_path.parent_path()));
  ConfigLock lock = TRY(ConfigLock::acquire(context.config_path));

  // Tested after the lock is held, because the wait for it has no time limit and the membership
  // may end meanwhile.
  if (guards.membership_current && !guards.membership_current->load()) {
    return std::unexpected(ConfigError::membership_changed(instance));
  }
  ConfigText file = TRY(read_config_text(context.config_path));
  auto selected = select_peer_block(file.text, instance);
  if (!selected) return std::unexpected(ConfigError::instance_missing(instance));
  BlockIdentity identity = read_block_identity(selected->block);
  if (guards.expected_mesh_id && *guards.expected_mesh_id != identity.mesh_id) {
    return std::unexpected(ConfigError::membership_changed(instance));
  }
  if (guards.expected_fingerprint) {
    KeyFingerprint fingerprint = TRY(key_files_fingerprint(context));
    if (fingerprint != *guards.expected_fingerprint) return std::unexpected(ConfigError::membership_changed(instance));
  }
  TRY(require_member_list(identity, instance_directory(context), instance));

  PeerSettings current = parse_peer_block(selected->block, selected->web_services, instance);
  MergedSettings merged = merge_settings_change(current, change);

  SecretString password = identity.password;
  // Same three-way rule as for the groups: the file must still hold the password that was loaded,
  // or already hold the new one.
  if (change.new_password) {
    bool untouched = identity.password == change.base_password || identity.password == *change.new_password;
    if (untouched) {
      password = *change.new_password;
    } else {
      merged.conflicts.insert(ConfigKeyGroup::Password);
      password = SecretString();
    }
  }
  // Refused only now, so that the error names the password together with the other groups in
  // conflict.
  if (!merged.conflicts.empty()) return std::unexpected(ConfigError::conflicting({merged.conflicts}));

  // Checks the merged record rather than the edit, since an edit and an outside change can each be
  // valid and still break a rule together.
  TRY(validate_instance_config(merged.settings, instance));
  if (auto access = check_files_access(merged.settings)) return std::unexpected(ConfigError::invalid_access(*access));

  // With nothing to write the file keeps its contents, but its permissions are still tightened and
  // the file's own values returned.
  if (!change.changed.empty() || change.new_password) {
    ConfigKeyGroups groups = change.changed;
    if (change.new_password) groups.insert(ConfigKeyGroup::Password);
    return patch_config_text(context, merged.settings, password.view(), groups);
  }
  TRY(make_config_private(context.config_path));
  return WrittenSettings{std::move(merged.settings), std::move(password)};
}

Expected<ConfigChangeOutcome, ConfigError> apply_config_change(const ConfigContext& context,
                                                               PasswordCache& password_cache,
                                                               const ConfigGuards& guards,
                                                               const SettingsChange& change) {
  // The lock is released when the transaction returns; the cache is updated after.
  auto written = apply_config_transaction(context, guards, change);
  // A conflict and a missing block are ordinary outcomes for the caller to handle; other failures
  // stay errors. In none of these cases is the cache touched.
  if (!written) {
    if (written.error().kind == ConfigError::Kind::Conflict) return written.error().conflict;
    if (written.error().kind == ConfigError::Kind::InstanceMissing) return ConfigMissing{};
    return std::unexpected(std::move(written).error());
  }
  PasswordCacheStatus status = password_cache.try_store_cached_password(written->password.view(), context.instance);
  return ConfigApplied{std::move(written->settings), std::move(written->password), status};
}

// The instance comes from the record, not from the context, which supplies only the path.
Expected<std::optional<std::pair<BlockIdentity, PeerSettings>>, ConfigError> load_instance_config(
    const ConfigContext& context, const PeerSettings& record) {
  ConfigText file = TRY(read_config_text(context.config_path));
  auto identity = find_peer_block(file.text, record.instance);
  auto selected = select_peer_block(file.text, record.instance);
  if (!identity || !selected) return std::nullopt;
  return std::pair{std::move(*identity), parse_peer_block(selected->block, selected->web_services, record.instance)};
}

Expected<std::optional<BlockIdentity>, ConfigError> read_instance_block(const ConfigContext& context) {
  ConfigText file = TRY(read_config_text(context.config_path));
  return find_peer_block(file.text, context.instance);
}

}  // namespace corvanta::config
