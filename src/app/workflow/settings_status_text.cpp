#include "src/app/workflow/settings_status_text.hpp"

#include <variant>

#include "core/app/settings/settings_apply.hpp"
#include "core/config/config_error.hpp"

namespace corvanta::app::workflow {
namespace {

std::string conflict_text(const config::ConfigKeyGroups& groups) {
  return config::ConfigError::conflicting(config::ConfigConflict{groups}).text();
}

// The save's conflict text names the groups by their internal names; while
// the recorded outcome is that conflict, its notice says nothing the
// outcome's own sentence does not say better.
bool restates_conflict(const MeshSnapshot& mesh) {
  if (!mesh.notice) return false;
  const auto& status = mesh.settings_status.state;
  if (const auto* conflict = std::get_if<SettingsStatus::Conflict>(&status)) {
    return *mesh.notice == conflict_text(conflict->groups);
  }
  if (const auto* unsaved = std::get_if<SettingsStatus::AccessUnsaved>(&status); unsaved && unsaved->conflict) {
    return *mesh.notice == std::string(kAccessUnsavedPrefix) + conflict_text(*unsaved->conflict);
  }
  return false;
}

}  // namespace

std::string settings_status_text(const MeshSnapshot& mesh) {
  if (mesh.progress && !mesh.connection_operation) return *mesh.progress;
  if (restates_conflict(mesh)) return {};
  return mesh.notice.value_or(std::string());
}

}  // namespace corvanta::app::workflow
