#pragma once
// The one way the application changes a mesh's settings in config.toml: under
// the configuration lock, re-read the file, check that the membership is the
// one the settings were loaded for, merge the user's edits three-way by
// settings group, check and write through the in-place editor.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/base/expected.hpp"
#include "core/base/secret.hpp"
#include "core/config/password_cache.hpp"
#include "core/config/config_editor.hpp"
#include "core/config/config_error.hpp"
#include "core/config/config_file.hpp"
#include "core/config/key_fingerprint.hpp"
#include "core/config/peer_block.hpp"

namespace corvanta::config {

struct SettingsChange {
  PeerSettings base;    // as loaded
  PeerSettings edited;  // with the user's edits
  SecretString base_password;
  std::optional<SecretString> new_password;  // present when the user changed it
  ConfigKeyGroups changed;
};

// What the caller saw when it loaded the settings; each guard is optional.
struct ConfigGuards {
  std::optional<std::string> expected_mesh_id;
  std::optional<KeyFingerprint> expected_fingerprint;
  // True while the membership the caller loaded is still current.
  std::shared_ptr<const std::atomic<bool>> membership_current;
};

struct MergedSettings {
  PeerSettings settings;
  ConfigKeyGroups conflicts;
};

// Three-way merge by group: a changed group takes the edit unless someone
// else changed it since the base was loaded; every other group keeps the
// file's values as they are.
MergedSettings merge_settings_change(const PeerSettings& file_values, const SettingsChange& change);

Expected<WrittenSettings, ConfigError> apply_config_transaction(const ConfigContext& context,
                                                                const ConfigGuards& guards,
                                                                const SettingsChange& change);

struct ConfigApplied {
  PeerSettings settings;
  SecretString password;
  PasswordCacheStatus password_cache;
};
struct ConfigMissing {};
using ConfigChangeOutcome = std::variant<ConfigApplied, ConfigConflict, ConfigMissing>;

Expected<ConfigChangeOutcome, ConfigError> apply_config_change(const ConfigContext& context,
                                                               PasswordCache& password_cache,
                                                               const ConfigGuards& guards,
                                                               const SettingsChange& change);

// The instance's identity and record, none when it has no block.
Expected<std::optional<std::pair<BlockIdentity, PeerSettings>>, ConfigError> load_instance_config(
    const ConfigContext& context, const PeerSettings& record);

Expected<std::optional<BlockIdentity>, ConfigError> read_instance_block(const ConfigContext& context);

}  // namespace corvanta::config
