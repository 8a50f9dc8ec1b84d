#pragma once
// The sharing choices of an open invite: the five levels and the export
// folder that the wizard edits before they are saved to the mesh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/first_join/first_join_files.hpp"
#include "core/config/peer_settings.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kSavedForRestartText =
    "Saved. These changes take effect the next time the service running this mesh starts.";

struct SharingChoices {
  bool saving = false;
  // The last save succeeded but takes effect when the mesh's daemon starts again.
  bool restart_pending = false;
  FirstJoinLevels levels;
  std::string export_path;
  std::optional<std::string> error_text;
  friend bool operator==(const SharingChoices&, const SharingChoices&) = default;
};

// A mesh's five levels as a draft holds them, file changes at most files.
FirstJoinLevels mesh_sharing_levels(const config::PeerSettings& settings);

// The wizard's level selector: 0 shell, 1 files, 2 writes, 3 ports, 4 desktop.
// Sets the level and keeps writes at most files; false when nothing changed
// because the choice is not allowed: an unknown selector or level, files
// without an export folder, or ports on a mesh that exposes none.
bool apply_share_level(SharingChoices& draft, uint8_t which, uint8_t level, bool ports_allowed);
// Takes an absolute folder as the export path and sets the files level to
// `target`; the keep target leaves a files level that is on and turns an off
// one to admin. False (nothing changed) for a path that is empty or relative.
bool apply_export_folder(SharingChoices& draft, std::string_view path, uint8_t target);
// What the wizard shows after a save: the error, else the restart notice.
std::optional<std::string> settings_outcome_text(const SharingChoices& draft);

}  // namespace corvanta::app::workflow
