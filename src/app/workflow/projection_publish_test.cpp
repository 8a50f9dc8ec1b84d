/*
 * Checks how projection builds reach the published copy: which build wins, when the sequence
 * moves, and what the model and the workflow state each add to it. The fixture's build() puts a
 * snapshot into the fake services and builds from it, publish_build() offers that build, and
 * published() copies out the result to inspect. Keeping the two steps apart lets a test publish
 * builds in another order than they were made. The last test calls publish() from several threads
 * instead.
 */
#include "src/app/workflow/projection_publish.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

struct PublishFixture {
  // Member order matters here: shared is constructed from channel and clock, so both are declared
  // above it. This body runs after every member is initialized, so services already exists
  // although it is declared last.
  PublishFixture() { shared.services = services; }

  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  WorkflowShared shared{channel.first, clock, "/home/u", true};
  std::shared_ptr<testing::FakeServices> services = std::make_shared<testing::FakeServices>();

  // A build over a model snapshot of `meshes` (their ids, names and peers as
  // the rows show them) and the model's notice.
  ProjectionBuild build(std::vector<MeshRow> meshes, std::optional<std::string> notice = std::nullopt) {
    ModelSnapshot snapshot;
    for (const MeshRow& row : meshes) {
      MeshSnapshot& mesh = snapshot.meshes.emplace_back();
      mesh.id = row.instance;
      mesh.draft.mesh_name = row.name;
      std::vector<control::PeerEntryWire> peers;
      for (const PeerRow& peer : row.peers) {
        control::PeerEntryWire wire;
        wire.peer_id = peer.peer_id;
        wire.display_name = peer.name;
        peers.push_back(std::move(wire));
      }
      // A mesh without peer rows keeps the default run state; giving it at least one peer is what
      // makes it Running.
      if (!peers.empty()) mesh.run_state.state = MeshRunState::Running{{}, std::move(peers)};
    }
    snapshot.load_error = std::move(notice);
    {
      // The lock covers only the hand-over of the snapshot and is released before the projection
      // is built from it.
      std::lock_guard lock(services->mutex);
      services->model = std::move(snapshot);
    }
    return build_projection(shared);
  }
  WorkflowProjection published() { return shared.projection.copy(); }
};

TEST(ProjectionPublishTest, AnOlderBuildNeverReplacesANewerOne) {
  PublishFixture f;
  auto older = f.build({{"old", "Old", {}}});
  auto newer = f.build({{"new", "New", {}}});
  // Both builds exist by now, and the newer is published first, so the older one arrives late.
  // Neither its mesh nor a moved sequence may show afterwards.
  publish_build(f.shared, std::move(newer));
  const uint64_t sequence = f.published().sequence;
  publish_build(f.shared, std::move(older));
  EXPECT_EQ(f.published().meshes.at(0).instance, "new");
  EXPECT_EQ(f.published().sequence, sequence);
}

TEST(ProjectionPublishTest, AnUnchangedBuildDoesNotMoveTheSequence) {
  PublishFixture f;
  publish_build(f.shared, f.build({{"m", "Home", {}}}));
  const uint64_t sequence = f.published().sequence;
  publish_build(f.shared, f.build({{"m", "Home", {}}}));
  EXPECT_EQ(f.published().sequence, sequence);
}

TEST(ProjectionPublishTest, ReadyOnlyOnceStartUpIsDoneAndNotAfterStop) {
  PublishFixture f;
  publish_build(f.shared, f.build({}));
  EXPECT_EQ(f.published().lifecycle, Lifecycle::Starting);
  f.shared.state.lock()->startup_done = true;
  publish_build(f.shared, f.build({}));
  EXPECT_EQ(f.published().lifecycle, Lifecycle::Ready);
  // startup_done stays true from here on, so Exiting below shows that a finished start-up does not
  // bring Ready back.
  f.shared.exit.raise_stop();
  f.shared.state.lock()->lifecycle = Lifecycle::Exiting;
  publish_build(f.shared, f.build({}));
  EXPECT_EQ(f.published().lifecycle, Lifecycle::Exiting);
}

