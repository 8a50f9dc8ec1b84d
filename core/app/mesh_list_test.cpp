/*
 * Exercises the start-up load and the later refresh of the mesh list against a config file on disk
 * and a fake transport that answers in place of the daemons. A test writes the configuration, sets
 * the daemons' answers by instance name where they matter, calls load_model and reads the outcome
 * from the model's state and the transport's query count. Tests of the refresh rewrite the file
 * between the two calls; load_model has to come first, since a refresh before it does nothing. A
 * hook run inside a query lets a test change the model or begin quitting while the load is still
 * under way.
 */
#include "core/app/mesh_list.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/app/first_join/first_join_files.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/app/operation_token.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app {
namespace {

using testing::FakeTransport;
using testing::ModelFixture;
using testing::NotifyCounter;
using testing::peer_block;
using testing::write_text;

class MeshListTest : public ::testing::Test {
 protected:
  void write_config(const std::string& text) { write_text(config::config_file_path(fixture.home()), text); }
  std::vector<std::string> ids() {
    return read_state(model, [](const ModelState& state) {
      std::vector<std::string> out;
      for (const MeshEntry& entry : state.meshes) out.push_back(entry.id);
      return out;
    });
  }
  template <typename F>
  auto state(F query) {
    return read_state(model, query);
  }
  // The mesh must be in the list already: the result of find is dereferenced without a check.
  MeshRunState run_state(std::string_view id) {
    return read_state(model, [&](const ModelState& s) { return s.find(id)->runtime.run_state; });
  }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  ModelFixture fixture;
  // The members are built in the order they are declared, so the comma expression can hand the
  // transport to the fixture before make_model runs. Moving this line above the other two would
  // use them before they exist.
  AppModel model = (fixture.transport = transport, fixture.make_model());
};

TEST_F(MeshListTest, StartUpLoadStopsAtAnUnloadableInstanceAndARefreshOfTheFixedFileClearsTheError) {
  // Blocks are taken in file order: alpha is added, the name '../evil' is refused, and gamma
  // behind it is never reached.
  write_config(peer_block("alpha", "m1", "pw") + peer_block("../evil", "m2", "pw") + peer_block("gamma", "m3", "pw"));
  load_model(model);
  EXPECT_EQ(ids(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(state([](const ModelState& s) { return s.load_error; }),
            "The mesh configuration could not be read: invalid peer instance '../evil'");
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_page; }), kPageWithoutMesh);
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_mesh_id; }), "");
  // A load that fails attaches nothing, not even the mesh it had already added.
  EXPECT_EQ(transport->queries, 0);

  write_config(peer_block("alpha", "m1", "pw") + peer_block("beta", "m2", "pw") + peer_block("gamma", "m3", "pw"));
  refresh_mesh_list(model);
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(state([](const ModelState& s) { return s.load_error; }), std::nullopt);
  // The mesh the failed load added is attached and selected, as the load would have.
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_mesh_id; }), "alpha");
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_page; }), 0);
  // One query each for alpha, beta and gamma; the failed load contributed none.
  EXPECT_EQ(transport->queries, 3);
  EXPECT_FALSE(state([](const ModelState& s) { return s.refresh_running; }));
}

TEST_F(MeshListTest, StartUpLoadAddsSelectsAndAttaches) {
  // Six blocks give four meshes: the second alpha is dropped in favour of the first, and "none"
  // has an empty endpoint and is left out. "legacy" has neither a mesh id nor a member list, yet
  // it is still listed.
  write_config(peer_block("alpha", "m1", "pw") + peer_block("alpha", "m9", "pw") + peer_block("none", "m4", "pw", "") +
               peer_block("legacy", "", "pw") + peer_block("old", "m5", "pw") + peer_block("bad", "m6", "pw"));
  control::DaemonProbe::Running privileged;
  privileged.status.privileged = true;
  transport->probes["alpha"] = {control::DaemonProbe::Running{}};
  transport->probes["old"] = {control::DaemonProbe::VersionMismatch{4}};
  transport->probes["bad"] = {privileged};
  NotifyCounter counter;
  counter.install(model);
  load_model(model);

  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "legacy", "old", "bad"}));
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_mesh_id; }), "alpha");
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_page; }), 0);
  EXPECT_EQ(transport->queries, 3);  // the mesh without a member list is not queried
  // An ordinary running daemon does not make the mesh connected at once: it shows Connecting with
  // the attach still pending. The two unusable answers below end in Failed, each with its own
  // text.
  EXPECT_EQ(run_state("alpha"), MeshRunState{MeshRunState::Connecting{}});
  EXPECT_TRUE(state([](const ModelState& s) { return s.find("alpha")->runtime.attach_pending; }));
  EXPECT_EQ(run_state("legacy"), MeshRunState{});
  EXPECT_EQ(run_state("old"), (MeshRunState{MeshRunState::Failed{
                                  "A mesh daemon using control protocol v4 is already running. Stop it with its "
                                  "matching CLI, then try again."}}));
  EXPECT_EQ(run_state("bad"), MeshRunState{MeshRunState::Failed{std::string(kLegacyPrivilegedDaemon)}});

  // The count is taken after the first load, so the second call must add neither a notification
  // nor a query to pass.
  int notified = counter.count();
  load_model(model);
  EXPECT_EQ(counter.count(), notified);
  EXPECT_EQ(transport->queries, 3);
}

