/*
 * Tests what the model promises its callers: who may touch the state, when a commit notifies, what
 * a notifier is refused, and what a snapshot shows. Most tests build a model through the fixture,
 * commit with update_state and then look at the notification count or the published snapshot. The
 * death tests check the abort messages, and the last test runs commits and reads from several
 * threads at once.
 */
#include "core/app/app_model.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/app/operation_token.hpp"

namespace corvanta::app {
namespace {

using testing::ModelFixture;
using testing::NotifyCounter;

// Later layers hold an AppModel but reach its state lock neither to change
// nor to read: only the model's operations (model_access.hpp) do.
template <typename M>
concept StateLockReachable = requires(M& model) {
  model.update([](ModelState&) {});
} || requires(const M& model) { model.read([](const ModelState&) { return 0; }); };
// Access control takes part in checking a concept, so private members make the expressions invalid
// rather than an error. Either update or read becoming public would satisfy the concept and stop
// the build here.
static_assert(!StateLockReachable<AppModel>);

// Takes a serial from the state but does not insert the entry; the caller pushes it. Within a
// model this must run inside a commit, since next_serial is called on the mutable state.
MeshEntry bare_entry(ModelState& state, std::string id) {
  MeshEntry entry;
  entry.id = std::move(id);
  entry.operation.serial = state.next_serial();
  return entry;
}

TEST(AppModel, FreshModelPublishesTheEmptySnapshot) {
  ModelFixture fixture;
  AppModel model = fixture.make_model();
  EXPECT_EQ(model.published_snapshot(), snapshot_of(ModelState{}));
  // A commit with no notifier installed publishes and returns.
  update_state(model, [](ModelState& state) { state.selected_mesh_id = "x"; });
  EXPECT_EQ(model.published_snapshot().selected_mesh_id, "x");
}

TEST(AppModel, NotifiesOnlyOnVisibleChange) {
  ModelFixture fixture;
  AppModel model = fixture.make_model();
  NotifyCounter counter;
  counter.install(model);

  update_state(model, [](ModelState& state) { state.meshes.push_back(bare_entry(state, "home")); });
  EXPECT_EQ(counter.count(), 1);

  // Nothing changed, a restored value, and fields outside the snapshot.
  update_state(model, [](ModelState&) {});
  // The snapshot is compared once, after the whole mutation, so the passing value "other" is never
  // published and causes no notification.
  update_state(model, [](ModelState& state) {
    state.selected_mesh_id = "other";
    state.selected_mesh_id = "";
  });
  update_state(model, [](ModelState& state) {
    MeshEntry& entry = *state.find("home");
    entry.settings.edit_counter = 9;
    entry.runtime.members_generation = 3;
    entry.operation.active_token = OperationToken{1, 7};
    state.refresh_again = true;
    state.busy_instances.insert("z");
  });
  // Three more commits have run, yet the count is still the 1 from adding the mesh.
  EXPECT_EQ(counter.count(), 1);

  update_state(model, [](ModelState& state) { state.find("home")->operation.progress = "Saving…"; });
  update_state(model, [](ModelState& state) { state.find("home")->notice = "done"; });
  // The progress and the notice were set in two separate commits, each visible, so the count goes
  // from 1 to 3. Both in one commit would have given 2.
  EXPECT_EQ(counter.count(), 3);
  // This device's peer id decides which member rows are shown: it is visible.
  update_state(model, [](ModelState& state) { state.find("home")->runtime.self_peer_id = "peer"; });
  EXPECT_EQ(counter.count(), 4);
}

TEST(AppModel, NotifierRunsAfterLocksAreReleased) {
  ModelFixture fixture;
  AppModel model = fixture.make_model();
  std::vector<std::string> seen;
  model.set_change_notifier([&] {
    // Reading and committing from the notifier must not deadlock on the model's locks.
    seen.push_back(read_state(model, [](const ModelState& state) { return state.selected_mesh_id; }));
    seen.push_back(model.published_snapshot().selected_mesh_id);
  });
  update_state(model, [](ModelState& state) { state.selected_mesh_id = "a"; });
  // One commit gives one call and two entries: the first read from the state, the second from the
  // snapshot. Both being "a" shows that the snapshot was already published when the notifier ran.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a"}));
}

TEST(AppModelDeathTest, ANotifierThatChangesTheModelAbortsWithAMessage) {
  ModelFixture fixture;
  AppModel model = fixture.make_model();
  // Weak: a notifier holding its own model would keep it alive for ever.
  WeakAppModel weak = model.weak_model();
  model.set_change_notifier([weak] {
    std::optional<AppModel> held = weak.lock();
    // Reached from notify on the committing thread, so the model is already marked as notifying
    // and update aborts before it tries the state lock.
    update_state(*held, [](ModelState& state) { state.selected_page = 1; });
  });
  // The commit has to change something visible, here the selected mesh, or the notifier would not
  // run and nothing would abort.
  EXPECT_DEATH(update_state(model, [](ModelState& state) { state.selected_mesh_id = "a"; }),
               "change notifier changed the model; a notifier may only read the model");

  // EXPECT_DEATH runs its statement in a child process, so in this process the earlier commit
  // never happened and the same model can take a second notifier.
  model.set_change_notifier([weak] { weak.lock()->set_change_notifier({}); });
  EXPECT_DEATH(update_state(model, [](ModelState& state) { state.selected_mesh_id = "b"; }), "replaced the notifier");
}

TEST(AppModelDeathTest, AModelNeedsItsServices) {
  const std::pair<const char*, std::function<void(ModelContext&)>> missing[] = {
      {"clock", [](ModelContext& c) { c.clock.reset(); }},
      {"control transport", [](ModelContext& c) { c.control_transport.reset(); }},
      {"daemon launcher", [](ModelContext& c) { c.daemon_launcher.reset(); }},
      {"password cache", [](ModelContext& c) { c.password_cache.reset(); }},
  };
  // Each row drops one service and expects the message to name that same service, so an abort
  // caused by a different check would not match.
  for (const auto& [service, drop] : missing) {
    ModelFixture fixture;
    EXPECT_DEATH(fixture.make_model(drop), std::string("created without its ") + service) << service;
  }
}

// A membership counts as saved in the one row that has both this device's key and a member list;
// lacking either gives false.
TEST(AppModel, TheSnapshotSaysWhetherAMembershipIsUsableAndWhetherJoinersWait) {
  struct Case {
    const char* name;
    std::optional<MembershipRecord> membership;
    bool no_member_list;
    bool saved;
  };
  const MembershipRecord named{config::KeyFingerprint{"self", {}}, {}, {}};
  const Case cases[] = {
      {"no membership record", std::nullopt, false, false},
      {"a record without this device", MembershipRecord{}, false, false},
      {"no member list", named, true, false},
      {"this device with a member list", named, false, true},
  };
  for (const Case& c : cases) {
    ModelState state;
    MeshEntry entry = bare_entry(state, "home");
    entry.membership = c.membership;
    entry.no_member_list = c.no_member_list;
    state.meshes.push_back(std::move(entry));
    // The row's flag is both the setting and the expected value, so the table covers this field as
    // false three times and as true once.
    state.invite_requires_approval = c.saved;
    const ModelSnapshot snapshot = snapshot_of(state);
    EXPECT_EQ(snapshot.meshes[0].membership_saved, c.saved) << c.name;
    EXPECT_EQ(snapshot.invite_requires_approval, c.saved) << c.name;
    // No row gives the entry a link or a daemon, so neither flag may be set, whatever the
    // membership says.
    EXPECT_FALSE(snapshot.meshes[0].has_daemon_link || snapshot.meshes[0].owned_daemon) << c.name;
  }
}

TEST(AppModel, ConcurrentCommitsAndReadsStayConsistent) {
  ModelFixture fixture;
  AppModel model = fixture.make_model();
  NotifyCounter counter;
  counter.install(model);
  update_state(model, [](ModelState& state) {
    for (const char* id : {"a", "b", "c"}) state.meshes.push_back(bare_entry(state, id));
  });

  constexpr int kRounds = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&model, t] {
      // With four threads and three meshes, t = 0 and t = 3 both get "a", while 1 gets "b" and 2
      // gets "c". So one mesh has competing operations and two do not.
      std::string id(1, static_cast<char>('a' + t % 3));
      for (int i = 0; i < kRounds; ++i) {
        update_state(model, [&](ModelState& state) {
          MeshEntry& entry = *state.find(id);
          begin_mesh_operation(entry, "Saving…", false);
          entry.settings.stored_password = SecretString("pw" + std::to_string(i));
        });
        // Another thread on the same mesh may have ended the operation already.
        if (auto token = current_operation_token(model, id)) end_mesh_operation(model, id, *token);
      }
    });
  }
  threads.emplace_back([&model] {
    for (int i = 0; i < kRounds; ++i) {
      ModelSnapshot snapshot = model.published_snapshot();
      // The three meshes were added in a single commit before any thread started, so a reader can
      // never see fewer. A failed ASSERT returns from this lambda and ends just this thread.
      ASSERT_EQ(snapshot.meshes.size(), 3u);
      read_state(model, [](const ModelState& state) { return state.meshes.size(); });
    }
  });
  for (auto& thread : threads) thread.join();

  ModelSnapshot last = model.published_snapshot();
  // With all threads joined, a snapshot taken afresh from the state must equal the published one;
  // a difference would mean that a commit was published out of order or lost.
  EXPECT_EQ(last, read_state(model, [](const ModelState& state) { return snapshot_of(state); }));
  // Each begin is followed by a token check on its own thread, so the last operation on a mesh is
  // ended by that thread or by a competitor.
  for (const MeshSnapshot& mesh : last.meshes) EXPECT_FALSE(mesh.progress);
  // How begins and ends overlap differs from run to run, and with it the number of visible
  // changes, so no exact count can be expected.
  EXPECT_GT(counter.count(), 0);
}

}  // namespace
}  // namespace corvanta::app
