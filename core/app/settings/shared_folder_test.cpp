/*
 * Runs create_shared_folder on the mesh "home", loaded from a written config, and checks what it
 * leaves on disk, in the entry's draft and loaded settings, and in the config text. The first
 * fixture drops the daemon handle, so the call ends with the save. The second keeps the handle and
 * injects a launcher whose hook runs in the middle of the call. Both write the config before
 * load(), which the entry is read from. A refusal shows as a false return and, for a known mesh, a
 * notice on its entry.
 */
#include "core/app/settings/shared_folder.hpp"

#include <gtest/gtest.h>

#include "core/app/first_join/first_join_files.hpp"
#include "core/app/settings/settings_edit.hpp"
#include "core/app/settings/settings_test_support.hpp"

namespace corvanta::app {
namespace {

using testing::peer_block;
using L = AccessLevel;

class SharedFolderTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    write_config(peer_block("home", "m1", "secret"));
    load();
    // No daemon link: the choice is saved before it is applied, and apply
    // finds no identity to prove and only saves.
    with_entry([](MeshEntry& e) { e.runtime.daemon_handle.reset(); });
  }
  bool create(const SharedFolderLevels& levels, const std::filesystem::path& folder) {
    return create_shared_folder(model, "home", levels, folder.string(), {});
  }
  // SetUp makes neither "shares" nor "deep", so a successful call shows that missing parent
  // folders are created too.
  std::filesystem::path folder = fixture.dir / "shares" / "deep" / "Public";
};

