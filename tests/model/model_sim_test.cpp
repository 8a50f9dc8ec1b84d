// The application model over real configuration files and the stand-in
// daemon corvanta-sim: the start-up load and the list refresh, and the
// member list, role changes and peer names of a running mesh.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/app/members/member_requests.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_services.hpp"
#include "core/app/model_test_support.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/config/layout.hpp"
#include "src/platform/control_transport.hpp"
#include "src/platform/state_db.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using Role = control::MemberRole;

// Keeps its own copy of the mesh name, because a string_view may not outlive the call that passes
// it.
struct RecordingSink final : MembershipNotificationSink {
  void notify_membership_changed(const MembershipChange& change, std::string_view mesh_name) override {
    calls.emplace_back(change, std::string(mesh_name));
  }
  std::vector<std::pair<MembershipChange, std::string>> calls;
};

class ModelSimTest : public ::testing::Test {
 protected:
  // Writing to a socket whose peer has gone raises SIGPIPE, which by default would end the whole
  // test process instead of giving an error.
  ModelSimTest() { ignore_sigpipe(); }

  std::filesystem::path home() const { return dir / "home"; }
  std::filesystem::path config_path() const { return config::config_file_path(home()); }

  // Serves `instance` with corvanta-sim, which writes the demo mesh's block
  // into config.toml when the instance has none.
  void start_daemon(const std::string& instance) {
    const char* program = std::getenv("CORVANTA_SIM_PROGRAM");
    ASSERT_NE(program, nullptr);
    std::filesystem::create_directories(home());
    // HOME points the child at the temporary home, so that daemon and model work on the same
    // config.toml and socket path.
    daemon = corvanta::testing::ChildProcess({program, "mesh", "start", "--instance=" + instance}, {{"HOME", home().string()}});
    auto socket = config::control_socket_path(home(), instance);
    // Returns only once the socket accepts connections or the wait has failed; a model loaded
    // earlier could take the mesh for one that is not running.
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }

  AppModel make_model() {
    ModelContext context;
    context.home = home();
    context.cache_root = dir / "cache";
    context.user_name = "tester";
    context.password_cache = std::make_shared<testing::FakePasswordCache>();
    context.daemon_launcher = std::make_shared<testing::RefusingLauncher>();
    context.control_transport = transport;
    context.membership_sink = sink;
    context.peer_name_sources = platform::state_db_peer_name_sources();
    // Aliases an empty shared_ptr, so the pointer reaches the process-wide clock without owning it
    // and never deletes it.
    context.clock = std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance());
    context.exit_preparation = std::make_shared<app::ExitPreparation>();
    return new_app_model(std::move(context));
  }

  std::vector<std::string> ids(const AppModel& model) {
    // Copies the ids out inside the callback, so nothing refers to the model's state after the
    // read has ended. The order is that of the model's list.
    return read_state(model, [](const ModelState& state) {
      std::vector<std::string> out;
      for (const MeshEntry& entry : state.meshes) out.push_back(entry.id);
      return out;
    });
  }

  // Members are destroyed in reverse order, so the daemon goes before the directory it works in.
  // The transport's initializer reads dir, which therefore has to be declared ahead of it.
  corvanta::testing::TempDir dir;
  corvanta::testing::ChildProcess daemon;
  std::shared_ptr<platform::LinuxControlTransport> transport =
      std::make_shared<platform::LinuxControlTransport>(platform::UserPaths{.root = dir / "home" / ".corvanta"});
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(ModelSimTest, StartUpLoadOfRealFilesStopsAtTheBadBlockAndAFixedFileLoadsAndAttaches) {
  start_daemon("alpha");
  // Tests extend the block the daemon wrote itself, so alpha's entry matches the running instance.
  std::string daemon_block = *corvanta::testing::read_file(config_path());
  ASSERT_NE(daemon_block.find("name = \"alpha\""), std::string::npos);
  const std::string bad = testing::peer_block("../evil", "m2", "pw");
  const std::string beta = testing::peer_block("beta", "m2", "pw");
  const std::string gamma = testing::peer_block("gamma", "", "pw");  // no mesh id and no members.bin
  // The bad block stands between two good ones, which shows where loading stops: alpha before it
  // is kept, gamma after it is not reached.
  corvanta::testing::write_file(config_path(), daemon_block + bad + gamma);

  AppModel first = make_model();
  load_model(first);
  EXPECT_EQ(ids(first), std::vector<std::string>{"alpha"});
  read_state(first, [](const ModelState& s) {
    EXPECT_EQ(s.load_error, "The mesh configuration could not be read: invalid peer instance '../evil'");
    EXPECT_EQ(s.selected_page, kPageWithoutMesh);
    EXPECT_EQ(s.selected_mesh_id, "");
    // Nothing is attached after a failed load, even a mesh whose daemon runs.
    EXPECT_EQ(s.find("alpha")->runtime.run_state, MeshRunState{});
    // read_state passes on what its callback returns; this one only checks, so the value has no
    // meaning.
    return 0;
  });

  // beta takes the place of the bad block. Refreshing the same model then lists all three meshes
  // and clears the earlier error.
  corvanta::testing::write_file(config_path(), daemon_block + beta + gamma);
  refresh_mesh_list(first);
  EXPECT_EQ(ids(first), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(read_state(first, [](const ModelState& s) { return s.load_error; }), std::nullopt);

  // A fresh model goes through the start-up load with the repaired file, which selects alpha and
  // begins to attach to it. beta and gamma have no daemon and keep the default run state.
  AppModel second = make_model();
  load_model(second);
  EXPECT_EQ(ids(second), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  read_state(second, [](const ModelState& s) {
    EXPECT_EQ(s.load_error, std::nullopt);
    EXPECT_EQ(s.selected_mesh_id, "alpha");
    EXPECT_EQ(s.selected_page, 0);
    EXPECT_TRUE(s.find("alpha")->runtime.attach_pending);
    EXPECT_EQ(s.find("alpha")->runtime.run_state, MeshRunState{MeshRunState::Connecting{}});
    EXPECT_EQ(s.find("beta")->runtime.run_state, MeshRunState{});
    EXPECT_TRUE(s.find("gamma")->no_member_list);
    EXPECT_EQ(s.find("gamma")->runtime.run_state, MeshRunState{});
    return 0;
  });
}

TEST_F(ModelSimTest, MemberListRoleChangesAndPeerNamesOfARunningMesh) {
  start_daemon("alpha");
  corvanta::testing::write_file(config_path(), *corvanta::testing::read_file(config_path()) +
                                                   testing::peer_block("beta", "m2", "pw"));
  AppModel model = make_model();
  load_model(model);
  // The serial and the context generation are read before the request, so the stamp handed over
  // with the list describes the state in which the request was made.
  auto [serial, context_generation, mesh_id] = read_state(model, [](const ModelState& s) {
    const MeshEntry* entry = s.find("alpha");
    return std::tuple(entry->operation.serial, entry->runtime.context_generation, entry->config_mesh_id);
  });

  auto list = request_members(model, "alpha");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->mesh_id, mesh_id);
  ASSERT_TRUE(list->own_role);
  EXPECT_EQ(list->own_role->kind, Role::Kind::Owner);
  apply_member_list(model, "alpha", *list, false, 0, MemberListStamp{serial, context_generation});
  EXPECT_EQ(read_state(model, [](const ModelState& s) { return s.find("alpha")->runtime.members; }), *list);
  // The first list of a mesh is a starting point and not a change, so its members are not
  // announced.
  EXPECT_TRUE(sink->calls.empty());

  // Points into list->members, so the list must stay alive and unmodified to the end of the test;
  // the later poll goes into a variable of its own. Without a break, the last plain member found
  // is the one used.
  const control::MemberRowWire* plain = nullptr;
  for (const auto& member : list->members) {
    if (member.role.kind == Role::Kind::Member) plain = &member;
  }
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(set_member_role(model, "alpha", plain->peer_id, true));
  // Reads the role back from the model. No new list has been applied since the change, so
  // set_member_role itself must have updated the stored one. Other stands for a member that is no
  // longer there.
  auto promoted = read_state(model, [&](const ModelState& s) {
    for (const auto& member : s.find("alpha")->runtime.members->members) {
      if (member.peer_id == plain->peer_id) return member.role.kind;
    }
    return Role::Kind::Other;
  });
  EXPECT_EQ(promoted, Role::Kind::Admin);

  // The first 12 characters of the id are enough to find the member, and the answer carries the
  // full id. Its role is already Admin from the step above.
  auto lookup = mesh_peer_query(model, "alpha", plain->peer_id.substr(0, 12), std::nullopt);
  ASSERT_TRUE(lookup) << lookup.error();
  EXPECT_EQ(*lookup, (MemberLookup{plain->peer_id, Role(Role::Kind::Admin), Role(Role::Kind::Owner), false}));

  // A device added through the daemon shows up as one change at the next poll.
  uint64_t generation = members_generation_of(model, "alpha");
  // The generation passed to apply_member_list below was read before this request, so it belongs
  // to the state before the device was added.
  ASSERT_TRUE(request_ok(model, "alpha", control::request::MemberAdd{"new-device-key", "Laptop"}));
  auto grown = request_members(model, "alpha");
  ASSERT_TRUE(grown) << grown.error();
  apply_member_list(model, "alpha", *grown, true, generation, std::nullopt);
  // Exactly one call also shows that the promotion to Admin was not reported as a membership
  // change.
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].first, (MembershipChange{MembershipChange::Kind::Added, "Laptop"}));
  // The sink receives the mesh's display name, not the instance id alpha.
  EXPECT_EQ(sink->calls[0].second, "Demo Mesh");

  PeerNames names = peer_names(model, "alpha");
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(names.count(plain->peer_id), 1u);

  // beta has a block in the configuration but no daemon was started for it, so the request fails
  // with the model's own error.
  EXPECT_EQ(request_members(model, "beta").error(), kDaemonNotRunning);
  // The daemon's own refusal reaches the user unchanged.
  EXPECT_EQ(set_member_role(model, "alpha", std::string(52, 'x'), true).error(),
            "No member has the id " + std::string(52, 'x') + ".");
}

}  // namespace
}  // namespace corvanta::app
