/*
 * Runs saves against a real config.toml and compares the file, the entry and the secret store
 * afterwards. The fixture writes two peers and loads "home"; the tests then change the entry
 * directly, in place of an editor. Most of the save tests call save_settings, while those that
 * need something to happen in the middle of a save use begin_save, make their change and then call
 * write_settings. The last tests look at begin_settings_operation alone, at what it refuses and
 * which groups it picks.
 */
#include "core/app/settings/settings_save.hpp"

#include <gtest/gtest.h>

#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_test_support.hpp"

namespace corvanta::app {
namespace {

using testing::peer_block;

// A peer no test edits, with a comment of its own, so comparing the whole file also shows that a
// save leaves its neighbours as written.
const std::string kSavedOther = "# kept as written\n[[peer]]\nname = \"work\"\nmesh_id = \"w1\"\nmtu = 1500\n\n";
// Stands last in the file, so text appended to it belongs to "home". The odd spacing and the
// comment after mtu show how much of an edited line is replaced.
const std::string kSavedHome =
    "[[peer]]\nname = \"home\"\nmesh_id = \"m1\"\npassword = \"secret\"\n"
    "rendezvous_endpoints = [\"corvanta://mesh-a\"]\nmtu = 1400   # the usual\ndisplay_name = \"Den\"\n";

class SaveSettingsTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    write_config(kSavedOther + kSavedHome);
    load();
  }
  // Changes the value and gives the group a fresh stamp. The counter grows with each edit, so a
  // repeated edit differs from the stamp a running save has taken.
  void set_mtu(uint16_t mtu) {
    with_entry([&](MeshEntry& e) {
      e.settings.draft.mtu = mtu;
      e.settings.edited_groups[static_cast<uint8_t>(SettingsGroup::Mtu)] = ++e.settings.edit_counter;
    });
  }
  // Begins a save the way the Save command does, without writing.
  SettingsOperation begin_save() {
    // The returned operation is dropped at once, but the entry keeps its token and progress, so
    // the mesh stays busy until the operation is ended or replaced.
    EXPECT_TRUE(try_begin_mesh_operation(model, "home", kSavingProgress, false, true));
    // This is the snapshot: what a test changes after this call counts as made during the save.
    auto operation = begin_settings_operation(model, "home", true);
    EXPECT_TRUE(operation) << operation.error();
    return std::move(*operation);
  }
};

TEST_F(SaveSettingsTest, SaveRewritesOnlyTheEditedLine) {
  set_mtu(1280);
  save_settings(model, "home");
  std::string expected = kSavedOther + kSavedHome;
  // The 24 characters cover the old value, the three spaces and the comment, so the edited line
  // loses its comment while the rest stays byte for byte.
  expected.replace(expected.find("mtu = 1400   # the usual"), 24, "mtu = 1280");
  EXPECT_EQ(read_config(), expected);
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.loaded.mtu, 1280);
  // An equal draft and no stamps left mean that nothing remains to be saved.
  EXPECT_EQ(e.settings.draft, e.settings.loaded);
  EXPECT_TRUE(e.settings.edited_groups.empty());
  EXPECT_EQ(e.settings.settings_status.state,
            (SettingsStatus{SettingsStatus::Saved{false, PasswordCacheStatus::Stored}}.state));
  EXPECT_EQ(e.settings.password_cache_state, PasswordCacheState::Found);
  EXPECT_FALSE(e.operation.progress);
  EXPECT_FALSE(e.operation.active_token);
  EXPECT_FALSE(e.notice);
  EXPECT_EQ(config::read_cached_peer_settings(e.paths.cache), e.settings.loaded);
}

