/*
 * Checks the queries and small operations on a model from ModelFixture, whose meshes come from a
 * config file the tests write. Most mesh tests add an entry, push a run state, member list or
 * prompt into the state, and compare what the queries then return. The first-join and approval
 * tests also look at the files on disk, because file and state have to agree. The last two tests
 * need no mesh: one covers the texts of the owner notice, the other a model whose TUN adapter
 * refuses.
 */
#include "core/app/model_queries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/app/desktop_record.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app {
namespace {

using testing::ModelFixture;
using testing::NotifyCounter;
using testing::peer_block;
using testing::write_text;

// GoogleTest builds a new object for each test, so entries and selection do not carry over from
// one test to the next.
class ModelQueriesTest : public ::testing::Test {
 protected:
  // The config file has to be written before add_mesh_entry, which builds the entry from it; "pw"
  // is the password the queries later return. A failing ASSERT leaves only this helper, and the
  // calling test goes on.
  void add(std::string_view id, std::string_view mesh_id) {
    write_text(config::config_file_path(fixture.home()), peer_block(id, mesh_id, "pw"));
    ASSERT_EQ(add_mesh_entry(model, id), std::nullopt);
  }
  std::filesystem::path cache_dir(std::string_view id) {
    return config::mesh_cache_dir(fixture.cache_root(), id).dir;
  }

