#pragma once
// Saving a mesh's draft into config.toml: the guarded start of a mesh
// operation, the shared write step and the Save command, and the rebase of
// the draft onto what was written.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_operation.hpp"
#include "core/base/expected.hpp"

namespace corvanta::app {

inline constexpr std::string_view kSavingProgress = "Saving…";
inline constexpr std::string_view kSaveOvertaken = "The settings operation was cancelled; reload to review the config.";
inline constexpr std::string_view kPasswordNotCached =
    "The settings were saved, but the password could not be stored in the secret cache.";
inline constexpr std::string_view kSettingsCacheNotWritten =
    "The settings were saved, but the app settings cache could not be stored.";

// What config.toml holds for the instance after a successful write.
struct SavedSettings {
  config::PeerSettings settings;
  SecretString password;
};

// An operation just begun, with the mesh's daemon handle (possibly null) as
// it was when it began.
struct BegunOperation {
  MeshOperation operation;
  std::shared_ptr<DaemonLink> daemon;
};

// Begins an operation on an idle mesh. Refuses while quitting, while an
// enrollment is pending for the id, for an unknown mesh or a busy one; with
// `check_savable` also for a mesh without a member list or with a
// file-sharing problem (stored as the notice). Commits in every case.
std::optional<BegunOperation> try_begin_mesh_operation(AppModel& model, std::string_view mesh_id,
                                                       std::string_view progress, bool connection_operation,
                                                       bool check_savable);

// Writes the operation's groups into config.toml and records the outcome
// while the operation's token is current. Call with no model lock held.
Expected<SavedSettings, std::string> write_settings(AppModel& model, std::string_view mesh_id,
                                                    SettingsOperation operation);

// The Save command; its outcome is left in the model.
void save_settings(AppModel& model, std::string_view mesh_id);

// While `token` is current: the membership changed, the configuration the
// entry was built from no longer counts, and its settings are invalidated.
void mark_membership_changed(AppModel& model, std::string_view mesh_id, OperationToken token);

// Rebases the entry's draft onto `next` (state lock held): groups untouched
// since `base` follow `next`, groups edited since `stamps` was taken keep the
// draft's values. `drop_saved_stamps` forgets the stamps in `stamps`.
void rebase_draft(MeshEntry& entry, const config::PeerSettings& base, const config::PeerSettings& next,
                  const std::map<uint8_t, uint64_t>& stamps, bool drop_saved_stamps);

// The password cache state (0 cached, 1 nothing to cache, 2 locked, 3
// unavailable) after storing `password` answered `status`.
PasswordCacheState password_cache_state_for(PasswordCacheStatus status, std::string_view password);

}  // namespace corvanta::app