TEST(ProjectionPublishTest, DraftsSelectPeersAndGoWithTheirMesh) {
  PublishFixture f;
  // Three drafts, three outcomes: "m" names a peer it has and selects it, "gone" has no mesh and
  // is dropped, and "n" names a peer it lacks, which keeps the draft but selects nothing. That
  // leaves two drafts.
  f.shared.state.lock()->drafts = {{"m", "p2"}, {"gone", "p1"}, {"n", "nobody"}};
  publish_build(f.shared, f.build({{"m", "Home", {{"p1", "A"}, {"p2", "B"}}}, {"n", "Work", {{"p1", "A"}}}}));
  const auto published = f.published();
  EXPECT_EQ(published.meshes[0].selected_peer, "p2");
  EXPECT_FALSE(published.meshes[1].selected_peer);
  EXPECT_EQ(published.drafts.size(), 2u);
}

TEST(ProjectionPublishTest, ModelNoticeShowsOnTheEmptyWindowAndKeepsAWorkflowNotice) {
  PublishFixture f;
  publish_build(f.shared, f.build({}, "config unreadable"));
  EXPECT_EQ(f.published().notice, "config unreadable");
  publish_build(f.shared, f.build({}));
  EXPECT_FALSE(f.published().notice);

  publish_build(f.shared, f.build({}, "config unreadable"));
  show_refusal(f.shared, "Another enrollment or recovery action is still running.");
  // The model has no notice now, and that may clear only a notice that came from the model, not
  // the refusal.
  publish_build(f.shared, f.build({}));
  EXPECT_EQ(f.published().notice, "Another enrollment or recovery action is still running.");

  // While an enrollment runs the model's notice stays out of the window.
  f.shared.state.lock()->enrollment_phase = phase::Enrolling{"home", false};
  publish_build(f.shared, f.build({}, "config unreadable again"));
  EXPECT_EQ(f.published().notice, "Another enrollment or recovery action is still running.");
}

TEST(ProjectionPublishTest, MeshDetailsCarryTheirRecoveryState) {
  PublishFixture f;
  // A bare byte stands here in place of a recovery record, and it has to reach the details
  // unchanged.
  f.shared.state.lock()->recovery_states["home"] = uint8_t{4};
  publish_build(f.shared, f.build({{"home", "", {}}, {"other", "", {}}}));
  EXPECT_EQ(f.published().mesh_details.at("home").recovery, RecoveryRead(uint8_t{4}));
  EXPECT_FALSE(f.published().mesh_details.at("other").recovery);
}

// Publications from several threads at once (the loop, refusals on the GTK
// thread, job workers) settle on the state as it ends: an older build landing
// late would otherwise stick, since the record says it is current.
TEST(ProjectionPublishTest, ConcurrentPublicationsEndWithTheLatestState) {
  PublishFixture f;
  // The build itself is dropped; the call is made to put a mesh into the model that the threads
  // publish from.
  f.build({{"m", "Home", {}}});
  std::vector<std::thread> publishers;
  for (int thread = 0; thread < 4; ++thread) {
    // The thread number is captured by value because the loop goes on changing it; f outlives the
    // threads, which are joined below.
    publishers.emplace_back([&f, thread] {
      for (int round = 0; round < 300; ++round) {
        change_state(f.shared, [&](WorkflowState& state) {
          state.notice = std::to_string(thread) + "/" + std::to_string(round);
        });
        publish(f.shared);
      }
    });
  }
  for (std::thread& publisher : publishers) publisher.join();
  // With all threads joined, the state no longer changes. Its notice is the last round of
  // whichever thread wrote last, such as "2/299", and the published copy must agree.
  publish(f.shared);
  EXPECT_EQ(f.published().notice, f.shared.state.lock()->notice);
}

}  // namespace
}  // namespace corvanta::app::workflow