TEST_F(SharedFolderTest, ChosenLevelsAndFolderAreCreatedSavedAndApplied) {
  // As the checks here and in the next test show, the first value is the shell level, the second
  // the desktop level and the third the files level.
  EXPECT_TRUE(create({L::Owner, L::Off, L::Admin, L::Member, L::Member}, folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.loaded.shell_access, L::Owner);
  EXPECT_EQ(e.settings.loaded.files_access, L::Admin);
  // Write access follows the files level: Admin, though neither of the last two values passed is
  // Admin.
  EXPECT_EQ(e.settings.loaded.files_write_access, L::Admin);
  EXPECT_EQ(e.settings.loaded.ports_access, L::Off);  // no ports are exposed
  EXPECT_EQ(e.settings.loaded.export_root, folder.string());
  EXPECT_EQ(e.settings.loaded.shell_user, "alice");
  EXPECT_FALSE(e.notice);
  // A progress text left behind would make the next call refuse as busy, as
  // PendingFirstJoinSetupTakesTheChoice shows.
  EXPECT_FALSE(e.operation.progress);
  EXPECT_NE(read_config().find("files_access = \"admin\""), std::string::npos);
}

TEST_F(SharedFolderTest, FilesOffCreatesNoFolderAndKeepsTheExportRoot) {
  // The old root is put in the draft but checked in the loaded settings: the call saves the draft,
  // and with files off it must not put `folder` in place of this root.
  with_entry([](MeshEntry& e) { e.settings.draft.export_root = "/srv/old"; });
  EXPECT_TRUE(create({L::Off, L::Member, L::Off, L::Off, L::Off}, folder));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(entry().settings.loaded.export_root, "/srv/old");
  EXPECT_EQ(entry().settings.loaded.desktop_access, L::Member);
}

TEST_F(SharedFolderTest, PendingFirstJoinSetupTakesTheChoice) {
  MeshEntry e = entry();
  ASSERT_TRUE(write_pending_first_join_setup(e.first_join_dir, PendingFirstJoinSetup{"peer", "laptop", "m1", {}}));
  // A progress text marks the entry as busy. The call must refuse before it touches the pending
  // setup, whose draft stays empty.
  with_entry([](MeshEntry& entry) { entry.operation.progress = "Stopping…"; });
  EXPECT_FALSE(create({L::Owner, L::Off, L::Off, L::Off, L::Off}, folder));
  EXPECT_EQ(entry().notice, kSharedFolderBusy);
  EXPECT_FALSE(read_pending_first_join_setup(e.first_join_dir)->draft);

  // Nothing else changes between the two calls, so the success that follows shows the progress
  // text caused the refusal.
  with_entry([](MeshEntry& entry) { entry.operation.progress.reset(); });
  EXPECT_TRUE(create({L::Owner, L::Off, L::Off, L::Off, L::Off}, folder));
  // The saved settings hold the choice, so the setup keeps no settings part.
  auto setup = read_pending_first_join_setup(e.first_join_dir);
  ASSERT_TRUE(setup);
  EXPECT_FALSE(setup->draft);
  EXPECT_EQ(setup->peer_id, "peer");
}

TEST_F(SharedFolderTest, RefusalsLeaveTheDraftAlone) {
  // Taken before the first call, so the comparison further down covers both folder refusals at
  // once.
  config::PeerSettings before = entry().settings.draft;
  EXPECT_FALSE(create({L::Off, L::Off, L::Admin, L::Off, L::Off}, ""));
  EXPECT_EQ(entry().notice, "files_access = \"admin\" needs export_root (--export-root)");

  // A plain file stands where a parent directory is needed, so making "plain/sub" fails with
  // ENOTDIR, which is 20 on Linux.
  testing::write_text(fixture.dir / "plain", "x");
  EXPECT_FALSE(create({L::Off, L::Off, L::Admin, L::Off, L::Off}, fixture.dir / "plain" / "sub"));
  EXPECT_EQ(entry().notice, "Couldn't create the shared folder: Not a directory (os error 20)");
  EXPECT_EQ(entry().settings.draft, before);

  // The choice that follows shares no files, so the refusal comes from the missing member list and
  // not from the folder.
  with_entry([](MeshEntry& e) { e.no_member_list = true; });
  EXPECT_FALSE(create({L::Owner, L::Off, L::Off, L::Off, L::Off}, folder));
  EXPECT_EQ(entry().notice,
            "peer instance 'home' has no member list; make this PC the owner or rejoin with an invite first");
  EXPECT_FALSE(create_shared_folder(model, "nowhere", {}, "", {}));
}

// A mesh whose daemon link holds no daemon, with no daemon on its socket, and
// whose membership has a peer id: the apply could only prove a running daemon.
class StoppedMeshSharedFolderTest : public testing::SettingsTest {
 protected:
  // Runs `during` once, when create_shared_folder asks about the daemon
  // between its two locked steps.
  class HookedLauncher final : public DaemonLauncher {
   public:
    bool supports_owned_daemons() const override { return true; }
    bool stops_owned_daemon_first() const override { return true; }
    bool launches_when_unreachable() const override {
      // std::exchange empties `during` before the old function runs, so a question asked again
      // from inside the hook does not start it a second time.
      if (during) std::exchange(during, nullptr)();
      return true;
    }
    // No process is started. The launch fails instead, which is why the tests of this fixture
    // check what was saved and not the return value.
    Expected<std::shared_ptr<DaemonChild>, DaemonLaunchError> launch_daemon(const OperationPermit&,
                                                                            std::string_view, bool,
                                                                            DaemonExitNotifier) override {
      return std::unexpected(DaemonLaunchError{.kind = DaemonLaunchError::Kind::Other, .detail = "not in this test"});
    }
    std::optional<std::string> prepare_daemon_launch(std::string_view, ExitPreparation&, const std::atomic<bool>&,
                                                     uint64_t) override {
      return std::nullopt;
    }
    std::string daemon_output(std::string_view) const override { return ""; }
    Expected<void, std::string> stop_adopted_daemon(std::string_view) override { return {}; }
    Expected<void, std::string> take_over_daemon(std::string_view, DaemonExitNotifier) override {
      return std::unexpected("not in this test");
    }
    mutable std::function<void()> during;
  };

  void SetUp() override {
    // The launcher has to be in the context when the model is made, so this comes before load().
    model = fixture.make_model([this](ModelContext& context) { context.daemon_launcher = launcher; });
    write_config(peer_block("home", "m1", "secret"));
    testing::write_text(config::instance_dir(fixture.home(), "home") / "identity.key", testing::test_identity_key());
    load();
    // Without a handle the tests would repeat the first fixture's case; a failure here keeps the
    // test body from running.
    ASSERT_TRUE(entry().runtime.daemon_handle);
  }
  std::shared_ptr<HookedLauncher> launcher = std::make_shared<HookedLauncher>();
  std::filesystem::path folder = fixture.dir / "Public";
};

TEST_F(StoppedMeshSharedFolderTest, TheChoiceIsSavedForAStoppedMesh) {
  create_shared_folder(model, "home", {L::Off, L::Off, L::Admin, L::Off, L::Off}, folder.string(), {});
  EXPECT_NE(read_config().find("files_access = \"admin\""), std::string::npos) << read_config();
  EXPECT_EQ(entry().settings.loaded.files_access, L::Admin);
  EXPECT_EQ(entry().settings.loaded.export_root, folder.string());
}

TEST_F(StoppedMeshSharedFolderTest, AnEditMadeWhileTheFolderIsMadeIsKept) {
  // A false result means the edit was taken. A failed ASSERT leaves just the lambda, so the mtu
  // checks below are still reached.
  launcher->during = [this] { ASSERT_FALSE(apply_setting_change(model, setting_edit::Mtu{1280}, "home")); };
  create_shared_folder(model, "home", {L::Off, L::Off, L::Admin, L::Off, L::Off}, folder.string(), {});
  // Were the second locked step to write back a draft copied in the first, mtu would lose its 1280
  // here.
  EXPECT_EQ(entry().settings.draft.mtu, 1280);
  EXPECT_EQ(entry().settings.draft.files_access, L::Admin);
  EXPECT_EQ(entry().settings.draft.export_root, folder.string());
  EXPECT_EQ(entry().settings.loaded.mtu, 1280);
}

}  // namespace
}  // namespace corvanta::app