TEST_F(SaveSettingsTest, OutsideEditOfTheSameGroupIsAConflictThatKeepsFileAndDraft) {
  set_mtu(1280);
  std::string outside = kSavedOther + kSavedHome;
  // Three values now differ: 1400 was loaded, the draft wants 1280 and the file says 1300. Neither
  // side may silently win.
  outside.replace(outside.find("mtu = 1400"), 10, "mtu = 1300");
  write_config(outside);
  save_settings(model, "home");
  EXPECT_EQ(read_config(), outside);
  MeshEntry e = entry();
  EXPECT_EQ(e.notice, "Settings conflict with changes made outside this editor: {Mtu}");
  EXPECT_EQ(e.settings.settings_status.state, (SettingsStatus{SettingsStatus::Conflict{{SettingsGroup::Mtu}}}.state));
  EXPECT_EQ(e.settings.draft.mtu, 1280);
  // A conflict records its status and notice only, so the loaded value is still the one from
  // before the outside edit.
  EXPECT_EQ(e.settings.loaded.mtu, 1400);
  EXPECT_FALSE(e.operation.progress);
}

TEST_F(SaveSettingsTest, ConflictListsItsGroupsInOrder) {
  set_mtu(1280);
  with_entry([](MeshEntry& e) {
    // No stamp is set here; that the draft differs from the loaded settings is enough to make
    // Shell part of the save.
    e.settings.draft.shell_access = AccessLevel::Owner;
    e.settings.draft.shell_user = "alice";
  });
  std::string outside = kSavedOther + kSavedHome + "shell_access = \"admin\"\n";
  outside.replace(outside.find("mtu = 1400"), 10, "mtu = 1300");
  write_config(outside);
  save_settings(model, "home");
  EXPECT_EQ(entry().notice, "Settings conflict with changes made outside this editor: {Mtu, Shell}");
}

TEST_F(SaveSettingsTest, StaleTokenDropsTheOutcome) {
  set_mtu(1280);
  SettingsOperation operation = begin_save();
  // Beginning another operation gives the entry a new token, as a reload would, and leaves the
  // save holding an old one.
  with_entry([](MeshEntry& e) { begin_mesh_operation(e, "Reloading…", false); });
  auto saved = write_settings(model, "home", std::move(operation));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kSaveOvertaken);
  MeshEntry e = entry();
  // The entry keeps 1400 whatever the file holds by now, because the outcome of an overtaken save
  // is not recorded.
  EXPECT_EQ(e.settings.loaded.mtu, 1400);
  EXPECT_EQ(e.operation.progress, "Reloading…");
  EXPECT_EQ(e.settings.settings_status.state, SettingsStatus{}.state);
}

TEST_F(SaveSettingsTest, SupersededConfigurationIsAMembershipChange) {
  set_mtu(1280);
  SettingsOperation operation = begin_save();
  // The flag goes off while the token is still current, which sets this case apart from an
  // overtaken save: it is reported as a changed membership.
  operation.config_current->store(false);
  // Copied now because the operation is moved into write_settings, and the token is needed to end
  // it by hand.
  OperationToken token = operation.token;
  auto saved = write_settings(model, "home", std::move(operation));
  EXPECT_EQ(saved.error(),
            "The membership for peer instance 'home' changed. Reload before saving Settings.");
  MeshEntry e = entry();
  EXPECT_TRUE(e.membership_changed);
  EXPECT_EQ(e.settings.settings_status.state, SettingsStatus{SettingsStatus::Invalidated{}}.state);
  EXPECT_EQ(read_config(), kSavedOther + kSavedHome);
  // Without this the mesh would still be busy and the next save would return without leaving a
  // notice.
  end_mesh_operation(model, "home", token);
  // Later settings operations refuse until a reload.
  save_settings(model, "home");
  EXPECT_EQ(entry().notice, "The membership for peer instance 'home' changed. Reload before saving Settings.");
}

TEST_F(SaveSettingsTest, ChangedMeshIdInTheFileIsAMembershipChange) {
  set_mtu(1280);
  std::string outside = kSavedOther + kSavedHome;
  // The instance is still found by its name; only its mesh id no longer matches the one loaded.
  outside.replace(outside.find("\"m1\""), 4, "\"m2\"");
  write_config(outside);
  save_settings(model, "home");
  MeshEntry e = entry();
  EXPECT_EQ(e.notice, "The membership for peer instance 'home' changed. Reload before saving Settings.");
  EXPECT_TRUE(e.membership_changed);
  // The entry's flag is off as well, not just its own mark.
  EXPECT_FALSE(e.config_current->load());
}