  // Must stay declared before `model`: members are initialised in declaration order, and `model`
  // is made by calling the fixture.
  ModelFixture fixture;
  AppModel model = fixture.make_model();
};

TEST_F(ModelQueriesTest, SelectionIgnoresUnknownMeshesAndUsesPageTwoWithoutMeshes) {
  NotifyCounter counter;
  counter.install(model);
  select_mesh(model, 1, std::nullopt);
  // Page 1 was asked for, but there is no mesh to show on it.
  EXPECT_EQ(read_state(model, [](const ModelState& s) { return s.selected_page; }), kPageWithoutMesh);

  add("home", "m1");
  select_mesh(model, 1, "home");
  // Neither this call nor the prompt request may leave a trace: the checks below still find
  // "home", page 1 and no prompt.
  select_mesh(model, 3, "nowhere");
  request_first_join_prompt(model, "nowhere");
  read_state(model, [](const ModelState& s) {
    EXPECT_EQ(s.selected_mesh_id, "home");
    EXPECT_EQ(s.selected_page, 1);
    EXPECT_FALSE(s.first_join_prompt);
    return 0;
  });
  // Selecting what is already selected leaves the state equal to what it was, and that must not
  // notify the window.
  int before = counter.count();
  select_mesh(model, 1, "home");
  EXPECT_EQ(counter.count(), before);

  request_first_join_prompt(model, "home");
  // The kind is 0 because adding an entry does not create the first-device marker.
  EXPECT_EQ(read_state(model, [](const ModelState& s) { return s.first_join_prompt; }), (FirstJoinPrompt{"home", 0}));
  clear_first_join_prompt(model);
  EXPECT_FALSE(read_state(model, [](const ModelState& s) { return s.first_join_prompt; }));
}

TEST_F(ModelQueriesTest, QueriesOfUnknownMeshesGiveNeutralAnswers) {
  EXPECT_FALSE(mesh_record(model, "x"));
  EXPECT_FALSE(mesh_is_busy(model, "x"));
  EXPECT_FALSE(mesh_daemon_handle(model, "x"));
  EXPECT_FALSE(mesh_daemon_ready(model, "x"));
  EXPECT_FALSE(mesh_stopped_by_user(model, "x"));
  EXPECT_FALSE(mesh_run_info(model, "x"));
  // Failed is the default of CachedPassword, so an unknown mesh reads as a failed lookup and not
  // as a mesh with an empty password.
  EXPECT_EQ(cached_password(model, "x").state, PasswordCacheState::Failed);
  EXPECT_FALSE(mesh_own_role(model, "x"));
  EXPECT_FALSE(first_join_shown(model, "x"));
  EXPECT_TRUE(list_meshes(model).empty());
}

TEST_F(ModelQueriesTest, MeshQueriesReadTheEntry) {
  add("home", "m1");
  EXPECT_EQ(list_meshes(model), std::vector<std::string>{"home"});
  EXPECT_EQ(cached_password(model, "home").password.view(), "pw");
  // The entry has its link without any launch, which is why readiness is checked separately below.
  ASSERT_TRUE(mesh_daemon_handle(model, "home"));
  EXPECT_EQ(mesh_daemon_handle(model, "home")->instance(), "home");
  EXPECT_FALSE(mesh_daemon_ready(model, "home"));  // nothing launched or adopted
  EXPECT_EQ(model_now(model), fixture.clock->now());

  update_state(model, [](ModelState& s) {
    MeshEntry& entry = *s.find("home");
    // The progress text alone makes the mesh busy. The status carries the role Admin but no mesh
    // id, and own_role_of accepts a status's role only with one, so the role stays unanswered
    // until the next update adds "m1".
    entry.operation.progress = "Saving…";
    control::StatusReply status;
    status.role = control::MemberRole(control::MemberRole::Kind::Admin);
    entry.runtime.run_state.state = MeshRunState::Running{status};
  });
  EXPECT_TRUE(mesh_is_busy(model, "home"));
  EXPECT_FALSE(mesh_own_role(model, "home"));  // no mesh section yet
  update_state(model, [](ModelState& s) {
    std::get<MeshRunState::Running>(s.find("home")->runtime.run_state.state).status.mesh_id = "m1";
  });
  EXPECT_EQ(mesh_own_role(model, "home"), control::MemberRole(control::MemberRole::Kind::Admin));
  update_state(model, [](ModelState& s) {
    // With both sources present the member list wins: Owner here, against Admin in the status.
    s.find("home")->runtime.members = MemberList{"m1", {}, control::MemberRole(control::MemberRole::Kind::Owner), ""};
  });
  EXPECT_EQ(mesh_own_role(model, "home"), control::MemberRole(control::MemberRole::Kind::Owner));
}

TEST_F(ModelQueriesTest, DesktopStateFollowsTheRunStateAndCarriesTheRecordWhenPeersWereRead) {
  EXPECT_FALSE(mesh_desktop_state(model, "x"));
  add("home", "m1");
  auto state = mesh_desktop_state(model, "home");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->variant, kDesktopPendingVariant) << "stopped, no daemon";
  EXPECT_FALSE(state->daemon_running);
  EXPECT_FALSE(state->record);
  // Kept for comparison once the peer id is known: the identity's id then changes from that of
  // ("m1", "") to that of ("m1", "self"), while its value has to stay the same.
  const DaemonIdentity loaded = state->identity;
  EXPECT_EQ(loaded.id, daemon_identity_id("m1", ""));
  EXPECT_NE(loaded.value, 0u);

  // The two peers cover the two sources of a label: the first has a display name from the daemon,
  // the second only a name in the member list.
  control::PeerEntryWire first;
  first.peer_id = "p1";
  first.display_name = "Desk";
  first.online = true;
  first.access = control::TextMap{{"desktop", "member"}};
  control::PeerEntryWire second;
  second.peer_id = "p2";  // no name of the daemon's: the member's
  control::StatusReply status;
  status.mesh_id = "m1";
  status.peer_id = "self";
  status.desktop_viewer = true;
  update_state(model, [&](ModelState& s) {
    MeshEntry& entry = *s.find("home");
    entry.runtime.self_peer_id = "self";
    entry.runtime.members = MemberList{"m1", {{.peer_id = "p2", .name = "Laptop"}},
                                       control::MemberRole(control::MemberRole::Kind::Admin), ""};
    // Two peers are already filled in while peers_reported is false. The state must stay pending,
    // which shows that the flag decides and not the length of the list.
    entry.runtime.run_state.state = MeshRunState::Running{status, {first, second}, false};
  });
  state = mesh_desktop_state(model, "home");
  EXPECT_EQ(state->variant, kDesktopPendingVariant) << "running before its first peer list";
  EXPECT_TRUE(state->daemon_running);
  EXPECT_EQ(state->identity.id, daemon_identity_id("m1", "self"));
  EXPECT_EQ(state->identity.value, loaded.value) << "the block was not replaced";

