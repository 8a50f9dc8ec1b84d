#pragma once
// Opening a settings operation: the copy of a mesh's settings, edit stamps
// and identity that a save or an apply works from without the model lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/app/settings/settings_compare.hpp"
#include "core/base/expected.hpp"

namespace corvanta::app {

inline constexpr std::string_view kNoSettingsOperation = "No settings operation is active.";
inline constexpr std::string_view kSettingsOperationCancelled = "The settings operation was cancelled.";

struct SettingsOperation {
  config::PeerSettings loaded;
  config::PeerSettings draft;  // endpoints normalised
  SettingsGroups groups;       // what the save writes
  std::map<uint8_t, uint64_t> edited_groups;
  std::optional<std::vector<std::string>> edited_rendezvous_endpoints;
  SecretString stored_password;
  std::optional<SecretString> pending_password;
  MeshPaths paths;
  std::string config_mesh_id;
  std::optional<MembershipRecord> membership;
  // Turns false once the entry's configuration is superseded; writes then refuse.
  std::shared_ptr<std::atomic<bool>> config_current;
  OperationToken token;
};

// A membership that could not be established, or that was found changed.
bool membership_marks_changed(const std::optional<MembershipRecord>& membership);
// The identity parts (peer id and key-file fingerprint) agree, or both are changed.
bool same_membership(const std::optional<MembershipRecord>& a, const std::optional<MembershipRecord>& b);

// The user's text of a membership change for `mesh_id`.
std::string membership_changed_text(std::string_view mesh_id);

// The shell account used when shell access is on and none was chosen.
const std::string& default_shell_user(const AppModel& model);

// `saving` is true for a save and for operations that save before they act.
// Commits in every case: the draft's endpoints are normalised.
Expected<SettingsOperation, std::string> begin_settings_operation(AppModel& model, std::string_view mesh_id,
                                                                  bool saving);

}  // namespace corvanta::app