TEST_F(SaveSettingsTest, MissingInstanceInvalidatesTheEntry) {
  set_mtu(1280);
  // Now the whole block is gone, so the text differs from a changed id, but the entry is
  // invalidated in the same way.
  write_config(kSavedOther);
  save_settings(model, "home");
  MeshEntry e = entry();
  EXPECT_EQ(e.notice, "peer instance 'home' does not exist");
  EXPECT_EQ(e.settings.settings_status.state, SettingsStatus{SettingsStatus::Invalidated{}}.state);
}

TEST_F(SaveSettingsTest, EditDuringSaveSurvivesTheRebase) {
  with_entry([](MeshEntry& e) {
    e.settings.draft.display_name = "Study";
    e.settings.edited_groups[static_cast<uint8_t>(SettingsGroup::DisplayName)] = ++e.settings.edit_counter;
  });
  SettingsOperation operation = begin_save();
  // Comes after the snapshot, so this save writes the display name but not the new mtu.
  set_mtu(1280);
  ASSERT_TRUE(write_settings(model, "home", std::move(operation)));
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.loaded.display_name, "Study");
  // The saved settings still hold 1400, while the draft keeps 1280 as a later edit.
  EXPECT_EQ(e.settings.loaded.mtu, 1400);
  EXPECT_EQ(e.settings.draft.mtu, 1280);
  EXPECT_EQ(e.settings.draft.display_name, "Study");
  // The display name's stamp was saved and forgotten; the mtu's was not in the snapshot and
  // remains.
  ASSERT_EQ(e.settings.edited_groups.size(), 1u);
  EXPECT_TRUE(e.settings.edited_groups.contains(static_cast<uint8_t>(SettingsGroup::Mtu)));
}

TEST_F(SaveSettingsTest, PendingPasswordIsSavedAndCached) {
  // No group is stamped: a pending password by itself is enough to be saved.
  with_entry([](MeshEntry& e) { e.settings.pending_password = SecretString("fresh"); });
  save_settings(model, "home");
  MeshEntry e = entry();
  EXPECT_NE(read_config().find("password = \"fresh\""), std::string::npos);
  EXPECT_EQ(e.settings.stored_password.view(), "fresh");
  EXPECT_FALSE(e.settings.pending_password);
  EXPECT_EQ(fixture.passwords->read_secret_item("home").password.view(), "fresh");
  EXPECT_FALSE(e.notice);
}

TEST_F(SaveSettingsTest, EmptyPasswordNeedsNoCacheAndShowsNoNotice) {
  // An optional that holds an empty password asks for the password to be cleared, unlike one that
  // holds nothing.
  with_entry([](MeshEntry& e) { e.settings.pending_password = SecretString(""); });
  save_settings(model, "home");
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.password_cache_state, PasswordCacheState::Absent);
  EXPECT_FALSE(e.notice);

  // Nor when the secret store cannot even remove the item.
  fixture.passwords->locked = true;
  // The first save left an empty stored password, so the locked store has nothing to keep and the
  // second save gives no warning.
  set_mtu(1280);
  save_settings(model, "home");
  e = entry();
  EXPECT_EQ(e.settings.loaded.mtu, 1280);
  EXPECT_FALSE(e.notice);
}

TEST_F(SaveSettingsTest, LockedSecretStoreIsAWarning) {
  set_mtu(1280);
  // Only the mtu is edited, but "home" has the password "secret" from the file, so the locked
  // store matters to this save too.
  fixture.passwords->locked = true;
  save_settings(model, "home");
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.loaded.mtu, 1280);
  EXPECT_EQ(e.settings.password_cache_state, PasswordCacheState::Locked);
  // The state is Saved and not a failure, because config.toml was written before the warning
  // arose.
  EXPECT_EQ(e.settings.settings_status.state,
            (SettingsStatus{SettingsStatus::Saved{false, PasswordCacheStatus::Locked}}.state));
  EXPECT_EQ(e.notice, kPasswordNotCached);
}

