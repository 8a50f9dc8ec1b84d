/*
 * Runs the model requests against a model loaded from a real configuration file that holds one
 * mesh, "home". Most cases change the entry in the model or a file on disk, call one request, and
 * read back the entry, the published snapshot or the file. The last case uses a lifecycle fixture
 * instead, because it needs a daemon that was launched and can be killed.
 */
#include "core/app/model_requests.hpp"

#include <gtest/gtest.h>

#include "core/app/lifecycle/lifecycle_test_support.hpp"
#include "core/app/lifecycle/mesh_lifecycle.hpp"
#include "core/app/model_access.hpp"
#include "core/app/settings/settings_reload.hpp"
#include "core/app/settings/settings_test_support.hpp"

namespace corvanta::app {
namespace {

using testing::entry_of;

class ModelRequestsTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    // Written before load(), so that the model starts with the mesh the cases look up as "home".
    write_config(testing::peer_block("home", "m1", "secret"));
    load();
  }
};

TEST_F(ModelRequestsTest, NoticesOfAMeshAndOfTheModelAreClearedApart) {
  with_entry([](MeshEntry& e) { e.notice = "mesh"; });
  post_model_notice(model, "model");
  EXPECT_EQ(model.published_snapshot().notice, "model");
  clear_mesh_notice(model, "home");
  // An id without an entry must pass quietly and leave the model-wide notice alone.
  clear_mesh_notice(model, "nowhere");
  EXPECT_FALSE(entry().notice);
  EXPECT_EQ(model.published_snapshot().notice, "model");
  clear_notice(model);
  EXPECT_FALSE(model.published_snapshot().notice);
}

TEST_F(ModelRequestsTest, ExpectedIdentityFollowsTheMembershipRecord) {
  EXPECT_EQ(expected_daemon_identity(model, "nowhere").kind, ExpectedDaemonIdentity::Kind::None);
  // The entry has a membership record, but it yields no peer id before the key file below is
  // written.
  EXPECT_EQ(expected_daemon_identity(model, "home").kind, ExpectedDaemonIdentity::Kind::Unknown);

  testing::write_text(config::instance_dir(fixture.home(), "home") / "identity.key", testing::test_identity_key());
  // The request reads the record held in the model, so the new key counts only after this reload;
  // nullopt means it reported no error.
  ASSERT_EQ(reload_settings(model, "home", false), std::nullopt);
  ExpectedDaemonIdentity known = expected_daemon_identity(model, "home");
  EXPECT_EQ(known.kind, ExpectedDaemonIdentity::Kind::Known);
  EXPECT_EQ(known.peer_id, *entry().membership->identity->peer_id);
}

TEST_F(ModelRequestsTest, MembershipTableCarriesRoleAndOperation) {
  with_entry([](MeshEntry& e) {
    e.runtime.members = MemberList{"m1", {}, control::MemberRole(control::MemberRole::Kind::Admin), ""};
  });
  // Serial 41 and generation 1 must both come through, since token equality compares the two.
  OperationToken pending{41, 1};
  update_state(model, [&](ModelState& s) { s.pending_operations["home"] = PendingOperation{pending, nullptr}; });
  MembershipTable table = membership_table(model.published_snapshot());
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("home").own_role, control::MemberRole(control::MemberRole::Kind::Admin));
  EXPECT_EQ(table.at("home").operation_id, pending);
}

TEST_F(ModelRequestsTest, UnreadableConfigurationBecomesTheMeshNotice) {
  // A directory in the file's place makes reading it fail whatever the permissions are.
  std::filesystem::remove(config_path());
  std::filesystem::create_directory(config_path());
  load_mesh_config(model);
  ASSERT_TRUE(entry().notice);
  EXPECT_TRUE(entry().notice->starts_with("The mesh configuration could not be read: ")) << *entry().notice;

  std::filesystem::remove(config_path());
  // The mesh id goes from m1 to m2, which the entry must show as a changed membership.
  write_config(testing::peer_block("home", "m2", "secret"));
  load_mesh_config(model);
  EXPECT_TRUE(entry().membership_changed);
}

TEST_F(ModelRequestsTest, FirstJoinSetupIsReadIntoTheModelAndSaved) {
  EXPECT_FALSE(first_join_state(model, "home"));
  ASSERT_TRUE(write_pending_first_join_setup(entry().first_join_dir, PendingFirstJoinSetup{"peer", "laptop", "m1", {}}));
  EXPECT_FALSE(first_join_state(model, "home"));  // read when asked, not on every query
  load_first_join_setup(model, "home");
  EXPECT_EQ(first_join_state(model, "home")->device_name, "laptop");
  save_first_join_setup(model, "home", "desk");
  EXPECT_EQ(first_join_state(model, "home")->device_name, "desk");
  // Checks the disk as well, since the model alone could hold the new name without a write.
  EXPECT_EQ(read_pending_first_join_setup(entry().first_join_dir)->device_name, "desk");
}

TEST(DetachMesh, ReleasesTheDaemonAndLeavesTheMeshStoppedAndUnwatched) {
  testing::LifecycleFixture fixture;
  AppModel model = fixture.model_with_mesh();
  start_mesh(model, "home");
  // Stops the case here if nothing was launched, because child(0) below needs a launch.
  ASSERT_EQ(fixture.launcher->launches(), 1u);
  detach_mesh(model, "home");
  EXPECT_TRUE(fixture.launcher->child(0)->killed_at());
  EXPECT_EQ(entry_of(model, [](const MeshEntry& e) { return e.runtime.run_state; }),
            MeshRunState{MeshRunState::Stopped{}});
  EXPECT_FALSE(entry_of(model, [](const MeshEntry& e) { return e.runtime.attach_pending; }));
  detach_mesh(model, "nowhere");
}

}  // namespace
}  // namespace corvanta::app
