/*
 * Exercises reload_settings on a mesh with unsaved edits while the config file changes underneath
 * it. The tests contrast a plain reload, which drops the edits, with a keeping one, which rebases
 * them, and cover a changed identity, a busy mesh, a missing block and a save overtaken by a
 * reload. They check the entry afterwards, since a refusal must leave the edits in place.
 */
#include "core/app/settings/settings_reload.hpp"

#include <gtest/gtest.h>

#include "core/app/settings/settings_edit.hpp"
#include "core/app/settings/settings_save.hpp"
#include "core/app/settings/settings_test_support.hpp"

namespace corvanta::app {
namespace {

using namespace setting_edit;

const std::string kReloadedHome =
    "[[peer]]\nname = \"home\"\nmesh_id = \"m1\"\npassword = \"secret\"\n"
    "rendezvous_endpoints = [\"corvanta://mesh-a\"]\ndisplay_name = \"Den\"\n";

class ReloadSettingsTest : public testing::SettingsTest {
 protected:
  // Every test starts with an MTU of 1280, which has a stamp, and a pending password, which has
  // none. Neither is in the file.
  void SetUp() override {
    write_config(kReloadedHome);
    load();
    ASSERT_FALSE(apply_setting_change(model, Mtu{1280}, "home"));
    ASSERT_FALSE(apply_setting_change(model, RendezvousPassword{SecretString("typed")}, "home"));
  }
  // Replaces the first match only. The text must occur in the file, otherwise replace throws
  // out_of_range.
  void rewrite(std::string_view from, std::string_view to) {
    std::string text = read_config();
    text.replace(text.find(from), from.size(), to);
    write_config(text);
  }
  static constexpr uint8_t kMtuGroup = static_cast<uint8_t>(SettingsGroup::Mtu);
};

TEST_F(ReloadSettingsTest, PlainReloadDiscardsTheEdits) {
  rewrite("display_name = \"Den\"", "display_name = \"Study\"");
  EXPECT_EQ(reload_settings(model, "home", false), std::nullopt);
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.draft.mtu, config::kDefaultMtu);
  EXPECT_EQ(e.settings.draft.display_name, "Study");
  // Without edits the draft and the loaded settings are both exactly what was read.
  EXPECT_EQ(e.settings.loaded, e.settings.draft);
  EXPECT_TRUE(e.settings.edited_groups.empty());
  EXPECT_FALSE(e.settings.pending_password);
  EXPECT_FALSE(e.operation.progress);
  EXPECT_FALSE(e.notice);
  // The cache received the file's password, not the one that was typed and dropped.
  EXPECT_EQ(e.settings.password_cache_state, PasswordCacheState::Found);
}

TEST_F(ReloadSettingsTest, KeepingReloadRebasesTheEdits) {
  // Holds on to the old flag object, because the reload puts a new one into the entry.
  auto old_generation = entry().config_current;
  rewrite("display_name = \"Den\"", "display_name = \"Study\"");
  EXPECT_EQ(reload_settings(model, "home", true), std::nullopt);
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.draft.display_name, "Study");
  EXPECT_EQ(e.settings.draft.mtu, 1280);
  EXPECT_EQ(e.settings.loaded.display_name, "Study");
  // The stamp survives, so a later save still treats the MTU as edited.
  EXPECT_TRUE(e.settings.edited_groups.contains(kMtuGroup));
  EXPECT_EQ(e.settings.pending_password, SecretString("typed"));
  EXPECT_FALSE(old_generation->load());
  EXPECT_TRUE(e.config_current->load());
}

TEST_F(ReloadSettingsTest, IdentityChangeRefusesTheKeepingReloadOnly) {
  config::MeshCacheDir cache = entry().paths.cache;
  // Leaves a launched snapshot on disk, so the test can tell which reload removes it.
  ASSERT_TRUE(config::write_launched_snapshot(cache, std::string(64, 'a')));
  rewrite("\"m1\"", "\"m2\"");
  EXPECT_EQ(reload_settings(model, "home", true),
            "The membership for peer instance 'home' changed. Reload before saving Settings.");
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.settings_status.state, SettingsStatus{SettingsStatus::Invalidated{}}.state);
  EXPECT_EQ(e.notice, "The membership for peer instance 'home' changed. Reload before saving Settings.");
  // The refused reload took over nothing from the file: the old identity, the edit and the
  // launched snapshot are all still there.
  EXPECT_EQ(e.config_mesh_id, "m1");
  EXPECT_EQ(e.settings.draft.mtu, 1280);
  EXPECT_TRUE(config::read_launched_snapshot(cache));

  // Starting from 4 makes the single step to 5 visible when the plain reload accepts "m2".
  with_entry([](MeshEntry& entry) { entry.runtime.members_generation = 4; });
  EXPECT_EQ(reload_settings(model, "home", false), std::nullopt);
  e = entry();
  EXPECT_EQ(e.config_mesh_id, "m2");
  EXPECT_EQ(e.runtime.members_generation, 5u);
  EXPECT_EQ(e.settings.settings_status.state, SettingsStatus{}.state);
  EXPECT_FALSE(config::read_launched_snapshot(cache));
  // A save is possible again.
  ASSERT_FALSE(apply_setting_change(model, Mtu{1300}, "home"));
  save_settings(model, "home");
  EXPECT_EQ(entry().settings.loaded.mtu, 1300);
}

TEST_F(ReloadSettingsTest, BusyMeshIsLeftAlone) {
  // Progress text alone is enough to make the mesh count as busy.
  with_entry([](MeshEntry& e) { e.operation.progress = "Saving…"; });
  EXPECT_EQ(reload_settings(model, "home", false), kSettingsBusy);
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.draft.mtu, 1280);
  EXPECT_FALSE(e.notice);
  // A mesh that does not exist gives the same text as a busy one.
  EXPECT_EQ(reload_settings(model, "nowhere", false), kSettingsBusy);
}

TEST_F(ReloadSettingsTest, DeletedBlockIsReported) {
  write_config("");
  EXPECT_EQ(reload_settings(model, "home", false), "peer instance 'home' does not exist");
  MeshEntry e = entry();
  // The missing block marks the settings as invalidated, and the returned text also becomes the
  // notice.
  EXPECT_EQ(e.settings.settings_status.state, SettingsStatus{SettingsStatus::Invalidated{}}.state);
  EXPECT_EQ(e.notice, "peer instance 'home' does not exist");
}

TEST_F(ReloadSettingsTest, ReloadDuringASaveDiscardsTheSave) {
  ASSERT_TRUE(try_begin_mesh_operation(model, "home", kSavingProgress, false, true));
  // The save's copy is taken now and shares the configuration flag that the reload is about to
  // turn false.
  auto operation = begin_settings_operation(model, "home", true);
  ASSERT_TRUE(operation);
  // Clearing the progress lets the reload start while the save's copy is still waiting to be
  // written.
  with_entry([](MeshEntry& e) { e.operation.progress.reset(); });
  EXPECT_EQ(reload_settings(model, "home", false), std::nullopt);
  auto saved = write_settings(model, "home", std::move(*operation));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kSaveOvertaken);
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.draft.mtu, config::kDefaultMtu);
  // Being overtaken is not a change of membership, so the mesh must not be marked as if it were.
  EXPECT_FALSE(e.membership_changed);
}

}  // namespace
}  // namespace corvanta::app