TEST_F(SaveSettingsTest, BusyOrUnsavableMeshIsNotSaved) {
  set_mtu(1280);
  // Progress text without a token is enough to make the mesh busy.
  with_entry([](MeshEntry& e) { e.operation.progress = "Stopping…"; });
  save_settings(model, "home");
  EXPECT_FALSE(entry().notice);
  EXPECT_EQ(entry().operation.progress, "Stopping…");

  with_entry([](MeshEntry& e) {
    e.operation.progress.reset();
    // File access without a folder to export is refused before an operation begins, so the reason
    // is left as the notice and no progress is shown.
    e.settings.draft.files_access = AccessLevel::Admin;
  });
  save_settings(model, "home");
  MeshEntry e = entry();
  EXPECT_EQ(e.notice, "files_access = \"admin\" needs export_root (--export-root)");
  EXPECT_FALSE(e.operation.progress);
  EXPECT_EQ(read_config(), kSavedOther + kSavedHome);

  EXPECT_FALSE(try_begin_mesh_operation(model, "nowhere", kSavingProgress, false, true));
}

TEST_F(SaveSettingsTest, ShellUserDefaultsOnSaveNotOnApply) {
  with_entry([](MeshEntry& e) { e.settings.draft.shell_access = AccessLevel::Member; });
  // Both calls below run under this one operation: taking a snapshot needs an active token but
  // does not use it up.
  with_entry([](MeshEntry& e) { begin_mesh_operation(e, "Applying…", false); });
  auto apply = begin_settings_operation(model, "home", false);
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->draft.shell_user, "");
  auto save = begin_settings_operation(model, "home", true);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->draft.shell_user, "alice");
  // Shell carries no stamp; the changed access level alone brings it in.
  EXPECT_TRUE(save->groups.contains(SettingsGroup::Shell));
}

TEST_F(SaveSettingsTest, BeginSettingsOperationRefusalsInOrder) {
  EXPECT_EQ(begin_settings_operation(model, "home", true).error(), kNoSettingsOperation);
  with_entry([](MeshEntry& e) {
    begin_mesh_operation(e, "Saving…", false);
    // Makes the token older than the one the entry has just handed out, as if a later operation
    // had replaced it.
    e.operation.active_token->generation -= 1;
  });
  EXPECT_EQ(begin_settings_operation(model, "home", true).error(), kSettingsOperationCancelled);
  // The stale token is left in place, so this answer shows that membership is checked before the
  // token. The next step adds the missing member list on top in the same way and shows that it
  // comes earlier still.
  with_entry([](MeshEntry& e) { e.membership_changed = true; });
  EXPECT_EQ(begin_settings_operation(model, "home", true).error(),
            "The membership for peer instance 'home' changed. Reload before saving Settings.");
  with_entry([](MeshEntry& e) { e.no_member_list = true; });
  EXPECT_EQ(begin_settings_operation(model, "home", true).error(),
            "peer instance 'home' has no member list; make this PC the owner or rejoin with an invite first");
  EXPECT_EQ(begin_settings_operation(model, "gone", true).error(), "peer instance 'gone' does not exist");
}

TEST_F(SaveSettingsTest, OperationGroupsIncludeForcedOnes) {
  with_entry([](MeshEntry& e) {
    // None of these three differs in value from what was loaded: the name has only its flag, the
    // endpoints repeat the file's and Tun has only a stamp. Each must still be part of the save.
    e.settings.mesh_name_edited = true;
    e.settings.edited_rendezvous_endpoints = std::vector<std::string>{"corvanta://mesh-a"};
    e.settings.edited_groups[static_cast<uint8_t>(SettingsGroup::Tun)] = 1;
    begin_mesh_operation(e, "Saving…", false);
  });
  auto operation = begin_settings_operation(model, "home", true);
  ASSERT_TRUE(operation);
  EXPECT_EQ(operation->groups, (SettingsGroups{SettingsGroup::Rendezvous, SettingsGroup::MeshName, SettingsGroup::Tun}));
}

}  // namespace
}  // namespace corvanta::app