  update_state(model, [&](ModelState& s) {
    // Nothing but the flag changes, so the step from pending to available is due to it alone.
    std::get<MeshRunState::Running>(s.find("home")->runtime.run_state.state).peers_reported = true;
  });
  state = mesh_desktop_state(model, "home");
  ASSERT_EQ(state->variant, kDesktopAvailableVariant);
  ASSERT_TRUE(state->record);
  const control::MeshTarget& record = *state->record;
  ASSERT_EQ(record.peers.size(), 2u);
  EXPECT_EQ(record.peers[0].row, first);
  EXPECT_EQ(record.peers[0].label, "Desk");
  EXPECT_EQ(record.peers[1].label, "Laptop");
  ASSERT_TRUE(record.status);
  // The status was given no role; Admin was set only in the member list.
  EXPECT_EQ(record.status->role, control::MemberRole(control::MemberRole::Kind::Admin));
  // Comes from desktop_viewer, set to true in the status above.
  EXPECT_EQ(record.status->desktop_support, 1);
  EXPECT_TRUE(record.status->peers_reported);
  EXPECT_EQ(read_state(model, [](const ModelState& s) { return snapshot_of(s); }).meshes[0].desktop, state)
      << "the snapshot shows the same";

  // The member list stays in the entry, yet leaving Running is enough to end the available state.
  update_state(model, [](ModelState& s) { s.find("home")->runtime.run_state.state = MeshRunState::Failed{"x"}; });
  EXPECT_EQ(mesh_desktop_state(model, "home")->variant, kDesktopFailedVariant);
}

TEST_F(ModelQueriesTest, FirstJoinFilesFollowTheMembership) {
  add("home", "m1");
  record_first_join_shown(model, "home", "peer-1", "Laptop");
  EXPECT_TRUE(first_join_shown(model, "home"));
  auto setup = pending_first_join_setup(model, "home");
  ASSERT_TRUE(setup);
  // The setup is stamped with the mesh id from the entry's configuration, and a later read
  // compares against that.
  EXPECT_EQ(setup->mesh_id, "m1");

  // A second call finds the marker and writes nothing.
  record_first_join_shown(model, "home", "peer-2", "Desk");
  EXPECT_EQ(pending_first_join_setup(model, "home")->peer_id, "peer-1");
  update_first_join_device_name(model, "home", "Desk");
  EXPECT_EQ(pending_first_join_setup(model, "home")->device_name, "Desk");

  // A setup of another membership is deleted with the marker when read.
  ASSERT_TRUE(write_pending_first_join_setup(cache_dir("home"), {"p", "d", "m-old", std::nullopt}));
  // This read does the deleting: "m-old" is not the entry's "m1", so setup and marker both go. The
  // two checks after it depend on this call having run first.
  EXPECT_FALSE(pending_first_join_setup(model, "home"));
  EXPECT_FALSE(first_join_shown(model, "home"));
  EXPECT_FALSE(std::filesystem::exists(cache_dir("home") / kPendingFirstJoinSetupFile));

  ASSERT_TRUE(set_marker_file(cache_dir("home"), kFirstDeviceInvitePendingFile, true));
  clear_first_device_invite_pending(model, "home");
  EXPECT_FALSE(std::filesystem::exists(cache_dir("home") / kFirstDeviceInvitePendingFile));
  // The marker was deleted above, so this call writes again and gives the discard a setup to
  // remove.
  record_first_join_shown(model, "home", "p", "d");
  discard_first_join_setup(model, "home");
  EXPECT_FALSE(std::filesystem::exists(cache_dir("home") / kPendingFirstJoinSetupFile));
}

