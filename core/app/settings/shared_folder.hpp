#pragma once
// Creating the shared folder: the access levels and folder chosen for this
// device become the mesh's configuration in one step (draft, folder on disk,
// pending first-join setup, save, apply).

#include <array>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/settings/settings_apply.hpp"

namespace corvanta::app {

inline constexpr std::string_view kSharedFolderBusy = "Settings are busy or Corvanta is quitting; try again.";
inline constexpr std::string_view kSharedFolderNotCreated = "Couldn't create the shared folder: ";

// The levels of shell, Remote Desktop, files, file changes and ports.
using SharedFolderLevels = std::array<AccessLevel, 5>;

// Stores `text` as the mesh's notice, whatever operation runs.
void set_mesh_notice(AppModel& model, std::string_view mesh_id, std::string text);
// Ends the mesh's operation whatever its token.
void clear_mesh_operation(AppModel& model, std::string_view mesh_id);

// True when the final apply ended Applied or SavedWithWarning.
bool create_shared_folder(AppModel& model, std::string_view mesh_id, const SharedFolderLevels& levels,
                          std::string_view folder, const RestartOnSaved& check_membership = membership_restart());

}  // namespace corvanta::app