TEST_F(MeshListTest, EmptyConfigurationLeavesNoMeshAndPageTwo) {
  write_config("");
  load_model(model);
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_page; }), kPageWithoutMesh);
  EXPECT_FALSE(state([](const ModelState& s) { return s.load_error.has_value(); }));
}

TEST_F(MeshListTest, AnOperationStartedDuringTheIdentityQueryKeepsItsState) {
  write_config(peer_block("alpha", "m1", "pw"));
  transport->probes["alpha"] = {control::DaemonProbe::Running{}};
  // The hook runs while the load waits for the daemon's answer, so the operation begins between
  // the question and the handling of its result.
  transport->during_query = [this](std::string_view) {
    update_state(model, [](ModelState& s) { begin_mesh_operation(*s.find("alpha"), "Starting…", true); });
  };
  load_model(model);
  // The answer alone would have set Connecting, as in the test above. The default state shows that
  // the load left the mesh to the operation that had begun meanwhile.
  EXPECT_EQ(run_state("alpha"), MeshRunState{});
  EXPECT_EQ(state([](const ModelState& s) { return s.find("alpha")->operation.progress; }), "Starting…");
}

// A daemon that never answers holds its query for the whole budget: the
// meshes are asked four at a time, and once quitting has begun the meshes not
// yet asked are left alone.
TEST_F(MeshListTest, StartUpAsksSeveralDaemonsAtOnceAndStopsAtTheQuit) {
  std::string config;
  for (int i = 0; i < 6; ++i) {
    config += peer_block("m" + std::to_string(i), "id" + std::to_string(i), "pw");
    // An answer that leaves a mark: an attached mesh shows it, one left alone stays stopped.
    transport->probes["m" + std::to_string(i)] = {control::DaemonProbe::VersionMismatch{4}};
  }
  write_config(config);
  // The hook runs on several threads at once, so the counters and the flag are touched only under
  // this mutex while the load runs.
  std::mutex mutex;
  std::condition_variable changed;
  int under_way = 0;
  int most = 0;
  bool released = false;
  transport->during_query = [&](std::string_view) {
    std::unique_lock lock(mutex);
    // Counts this query in and keeps the highest number seen together, which must end at exactly
    // four.
    most = std::max(most, ++under_way);
    if (under_way == 4) {
      // Quitting begins before the waiting queries are released. The other way round, a query that
      // returned early could let a fifth mesh be asked before the quit was seen.
      model.context().exit_preparation->start_exit_preparation();
      released = true;
      changed.notify_all();
    }
    // The wait gives up the lock, so the other queries can enter and be counted. Its time limit
    // makes a load that asks fewer than four at once fail the expectations below instead of
    // hanging.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    --under_way;
  };
  load_model(model);
  EXPECT_EQ(most, 4);
  EXPECT_EQ(transport->queries, 4);
  // The four queries already under way when quitting began still have their answers applied, so
  // four meshes show Failed and the other two keep their initial state.
  int attached = 0;
  for (int i = 0; i < 6; ++i) {
    if (std::holds_alternative<MeshRunState::Failed>(run_state("m" + std::to_string(i)).state)) ++attached;
  }
  EXPECT_EQ(attached, 4);
}

TEST_F(MeshListTest, PendingFirstJoinOpensThePrompt) {
  write_config(peer_block("alpha", "m1", "pw") + peer_block("beta", "m2", "pw"));
  auto cache = config::mesh_cache_dir(fixture.cache_root(), "beta");
  // The setup file is put in beta's cache, not alpha's, so that selecting beta can only come from
  // the pending join and not from being first in the list.
  ASSERT_TRUE(write_pending_first_join_setup(cache.dir, {"p", "dev", "m2", std::nullopt}));
  load_model(model);
  EXPECT_EQ(state([](const ModelState& s) { return s.first_join_prompt; }), (FirstJoinPrompt{"beta", 0}));
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_mesh_id; }), "beta");
}

