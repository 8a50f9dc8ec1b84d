/*
 * Exercises the building of mesh entries against a model made by ModelFixture, with configuration
 * text written to the fixture's home. Each test writes its configuration first, adds the entry
 * through add_mesh_entry or through load_instance and insert_mesh_entry, then looks at the
 * resulting state under read_state. The cases cover the source of the settings, the password
 * cache's answers, first-join drafts, repeated adds and cancelled operations.
 */
#include "core/app/mesh_entry.hpp"

#include <gtest/gtest.h>

#include "core/app/first_join/first_join_files.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/config/layout.hpp"
#include "core/config/mesh_cache.hpp"

namespace corvanta::app {
namespace {

using testing::ModelFixture;
using testing::NotifyCounter;
using testing::peer_block;
using testing::write_text;

// The model is built from the fixture, so the fixture must stay declared before it: members are
// constructed in declaration order and destroyed in reverse.
class MeshEntryTest : public ::testing::Test {
 protected:
  void write_config(const std::string& text) { write_text(config::config_file_path(fixture.home()), text); }
  config::MeshCacheDir cache(std::string_view instance) {
    return config::mesh_cache_dir(fixture.cache_root(), instance);
  }
  template <typename F>
  void with_entry(std::string_view id, F check) {
    read_state(model, [&](const ModelState& state) {
      const MeshEntry* entry = state.find(id);
      // A fatal assertion cannot be used in a lambda that returns a value, so a missing entry is
      // recorded as a failure and the check is skipped instead of dereferencing null.
      EXPECT_TRUE(entry);
      if (entry) check(*entry);
      return 0;
    });
  }

