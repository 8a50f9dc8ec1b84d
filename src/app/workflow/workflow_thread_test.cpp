/*
 * Runs the real workflow thread over one configured mesh and follows it, through the projections
 * it publishes, from start to Ended.
 */
#include "src/app/workflow/workflow_thread.hpp"

#include <gtest/gtest.h>

#include "src/app/workflow/workflow_test_support.hpp"

#include <thread>

#include "core/app/settings/settings_test_support.hpp"
#include "src/app/workflow/model_mesh_actions.hpp"
#include "src/app/workflow/model_services.hpp"

namespace corvanta::app::workflow {
namespace {

using namespace std::chrono_literals;

using testing::ModelOnlyActions;

class WorkflowThreadTest : public app::testing::SettingsTest {
 protected:
  // Follows the published projection until `done` holds; gives up after a
  // generous bound so a broken loop fails instead of hanging.
  template <typename Done>
  WorkflowProjection wait_for(const WorkflowHandle& handle, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // The first read names no sequence and is dereferenced at once, so it must yield a projection.
    // Later reads pass the last sequence seen and may yield nothing, in which case the old
    // projection is kept.
    WorkflowProjection last = *current_projection(handle, std::nullopt);
    while (!done(last) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
      if (auto next = current_projection(handle, last.sequence)) last = std::move(*next);
    }
    // After the 20 seconds this is simply the last projection, whether or not `done` holds, so
    // callers check the lifecycle again.
    return last;
  }
};

TEST_F(WorkflowThreadTest, StartsOverTheConfiguredMeshesAndEndsOnExit) {
  write_config(app::testing::peer_block("home", "m1", "secret"));
  const WorkflowHandle handle = start_workflow_thread(
      WorkflowStart{model, fixture.home(), SystemClock::instance(), true, std::make_shared<ModelOnlyActions>(model),
                    std::make_shared<ModelWorkflowServices>(model, DaemonHooks{})});

  const auto ready = wait_for(handle, [](const WorkflowProjection& p) { return p.lifecycle == Lifecycle::Ready; });
  ASSERT_EQ(ready.lifecycle, Lifecycle::Ready);
  // Asserted rather than expected, because the lines below index the first mesh.
  ASSERT_EQ(ready.meshes.size(), 1u);  // loaded, not created
  EXPECT_EQ(ready.meshes[0].instance, "home");
  EXPECT_FALSE(ready.owned_daemon_running);  // a stopped mesh keeps the window from hiding

  EXPECT_EQ(begin_exit(handle), BeginExitResult::Begun);
  // The exit only begins in the call above; the loop finishes it on its own thread, so the test
  // has to wait for Ended.
  const auto ended = wait_for(handle, [](const WorkflowProjection& p) { return p.lifecycle == Lifecycle::Ended; });
  EXPECT_EQ(ended.lifecycle, Lifecycle::Ended);
}

}  // namespace
}  // namespace corvanta::app::workflow