TEST_F(MeshListTest, RefreshMarksGoneOrChangedMeshesAndAddsNewOnes) {
  write_config(peer_block("alpha", "m1", "pw") + peer_block("beta", "m2", "pw") + peer_block("gamma", "m3", "pw"));
  load_model(model);
  // Keeps gamma busy across the refresh; the token is kept to end that same operation afterwards.
  OperationToken busy = update_state(model, [](ModelState& s) {
    begin_mesh_operation(*s.find("gamma"), "Saving…", false);
    return *s.find("gamma")->operation.active_token;
  });
  // Fetched before the refresh, so the check further down shows what a holder of the old handle
  // sees once beta's block has changed.
  auto beta_generation = state([](const ModelState& s) { return s.find("beta")->config_current; });

  // alpha removed, beta rewritten to another mesh, gamma removed while busy, delta without endpoints.
  write_config(peer_block("beta", "other", "pw") + peer_block("delta", "m4", "pw", ""));
  refresh_mesh_list(model);
  read_state(model, [](const ModelState& s) {
    for (const char* id : {"alpha", "beta", "gamma"}) EXPECT_TRUE(s.find(id)->membership_changed) << id;
    EXPECT_TRUE(std::holds_alternative<SettingsStatus::Invalidated>(s.find("alpha")->settings.settings_status.state));
    // A busy mesh is marked as changed like the others, but its settings status stays with the
    // running operation instead of becoming Invalidated.
    EXPECT_TRUE(std::holds_alternative<SettingsStatus::InProgress>(s.find("gamma")->settings.settings_status.state));
    // Meshes gone from the file stay in the list, marked, and delta is not added while it has no
    // endpoints: three before, three after.
    EXPECT_EQ(s.meshes.size(), 3u);
    return 0;
  });
  EXPECT_FALSE(beta_generation->load());
  EXPECT_TRUE(end_mesh_operation(model, "gamma", busy));

  write_config(peer_block("beta", "other", "pw") + peer_block("delta", "m4", "pw"));
  // Delta now has an endpoint and is appended at the end. Alpha stays selected although its block
  // is gone.
  refresh_mesh_list(model);
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
  EXPECT_EQ(state([](const ModelState& s) { return s.selected_mesh_id; }), "alpha");
}

TEST_F(MeshListTest, RefreshBeforeLoadOrDuringRefreshDoesNothing) {
  write_config(peer_block("alpha", "m1", "pw"));
  refresh_mesh_list(model);
  EXPECT_TRUE(ids().empty());

  load_model(model);
  // Set by hand to look like a refresh already under way. The call below then leaves the list
  // alone and only records in refresh_again that another one was asked for.
  update_state(model, [](ModelState& s) { s.refresh_running = true; });
  write_config(peer_block("alpha", "m1", "pw") + peer_block("beta", "m2", "pw"));
  refresh_mesh_list(model);
  EXPECT_EQ(ids(), std::vector<std::string>{"alpha"});
  EXPECT_TRUE(state([](const ModelState& s) { return s.refresh_again; }));
}

TEST_F(MeshListTest, UnreadableConfigurationSetsTheErrorOnlyWithoutMeshes) {
  write_config("");
  load_model(model);
  // The byte 0xFF cannot occur in UTF-8, which TOML requires, so reading the file fails.
  write_config("\xff");
  refresh_mesh_list(model);
  auto error = state([](const ModelState& s) { return s.load_error; });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(kLoadErrorPrefix));

  write_config(peer_block("alpha", "m1", "pw"));
  refresh_mesh_list(model);
  EXPECT_FALSE(state([](const ModelState& s) { return s.load_error.has_value(); }));
  write_config("\xff");
  // The same failure with alpha listed leaves both the error and the list as they were.
  refresh_mesh_list(model);
  EXPECT_FALSE(state([](const ModelState& s) { return s.load_error.has_value(); }));
  EXPECT_EQ(ids(), std::vector<std::string>{"alpha"});
}

TEST_F(MeshListTest, RecheckFindsANewMemberList) {
  write_config(peer_block("legacy", "", "pw"));
  load_model(model);
  EXPECT_TRUE(state([](const ModelState& s) { return s.find("legacy")->no_member_list; }));
  // The configuration stays the same here; only the member file appears, so the flag can clear
  // only if the refresh looks at the instance directory again.
  write_text(config::instance_dir(fixture.home(), "legacy") / "members.bin", "m");
  refresh_mesh_list(model);
  EXPECT_FALSE(state([](const ModelState& s) { return s.find("legacy")->no_member_list; }));
  // An instance absent from the configuration is an error, not an answer of true or false.
  EXPECT_EQ(recheck_member_list(model, "gone").error().kind, config::ConfigError::Kind::InstanceMissing);
}

}  // namespace
}  // namespace corvanta::app