  ModelFixture fixture;
  AppModel model = fixture.make_model();
};

// An empty configuration has no block for "home", which load_instance reports as NoBlock, so the
// entry is added from the defaults and has no membership record. Nothing is written to the
// password cache on this path.
TEST_F(MeshEntryTest, InstanceWithoutBlockOrCacheGetsTheDefaults) {
  write_config("");
  NotifyCounter counter;
  counter.install(model);
  EXPECT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  EXPECT_EQ(counter.count(), 1);
  with_entry("home", [](const MeshEntry& entry) {
    EXPECT_EQ(entry.settings.draft, config::default_peer_settings("home"));
    EXPECT_EQ(entry.settings.loaded, entry.settings.draft);
    EXPECT_EQ(entry.settings.password_cache_state, PasswordCacheState::Failed);
    EXPECT_FALSE(entry.membership);
    EXPECT_EQ(entry.runtime.run_state, MeshRunState{});
    // The first entry of a new model draws the first serial, which is 1.
    EXPECT_EQ(entry.operation.serial, 1u);
    EXPECT_TRUE(entry.runtime.daemon_handle);
    EXPECT_TRUE(std::holds_alternative<SettingsStatus::InProgress>(entry.settings.settings_status.state));
  });
}

// The starting settings carry a name that the block does not, so finding "From cache" in the draft
// would mean the block had not replaced them.
TEST_F(MeshEntryTest, LoadedConfigurationWinsOverStartingSettings) {
  write_config(peer_block("home", "m1", "secret"));
  config::PeerSettings starting = config::default_peer_settings("home");
  starting.mesh_name = "From cache";
  EXPECT_EQ(add_mesh_entry(model, "home", starting), std::nullopt);
  with_entry("home", [](const MeshEntry& entry) {
    EXPECT_EQ(entry.config_mesh_id, "m1");
    EXPECT_EQ(entry.settings.stored_password.view(), "secret");
    EXPECT_EQ(entry.settings.password_cache_state, PasswordCacheState::Found);
    EXPECT_NE(entry.settings.draft.mesh_name, "From cache");
    EXPECT_EQ(entry.settings.draft.rendezvous_endpoints, entry.settings.loaded.rendezvous_endpoints);
    EXPECT_TRUE(entry.membership);
    EXPECT_FALSE(entry.no_member_list);
    EXPECT_TRUE(entry.config_current->load());
  });
}

// The Locked answer comes from the cache write alone; the password itself is copied from the
// block, so it must be there even though the store refused it.
TEST_F(MeshEntryTest, LockedSecretStoreStillKeepsThePassword) {
  write_config(peer_block("home", "m1", "secret"));
  fixture.passwords->locked = true;
  EXPECT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  with_entry("home", [](const MeshEntry& entry) {
    EXPECT_EQ(entry.settings.password_cache_state, PasswordCacheState::Locked);
    EXPECT_EQ(entry.settings.stored_password.view(), "secret");
  });
}

// The second argument, the mesh id, is left empty here, unlike the "m1" used elsewhere, where the
// entry is expected to have a member list.
TEST_F(MeshEntryTest, BlockWithoutMeshIdOrMemberListHasNoMemberList) {
  write_config(peer_block("old", "", "pw"));
  EXPECT_EQ(add_mesh_entry(model, "old"), std::nullopt);
  with_entry("old", [](const MeshEntry& entry) { EXPECT_TRUE(entry.no_member_list); });
}

TEST_F(MeshEntryTest, UnreadableConfigurationAddsNothing) {
  // The byte 0xff never occurs in valid UTF-8, which TOML requires, so the read fails although the
  // block before it is well formed. The error returns before insert_mesh_entry is reached, hence
  // the empty list.
  write_config("[[peer]]\nname = \"home\"\n\xff\n");
  auto error = add_mesh_entry(model, "home");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(read_state(model, [](const ModelState& state) { return state.meshes.empty(); }));
}

TEST_F(MeshEntryTest, PendingFirstJoinDraftIsApplied) {
  struct Case {
    FirstJoinLevels levels;
    bool exposes_port;
    AccessLevel files_write;
    AccessLevel ports;
    std::string export_root;
  };
  // The first case exposes no port and expects ports access Off with the draft's export path taken
  // over. The second exposes 8080 and expects ports access Admin, but write access Off and the
  // earlier "/kept" path.
  const Case cases[] = {
      {{AccessLevel::Owner, AccessLevel::Off, AccessLevel::Admin, AccessLevel::Member, AccessLevel::Member}, false,
       AccessLevel::Admin, AccessLevel::Off, "/srv/share"},
      {{AccessLevel::Off, AccessLevel::Off, AccessLevel::Off, AccessLevel::Member, AccessLevel::Admin}, true,
       AccessLevel::Off, AccessLevel::Admin, "/kept"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Both cases share one model, so each needs its own instance, m0 and m1; a repeated name would
    // leave the first entry in place.
    std::string id = "m" + std::to_string(n++);
    config::PeerSettings starting = config::default_peer_settings(id);
    starting.export_root = "/kept";
    if (c.exposes_port) starting.expose_ports = {"8080"};
    // The setup has to be on disk before the entry is added, since it is read during the insert.
    // The empty configuration gives no mesh id to compare, so it is not discarded as belonging to
    // an earlier membership.
    ASSERT_TRUE(write_pending_first_join_setup(cache(id).dir, {"peer", "dev", "", FirstJoinDraft{c.levels, "/srv/share"}}));
    write_config("");
    EXPECT_EQ(add_mesh_entry(model, id, starting), std::nullopt);
    with_entry(id, [&](const MeshEntry& entry) {
      EXPECT_EQ(entry.settings.draft.shell_access, c.levels.shell);
      EXPECT_EQ(entry.settings.draft.files_write_access, c.files_write);
      EXPECT_EQ(entry.settings.draft.ports_access, c.ports);
      EXPECT_EQ(entry.settings.draft.export_root, c.export_root);
      // The draft's path must not leak into the loaded copy, which still holds the starting value.
      EXPECT_EQ(entry.settings.loaded.export_root, "/kept");
    });
  }
}

// The second add builds a whole entry with a serial of its own and then drops it, so an unchanged
// serial proves that the first entry was kept and not replaced.
TEST_F(MeshEntryTest, AnInstanceAddedTwiceKeepsOneEntry) {
  write_config(peer_block("home", "m1", "pw"));
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  uint64_t serial = read_state(model, [](const ModelState& state) { return state.find("home")->operation.serial; });
  EXPECT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  read_state(model, [&](const ModelState& state) {
    EXPECT_EQ(state.meshes.size(), 1u);
    EXPECT_EQ(state.meshes[0].operation.serial, serial);
    return 0;
  });
}

TEST_F(MeshEntryTest, CancelledEnrollmentLeavesTheListUnchangedButCommits) {
  write_config(peer_block("home", "m1", "pw"));
  // The pending operation holds token {50, 2}. The first insert below presents {50, 1} and is
  // refused; the second presents {50, 2} and is accepted.
  update_state(model, [](ModelState& state) { state.pending_operations["home"] = PendingOperation{{50, 2}, nullptr}; });
  NotifyCounter counter;
  counter.install(model);
  auto loaded = load_instance(model, "home", config::default_peer_settings("home"));
  ASSERT_TRUE(loaded);
  auto result = insert_mesh_entry(model, "home", config::default_peer_settings("home"),
                                  std::get<LoadedInstance>(std::move(*loaded)), cache("home"), OperationToken{50, 1});
  EXPECT_EQ(result, std::string(kMembershipOperationCancelled));
  EXPECT_TRUE(read_state(model, [](const ModelState& state) { return state.meshes.empty(); }));
  // The refused insert still drew a serial, so a count of 0 also requires that drawing one does
  // not notify.
  EXPECT_EQ(counter.count(), 0);

  // The first result was moved into the refused insert, so the configuration is read again.
  auto again = load_instance(model, "home", config::default_peer_settings("home"));
  EXPECT_EQ(insert_mesh_entry(model, "home", config::default_peer_settings("home"),
                              std::get<LoadedInstance>(std::move(*again)), cache("home"), OperationToken{50, 2}),
            std::nullopt);
  EXPECT_EQ(counter.count(), 1);
}

}  // namespace
}  // namespace corvanta::app
