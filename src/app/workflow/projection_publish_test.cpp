#include "src/app/workflow/projection_publish.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::workflow {
namespace {

struct PublishFixture {
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  WorkflowShared shared{channel.first, clock, "/home/u", true};

  ProjectionBuild build(std::vector<MeshRow> meshes, std::optional<std::string> notice = std::nullopt) {
    return numbered_build(shared, [&](ProjectionBuild& b) {
      b.meshes = std::move(meshes);
      b.model_notice = std::move(notice);
    });
  }
  WorkflowProjection published() { return *shared.projection.lock(); }
};

TEST(ProjectionPublishTest, AnOlderBuildNeverReplacesANewerOne) {
  PublishFixture f;
  auto older = f.build({{"old", "Old", {}}});
  auto newer = f.build({{"new", "New", {}}});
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
  EXPECT_EQ(f.published().lifecycle, 0);
  f.shared.startup_done.store(true);
  publish_build(f.shared, f.build({}));
  EXPECT_EQ(f.published().lifecycle, 1);
  f.shared.stop.store(true);
  f.shared.projection.lock()->lifecycle = 2;
  publish_build(f.shared, f.build({}));
  EXPECT_EQ(f.published().lifecycle, 2);
}

TEST(ProjectionPublishTest, DraftsSelectPeersAndGoWithTheirMesh) {
  PublishFixture f;
  f.shared.projection.lock()->drafts = {{"m", "p2"}, {"gone", "p1"}, {"n", "nobody"}};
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
  publish_build(f.shared, f.build({}));
  EXPECT_EQ(f.published().notice, "Another enrollment or recovery action is still running.");

  // While an enrollment runs the model's notice stays out of the window.
  f.shared.projection.lock()->enrollment_phase = phase::Enrolling{"home", false};
  publish_build(f.shared, f.build({}, "config unreadable again"));
  EXPECT_EQ(f.published().notice, "Another enrollment or recovery action is still running.");
}

TEST(ProjectionPublishTest, MeshDetailsCarryTheirRecoveryState) {
  PublishFixture f;
  f.shared.projection.lock()->recovery_states["home"] = uint8_t{4};
  publish_build(f.shared, numbered_build(f.shared, [](ProjectionBuild& b) {
                  b.mesh_details["home"] = MeshDetail{};
                  b.mesh_details["other"] = MeshDetail{};
                }));
  EXPECT_EQ(f.published().mesh_details.at("home").recovery, RecoveryRead(uint8_t{4}));
  EXPECT_FALSE(f.published().mesh_details.at("other").recovery);
}

}  // namespace
}  // namespace corvanta::app::workflow
