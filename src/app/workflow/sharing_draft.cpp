/*
 * Edits the sharing choices of a draft and keeps one rule throughout: the writes level is never
 * above the files level. Each edit checks its input before it changes the draft, then calls
 * cap_writes.
 */
#include "src/app/workflow/sharing_draft.hpp"

#include <algorithm>

#include "src/app/workflow/workflow_command.hpp"

namespace corvanta::app::workflow {

namespace {

constexpr uint8_t kHighestLevel = static_cast<uint8_t>(AccessLevel::Member);

void cap_writes(FirstJoinLevels& levels) {
  // Levels compare by number, with Member (3) the highest. Files at 1 brings writes at 2 down to
  // 1, and raising files later does not bring it back.
  levels.writes = static_cast<AccessLevel>(
      std::min(static_cast<uint8_t>(levels.writes), static_cast<uint8_t>(levels.files)));
}

}  // namespace

FirstJoinLevels mesh_sharing_levels(const config::PeerSettings& settings) {
  // Filled by position: desktop comes second here, though the selector in apply_share_level
  // numbers it 4.
  FirstJoinLevels levels{settings.shell_access, settings.desktop_access, settings.files_access,
                         settings.files_write_access, settings.ports_access};
  cap_writes(levels);
  return levels;
}

bool apply_share_level(SharingChoices& draft, uint8_t which, uint8_t level, bool ports_allowed) {
  if (level > kHighestLevel) return false;
  const auto value = static_cast<AccessLevel>(level);
  FirstJoinLevels& levels = draft.levels;
  switch (which) {
    case 0: levels.shell = value; break;
    case 1:
      if (value != AccessLevel::Off && draft.export_path.empty()) return false;
      levels.files = value;
      break;
    case 2: levels.writes = value; break;
    case 3:
      if (!ports_allowed) return false;
      levels.ports = value;
      break;
    case 4: levels.desktop = value; break;
    default: return false;
  }
  cap_writes(levels);
  return true;
}

bool apply_export_folder(SharingChoices& draft, std::string_view path, uint8_t target) {
  if (path.empty() || path.front() != '/') return false;
  // The keep value is let through first because it is not a level.
  if (target != command::kKeepFilesLevel && target > kHighestLevel) return false;
  draft.export_path = std::string(path);
  if (target != command::kKeepFilesLevel) {
    draft.levels.files = static_cast<AccessLevel>(target);
  } else if (draft.levels.files == AccessLevel::Off) {
    // Writes is then capped at Admin (2), so a draft holding 3 drops to 2.
    draft.levels.files = AccessLevel::Admin;
  }
  cap_writes(draft.levels);
  return true;
}

std::optional<std::string> settings_outcome_text(const SharingChoices& draft) {
  if (draft.error_text) return draft.error_text;
  if (draft.restart_pending) return std::string(kSavedForRestartText);
  return std::nullopt;
}

}  // namespace corvanta::app::workflow
