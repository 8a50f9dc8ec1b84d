/*
 * Tests the desktop rows at two levels: the row builder on its own, and whole projections built
 * and published through the workflow's shared state. The builder cases vary one refresh property
 * at a time against a fixed request. The fixture tests then interleave requests, builds and stored
 * refresh results, because whether a row is fresh depends on the order in which these happen.
 */
#include "src/app/workflow/viewer_projection.hpp"

#include <gtest/gtest.h>

#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

// The identity is the only part that varies, so two calls with different numbers give the states
// of two different daemons.
MeshDesktopState available(uint64_t identity) {
  MeshDesktopState state;
  state.variant = kDesktopAvailableVariant;
  state.record = control::MeshTarget{};
  state.record->status = control::MeshTargetStatus{std::nullopt, 1, true};
  state.identity.value = identity;
  state.daemon_running = true;
  return state;
}

TEST(ViewerProjectionTest, DesktopRowCountsOnlyARefreshOfTheSameStateAfterTheRequest) {
  const MeshDesktopState state = available(1);
  struct Case {
    const char* name;
    std::optional<RefreshResult> refresh;
    bool fresh;
  };
  // Each case is built for a requested sequence of 9. Sequence 9 counts and 8 is too early, while
  // the refresh with identity 2 fails in spite of its 9.
  const Case cases[] = {
      {"no refresh", std::nullopt, false},
      {"refresh after the request", RefreshResult{state, 4, 9}, true},
      {"refresh before the request", RefreshResult{state, 4, 8}, false},
      {"refresh of another daemon", RefreshResult{available(2), 4, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshDesktopRow row = build_mesh_desktop_row(state, c.refresh ? &*c.refresh : nullptr, 9);
    EXPECT_EQ(row.fresh, c.fresh);
    EXPECT_EQ(row.desktop_state, DesktopRowState::Available);  // kept without a counting refresh
    EXPECT_EQ(row.desktop.has_value(), c.fresh);
    EXPECT_EQ(row.generation, c.fresh ? 4u : 0u);
  }
  MeshDesktopState stopped = state;
  // The variant still says available, so this shows that a stopped daemon takes precedence over
  // it.
  stopped.daemon_running = false;
  EXPECT_EQ(build_mesh_desktop_row(stopped, nullptr, 0).desktop_state, DesktopRowState::DaemonStopped);
  MeshDesktopState fifth = state;
  fifth.variant = 4;
  EXPECT_EQ(build_mesh_desktop_row(fifth, nullptr, 0).desktop_state, DesktopRowState::Fifth);
}

struct ViewerFixture {
  ViewerFixture() {
    shared->services = services;
    services->meshes = {"home"};
    testing::listed_mesh(*services, "home").desktop = available(1);
    // Matches the listed mesh's state and carries sequence 0, so it counts until the viewer asks
    // for something higher.
    shared->state.lock()->refresh_results.insert_or_assign("home", RefreshResult{available(1), 3, 0});
  }
  std::shared_ptr<const ViewerProjection> viewer() { return shared->viewer.current(); }

  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::shared_ptr<testing::FakeServices> services = std::make_shared<testing::FakeServices>();
  WorkflowHandle handle = make_workflow_handle(shared);
};

TEST(ViewerProjectionTest, NewerRequestWithholdsRowsUntilARefreshAnswersIt) {
  ViewerFixture f;
  publish_build(*f.shared, build_projection(*f.shared));
  EXPECT_TRUE(f.viewer()->desktops.at("home").fresh);

  // Built before the request but published after it, as happens when a request arrives while a
  // build is under way.
  ProjectionBuild before_request = build_projection(*f.shared);
  const auto asked = request_projection(f.handle, 5);
  EXPECT_EQ(asked->sequence, 5u);
  EXPECT_TRUE(f.shared->wake.raised());
  // A lower request still compares against the higher one.
  EXPECT_EQ(request_projection(f.handle, 2)->sequence, 5u);

  // Publishing has to notice that the build predates sequence 5: its rows are withheld, though the
  // viewer already shows the new sequence.
  publish_build(*f.shared, std::move(before_request));
  EXPECT_FALSE(f.viewer()->desktops.at("home").fresh);
  EXPECT_FALSE(f.viewer()->desktops.at("home").desktop);
  EXPECT_EQ(f.viewer()->sequence, 5u);
  // The old refresh started before the request, so it still does not count.
  publish_build(*f.shared, build_projection(*f.shared));
  EXPECT_FALSE(f.viewer()->desktops.at("home").fresh);

  // A sequence equal to the requested 5 is enough for the refresh to count.
  f.shared->state.lock()->refresh_results.insert_or_assign("home", RefreshResult{available(1), 4, 5});
  publish_build(*f.shared, build_projection(*f.shared));
  EXPECT_TRUE(f.viewer()->desktops.at("home").fresh);
}

TEST(ViewerProjectionTest, StoppingWithholdsEveryRow) {
  ViewerFixture f;
  f.shared->exit.raise_stop();
  // The stop shows in the answer to a request before any build has been published.
  EXPECT_TRUE(request_projection(f.handle, 0)->stopping);
  publish_build(*f.shared, build_projection(*f.shared));
  EXPECT_TRUE(f.viewer()->stopping);
  // The fixture's refresh would count for sequence 0, so it is the stop alone that withholds the
  // row.
  EXPECT_EQ(f.viewer()->desktops.at("home").desktop_state, DesktopRowState::Withheld);
}

}  // namespace
}  // namespace corvanta::app::workflow
