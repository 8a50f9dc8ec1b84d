#pragma once
// Rereading a mesh's block of config.toml: a plain reload takes the file's
// values, a keeping reload rebases the user's edits onto them and refuses
// when the mesh's identity changed.

#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"

namespace corvanta::app {

inline constexpr std::string_view kReloadingProgress = "Reloading…";
inline constexpr std::string_view kSettingsBusy = "Settings are busy.";
inline constexpr std::string_view kMeshNoLongerExists = "The mesh no longer exists.";

// Nothing when the reload was applied, else the text to show.
std::optional<std::string> reload_settings(AppModel& model, std::string_view mesh_id, bool keep_edits);

}  // namespace corvanta::app
