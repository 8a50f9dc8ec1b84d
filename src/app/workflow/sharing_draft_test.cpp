/*
 * Checks the edits to a sharing draft: each selector changes its own level, writes stays at or
 * below files, and a refused choice leaves the levels as they were. The tables give levels as the
 * raw numbers the wizard sends and expect the named values, and a last test covers the text shown
 * after a save.
 */
#include "src/app/workflow/sharing_draft.hpp"

#include <gtest/gtest.h>

#include "src/app/workflow/workflow_command.hpp"

namespace corvanta::app::workflow {
namespace {

using L = AccessLevel;

// Starts with an export folder, without which apply_share_level refuses any files level but Off.
SharingChoices with_folder(FirstJoinLevels levels) { return SharingChoices{false, false, levels, "/srv/share", {}}; }

TEST(SharingDraftTest, LevelsLandInTheirOwnSlotsAndWritesNeverExceedFiles) {
  struct Case {
    const char* name;
    uint8_t which;
    uint8_t level;
    FirstJoinLevels expected;
  };
  // Start: files Member (3), writes Admin (2).
  const FirstJoinLevels start{L::Off, L::Off, L::Member, L::Admin, L::Off};
  // Expected levels are listed as shell, desktop, files, writes, ports, which is not the
  // selector's order. In the fourth row writes is asked for 3 and gets it, since files is 3 too;
  // in the fifth, files drops to 1 and takes writes from 2 to 1.
  const std::vector<Case> cases = {
      {"shell", 0, 2, {L::Admin, L::Off, L::Member, L::Admin, L::Off}},
      {"desktop", 4, 3, {L::Off, L::Member, L::Member, L::Admin, L::Off}},
      {"ports", 3, 1, {L::Off, L::Off, L::Member, L::Admin, L::Owner}},
      {"writes raised above files is capped", 2, 3, {L::Off, L::Off, L::Member, L::Member, L::Off}},
      {"files lowered below writes lowers writes", 1, 1, {L::Off, L::Off, L::Owner, L::Owner, L::Off}},
      {"files off turns writes off", 1, 0, {L::Off, L::Off, L::Off, L::Off, L::Off}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharingChoices draft = with_folder(start);
    EXPECT_TRUE(apply_share_level(draft, c.which, c.level, true));
    EXPECT_EQ(draft.levels, c.expected);
  }
}

TEST(SharingDraftTest, ChoicesThatAreNotAllowedChangeNothing) {
  const FirstJoinLevels start{L::Off, L::Off, L::Off, L::Off, L::Off};
  SharingChoices no_folder{false, false, start, "", {}};
  EXPECT_FALSE(apply_share_level(no_folder, 1, 2, true));  // files need a folder
  EXPECT_TRUE(apply_share_level(no_folder, 1, 0, true));   // but may be turned off
  SharingChoices draft = with_folder(start);
  EXPECT_FALSE(apply_share_level(draft, 3, 2, false));  // no ports exposed
  // Selector 5 is one past the last, and level 4 below is one past Member.
  EXPECT_FALSE(apply_share_level(draft, 5, 2, true));
  EXPECT_FALSE(apply_share_level(draft, 0, 4, true));
  EXPECT_EQ(draft.levels, start);
}

TEST(SharingDraftTest, AnExportFolderSetsThePathAndTheFilesLevel) {
  struct Case {
    const char* path;
    L files_before;
    uint8_t target;
    bool applied;
    L files_after;
  };
  // The first two rows keep the files level, where Off becomes Admin and Member stays. The last
  // three are refused for a relative path, an empty path and a target that is neither a level nor
  // the keep value.
  const Case cases[] = {
      {"/srv/a", L::Off, command::kKeepFilesLevel, true, L::Admin},
      {"/srv/a", L::Member, command::kKeepFilesLevel, true, L::Member},
      {"/srv/a", L::Member, 1, true, L::Owner},
      {"relative/a", L::Off, 2, false, L::Off},
      {"", L::Off, 2, false, L::Off},
      {"/srv/a", L::Off, 9, false, L::Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.target));
    // Writes starts at Member, above files in some rows, so an applied folder has to cap it as
    // well.
    SharingChoices draft{false, false, {L::Off, L::Off, c.files_before, L::Member, L::Off}, "", {}};
    EXPECT_EQ(apply_export_folder(draft, c.path, c.target), c.applied);
    EXPECT_EQ(draft.levels.files, c.files_after);
    EXPECT_EQ(draft.export_path, c.applied ? c.path : "");
    if (c.applied) {
      EXPECT_LE(static_cast<uint8_t>(draft.levels.writes), static_cast<uint8_t>(draft.levels.files));
    }
  }
}

TEST(SharingDraftTest, TheOutcomeTextPrefersTheError) {
  SharingChoices draft;
  EXPECT_EQ(settings_outcome_text(draft), std::nullopt);
  draft.restart_pending = true;
  EXPECT_EQ(settings_outcome_text(draft), std::string(kSavedForRestartText));
  // restart_pending is still set, so the error has to win over the restart notice.
  draft.error_text = "Settings weren't saved; try again.";
  EXPECT_EQ(settings_outcome_text(draft), "Settings weren't saved; try again.");
}

}  // namespace
}  // namespace corvanta::app::workflow