// Follows the marker through its life: the invite creates it, clearing the prompt leaves it, and
// only its removal turns the kind from 1 to 0.
TEST_F(ModelQueriesTest, EveryInviteIsTheFirstDevicesWhileItsMarkerExists) {
  add("home", "m1");
  auto prompt = [&] { return read_state(model, [](const ModelState& s) { return s.first_join_prompt; }); };
  begin_first_device_invite(model, "home");
  EXPECT_TRUE(std::filesystem::exists(cache_dir("home") / kFirstDeviceInvitePendingFile));
  EXPECT_EQ(prompt(), (FirstJoinPrompt{"home", 1}));

  // Drops the prompt from the state but leaves the marker on disk, so the next request raises kind
  // 1 again.
  clear_first_join_prompt(model);
  request_first_join_prompt(model, "home");
  EXPECT_EQ(prompt(), (FirstJoinPrompt{"home", 1})) << "no device has joined yet";

  clear_first_device_invite_pending(model, "home");
  request_first_join_prompt(model, "home");
  EXPECT_EQ(prompt(), (FirstJoinPrompt{"home", 0}));

  clear_first_join_prompt(model);
  // An unknown mesh has no location, so the call returns before it writes or prompts, and the
  // prompt stays cleared.
  begin_first_device_invite(model, "nowhere");
  EXPECT_FALSE(prompt());
}

TEST_F(ModelQueriesTest, InviteApprovalMarkerIsPrivate) {
  EXPECT_FALSE(invite_requires_approval(model));
  // Turning the preference off when no marker exists is a success, not an error.
  EXPECT_TRUE(set_invite_requires_approval(model, false));
  ASSERT_TRUE(set_invite_requires_approval(model, true));
  EXPECT_TRUE(invite_requires_approval(model));
  EXPECT_TRUE(model.published_snapshot().invite_requires_approval) << "the window shows what was stored";
  struct stat info{};
  ASSERT_EQ(::stat((fixture.cache_root() / kInviteRequireApprovalFile).c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fixture.cache_root().c_str(), &info), 0);
  // A directory also needs the execute bit to be entered, hence 0700 and not 0600.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(set_invite_requires_approval(model, false));
  EXPECT_FALSE(invite_requires_approval(model));
  // Both places must follow the removal: the marker on disk, checked just above, and the snapshot.
  EXPECT_FALSE(model.published_snapshot().invite_requires_approval);
}

TEST(OwnerTransferNotice, CoversEveryAddressCase) {
  using O = std::optional<std::string>;
  EXPECT_EQ(owner_transfer_notice(O("10.0.0.1"), O("10.0.0.2")),
            "This PC now owns the mesh, but its overlay IP changed from 10.0.0.1 to 10.0.0.2.");
  EXPECT_EQ(owner_transfer_notice(O("10.0.0.1"), O("10.0.0.1")),
            "This PC now owns the mesh. Its overlay IP is unchanged: 10.0.0.1.");
  EXPECT_EQ(owner_transfer_notice(O(), O("10.0.0.3")), "This PC now owns the mesh. Its overlay IP is 10.0.0.3.");
  // The old address is known but the new one is not, so the text names neither.
  EXPECT_EQ(owner_transfer_notice(O("10.0.0.1"), O()), "This PC now owns the mesh.");
}

TEST(TunSetup, LinuxAdapterRefusesAndTheRefusalIsStored) {
  ModelFixture fixture;
  AppModel plain = fixture.make_model();
  ModelContext context = plain.context();
  // The adapter is replaced in a copy of the context before the second model is built; `plain`
  // only supplies the other, already filled fields.
  context.tun_handoff = std::make_shared<LinuxTunHandoffAdapter>();
  AppModel model = new_app_model(std::move(context));
  EXPECT_FALSE(tun_setup_ready(model));
  // Starts empty, so the refusal found in it below can only come from the call in between.
  Mutex<std::optional<PlatformRefusal>> outcome;
  EXPECT_FALSE(tun_ready_or_record_refusal(model, outcome));
  EXPECT_EQ(*outcome.lock(), (PlatformRefusal{std::string(kTunSetupNotBound), false}));
  EXPECT_EQ(min_access_level(AccessLevel::Member, AccessLevel::Owner), AccessLevel::Owner);
}

}  // namespace
}  // namespace corvanta::app
