/*
 * Checks which line settings_status_text picks for a mesh from its progress, its notice and its
 * recorded settings outcome. Progress comes first unless it belongs to a start or stop, then the
 * notice, unless that notice only repeats the recorded conflict. Both tests fill a MeshSnapshot
 * from a table and compare the text.
 */
#include "src/app/workflow/settings_status_text.hpp"

#include <gtest/gtest.h>

#include "core/app/settings/settings_apply.hpp"

namespace corvanta::app::workflow {
namespace {

TEST(SettingsStatusText, ASettingsOperationElseTheNoticeNeverTheRunState) {
  struct Case {
    std::optional<std::string> progress;
    bool connection_operation;
    std::optional<std::string> notice;
    std::string text;
  };
  // In the second and third rows the progress belongs to a connection operation, so it is passed
  // over and the notice, or nothing, is shown.
  const Case cases[] = {
      {"Saving…", false, "an older notice", "Saving…"},
      {"Starting…", true, "Start failed.", "Start failed."},  // the header tells the start
      {"Stopping…", true, std::nullopt, ""},
      {std::nullopt, false, "Saved. These changes take effect the next time the service running this mesh starts.",
       "Saved. These changes take effect the next time the service running this mesh starts."},
      {std::nullopt, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    MeshSnapshot mesh;
    mesh.id = "home";
    mesh.run_state.state = MeshRunState::Running{};  // "Connected" in the header, never here
    mesh.progress = c.progress;
    mesh.connection_operation = c.connection_operation;
    mesh.notice = c.notice;
    EXPECT_EQ(settings_status_text(mesh), c.text) << c.progress.value_or("-");
  }
}

// The conflict's notice names internal groups; the bar's outcome sentence
// stands in for it, but only while it restates that conflict.
TEST(SettingsStatusText, ANoticeThatRestatesTheRecordedConflictGivesWayToTheOutcome) {
  // Has to equal the text that ConfigError makes for the DisplayName group, since the notice is
  // compared as a whole string.
  const std::string conflict = "Settings conflict with changes made outside this editor: {DisplayName}";
  const config::ConfigKeyGroups display_name{config::ConfigKeyGroup::DisplayName};
  struct Case {
    SettingsStatus status;
    std::string notice;
    std::string text;
  };
  // The first two rows match their recorded conflict exactly, the second with the access prefix in
  // front. In the others the notice differs, names other groups than the Mtu conflict on record,
  // or has no recorded conflict to restate, so it stays.
  const Case cases[] = {
      {{SettingsStatus::Conflict{display_name}}, conflict, ""},
      {{SettingsStatus::AccessUnsaved{display_name, std::nullopt, std::nullopt}},
       std::string(kAccessUnsavedPrefix) + conflict, ""},
      // Another notice, or a conflict of other groups, still speaks.
      {{SettingsStatus::Conflict{display_name}}, "Start failed.", "Start failed."},
      {{SettingsStatus::Conflict{{config::ConfigKeyGroup::Mtu}}}, conflict, conflict},
      {{SettingsStatus::AccessUnsaved{std::nullopt, std::nullopt, std::nullopt}},
       std::string(kAccessUnsavedPrefix) + "mesh configuration x: denied",
       std::string(kAccessUnsavedPrefix) + "mesh configuration x: denied"},
      {{SettingsStatus::InProgress{}}, conflict, conflict},
  };
  for (const Case& c : cases) {
    MeshSnapshot mesh;
    mesh.id = "home";
    mesh.settings_status = c.status;
    mesh.notice = c.notice;
    EXPECT_EQ(settings_status_text(mesh), c.text) << c.notice;
  }
  // Reloading after the conflict shows its progress.
  MeshSnapshot reloading;
  // The notice alone would give an empty line here, so this shows that progress is looked at
  // before the conflict.
  reloading.settings_status = {SettingsStatus::Conflict{display_name}};
  reloading.notice = conflict;
  reloading.progress = "Reloading…";
  EXPECT_EQ(settings_status_text(reloading), "Reloading…");
}

}  // namespace
}  // namespace corvanta::app::workflow
