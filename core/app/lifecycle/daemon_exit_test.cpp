/*
 * Drives the exit and quit paths of a mesh daemon on one thread, with a manual clock and a
 * scripted launcher and transport. The fixture class launches a daemon for "home", ends it and
 * calls the launcher's notifier by hand, so the exit handler runs at a moment the test picks. The
 * tests then read the entry, the published snapshot or the launch count, and several run the
 * control cycle's step to see whether a daemon comes back. The last ones begin a quit or a
 * shutdown and check which daemons and operations it touches.
 */
#include "core/app/lifecycle/daemon_exit.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "core/app/lifecycle/lifecycle_test_support.hpp"
#include "core/app/lifecycle/reconcile.hpp"
#include "core/app/lifecycle/overlay_start.hpp"
#include "core/app/model_access.hpp"
#include "core/app/operation_token.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using testing::entry_of;

// Counts its calls, so a test can tell one cancellation from a repeated one.
struct CountingCancel final : CancelHandle {
  void cancel() override { ++calls; }
  int calls = 0;
};

class DaemonExitTest : public ::testing::Test {
 protected:
  OperationToken begin(std::string progress = "Starting…") { return testing::begin_home_operation(model, std::move(progress)); }
  // Read from the entry at each call, so it is the link the mesh holds at that moment.
  std::shared_ptr<DaemonLink> link() const { return testing::home_daemon_link(model); }
  // Starts the mesh's daemon and returns it.
  std::shared_ptr<testing::ScriptedChild> launch(std::string output = "") {
    // With no lifetime given, the scripted daemon runs until something kills it; a duration makes
    // it end by itself once the clock gets there.
    fixture.launcher->script = {{std::nullopt, std::move(output)}};
    start_overlay(model, "home", link(), begin(), false, std::string(64, 'a'));
    return fixture.launcher->child(fixture.launcher->launches() - 1);
  }
  // What the launcher's watcher does when the daemon ends.
  void exits(const std::shared_ptr<testing::ScriptedChild>& child) {
    // The kill fixes how the daemon ended (signal 9) but the tests still deliver the notification
    // themselves. Launch ids start at 1 and the notifiers at index 0, so launch 1 uses notifier 0.
    child->kill_daemon_child();
    fixture.launcher->notifiers.at(child->launch_id() - 1)(child->launch_id());
  }

  // Must stay declared before the model, whose initializer calls into the fixture.
  testing::LifecycleFixture fixture;
  AppModel model = fixture.model_with_mesh();
};

// A daemon that exits soon after its launch stays down: the failure says
// how it ended first, and its last lines follow as the detail.
TEST_F(DaemonExitTest, ExitSoonAfterTheLaunchShowsHowItEndedThenTheLastLines) {
  // The test does not advance the clock between launch and exit, so the daemon's age is below the
  // grace and the mesh goes straight to Failed. The blank line in the output is dropped from the
  // detail.
  exits(launch("starting\n  \nbind failed: address in use\n"));
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, (MeshRunState{MeshRunState::Failed{
                                       "The mesh daemon stopped unexpectedly (killed by signal 9, SIGKILL).",
                                       "starting\nbind failed: address in use"}}));
    EXPECT_FALSE(e.runtime.attach_pending);
    return 0;
  });
  // This daemon ends by itself after 10 s, still short of the 30 s grace, and so reports an exit
  // status instead of a signal.
  fixture.launcher->script = {{10s, "serving\n"}};
  start_overlay(model, "home", link(), begin(), false, std::string(64, 'a'));
  auto child = fixture.launcher->child(1);
  fixture.clock->advance(10s);
  fixture.launcher->notifiers.at(1)(child->launch_id());
  EXPECT_EQ(entry_of(model, [](const MeshEntry& e) { return e.runtime.run_state; }),
            (MeshRunState{MeshRunState::Failed{"The mesh daemon stopped unexpectedly (exit status 1).", "serving"}}));
  // Nothing brings it back: the control cycle leaves the mesh alone.
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(fixture.launcher->launches(), 2u);

  EXPECT_EQ(daemon_exit_text(std::nullopt), "The mesh daemon stopped unexpectedly.");
  EXPECT_EQ(daemon_exit_text(DaemonEnd{true, SIGSEGV}), "The mesh daemon stopped unexpectedly (killed by signal 11, SIGSEGV).");
  // A signal without an entry in the name table is shown by its number alone.
  EXPECT_EQ(daemon_exit_text(DaemonEnd{true, 64}), "The mesh daemon stopped unexpectedly (killed by signal 64).");
}

// A daemon that ran 30 s or more comes back through the automatic restart,
// once for its exit: the mesh shows as connecting, then "Reconnecting…".
TEST_F(DaemonExitTest, ExitAfterTheGraceRestartsTheDaemonOnceThroughTheControlCycle) {
  auto child = launch("serving\n");
  // 40 s is past the 30 s grace and the daemon did not use TUN, so the handler stores the failure
  // in exit_failure and leaves the decision to the next control step.
  fixture.clock->advance(40s);
  exits(child);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::connecting_state());
    EXPECT_TRUE(e.runtime.attach_pending);
    EXPECT_TRUE(e.runtime.exit_failure);
    return 0;
  });
  std::optional<std::string> progress_during_relaunch;
  // The progress text is gone again by the time the control step returns, so it is captured from
  // inside the launch.
  fixture.launcher->before_launch = [&] {
    progress_during_relaunch = entry_of(model, [](const MeshEntry& e) { return e.operation.progress; });
  };
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(progress_during_relaunch, "Reconnecting…");
  EXPECT_EQ(fixture.launcher->launches(), 2u);
  EXPECT_TRUE(link()->owned_daemon_running());
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::connecting_state());
    EXPECT_TRUE(e.runtime.attach_pending);
    // The stored failure is used up by the restart, which is what limits it to one per exit.
    EXPECT_FALSE(e.runtime.exit_failure);
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

// Where the gate refuses (something else answers on the socket) or the
// relaunched daemon dies at once, the mesh stays Failed and unwatched.
TEST_F(DaemonExitTest, ARestartTheGateRefusesOrThatDiesAtOnceLeavesTheMeshFailed) {
  auto child = launch("serving\n");
  fixture.clock->advance(40s);
  exits(child);
  // A running daemon now answers on the socket, so the control step launches nothing and shows the
  // failure stored at the exit.
  fixture.transport->set_answer([] { return testing::running_probe(testing::demo_status()); });
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(fixture.launcher->launches(), 1u);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state,
              (MeshRunState{MeshRunState::Failed{"The mesh daemon stopped unexpectedly (killed by signal 9, SIGKILL).",
                                                 "serving"}}));
    EXPECT_FALSE(e.runtime.attach_pending);
    return 0;
  });

  // Without clearing the answer, the next start would attach to the answering daemon instead of
  // launching one.
  fixture.transport->set_answer(nullptr);
  child = launch("serving\n");
  fixture.clock->advance(40s);
  exits(child);
  // Set only after the second daemon's exit, so it applies to the relaunch. That daemon ends
  // within 100 ms, and the failure shown is its own output, not the text stored for the earlier
  // exit.
  fixture.launcher->script = {{100ms, "dying\n"}};
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(fixture.launcher->launches(), 3u);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::failed_state("dying"));
    EXPECT_FALSE(e.runtime.attach_pending);
    return 0;
  });
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(fixture.launcher->launches(), 3u);
}

TEST_F(DaemonExitTest, ADaemonThatUsedTunIsNotBroughtBack) {
  fixture.launcher->script = {{std::nullopt, "serving\n"}};
  // Launched directly on the link to get a TUN daemon without the rest of a start, which is why
  // the entry has to be marked as preparing by hand below.
  ASSERT_EQ(link()->ensure_daemon_running(true, [] { return true; }, [] { return true; }), EnsureOutcome::Launched);
  update_state(model, [](ModelState& state) { mark_mesh_preparing(*state.find("home")); });
  // Old enough to come back, so TUN is the only thing that rules the restart out.
  fixture.clock->advance(40s);
  exits(fixture.launcher->child(0));
  EXPECT_EQ(entry_of(model, [](const MeshEntry& e) { return e.runtime.attach_pending; }), false);
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(fixture.launcher->launches(), 1u);
}

// A pending retry is checked before anything else in the handler, so even a daemon that died young
// does not turn the mesh to Failed.
TEST_F(DaemonExitTest, ExitWhileARetryIsPendingKeepsTheRetryShown) {
  auto child = launch();
  update_state(model,
               [](ModelState& state) { state.find("home")->operation.preparing_detail = RetryPlan{"Busy; waiting."}; });
  exits(child);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::preparing_state("Busy; waiting."));
    EXPECT_TRUE(e.runtime.attach_pending);
    return 0;
  });
}

// The handler stands back only when the entry has both a progress text and the Preparing state, so
// the test sets up both.
TEST_F(DaemonExitTest, ExitWhileAnOperationOwnsThePreparingMeshChangesNothing) {
  auto child = launch();
  begin("Restarting…");
  update_state(model, [](ModelState& state) {
    state.find("home")->runtime.run_state = testing::preparing_state("Checking this PC's mesh membership…");
  });
  ModelSnapshot before = model.published_snapshot();
  exits(child);
  // Only what the snapshot reads of the link: the daemon it held is gone.
  before.meshes.front().owned_daemon = false;
  before.meshes.front().desktop->daemon_running = false;
  EXPECT_EQ(model.published_snapshot(), before);
}

TEST_F(DaemonExitTest, ExitOfAnUnknownDaemonOrAfterTheModelIsGoneChangesNothing) {
  auto child = launch();
  ModelSnapshot before = model.published_snapshot();
  // The link does not know launch 77, so the handler only publishes again; the unknown mesh below
  // has no link and returns earlier still.
  handle_daemon_exit(model, "home", 77);
  handle_daemon_exit(model, "nowhere", child->launch_id());
  EXPECT_EQ(model.published_snapshot(), before);

  // The temporary model is destroyed at the end of this statement, and the notifier holds only a
  // weak reference to it.
  DaemonExitNotifier orphan = mesh_exit_notification(fixture.make_model().weak_model(), "home");
  orphan(child->launch_id());  // its model is gone: nothing to do, nothing to crash
}

TEST_F(DaemonExitTest, QuitMakesEverythingStaleOnceAndCancelsWhatRuns) {
  auto cancel = std::make_shared<CountingCancel>();
  auto pending_cancel = std::make_shared<CountingCancel>();
  // Taken before the quit, which gives the entry a new serial and so makes this token stale for
  // the late calls below.
  OperationToken start = begin();
  update_state(model, [&](ModelState& state) {
    MeshEntry& entry = *state.find("home");
    entry.operation.cancel = cancel;
    entry.operation.preparing_detail = RetryPlan{"later"};
    entry.runtime.attach_pending = true;
    // An operation can be pending under an id that has no mesh entry; the quit has to reach it
    // through its own map.
    state.pending_operations["other"] = PendingOperation{{1, 1}, pending_cancel};
    state.quit_cancel = std::make_shared<std::atomic<bool>>(false);
  });
  begin_quit(model);
  // The second call finds quitting already set and collects no handles, so each count stays at 1.
  begin_quit(model);
  EXPECT_TRUE(fixture.gate->exit_preparation_begun());
  EXPECT_EQ(cancel->calls, 1);
  EXPECT_EQ(pending_cancel->calls, 1);
  read_state(model, [&](const ModelState& state) {
    const MeshEntry& entry = *state.find("home");
    EXPECT_TRUE(state.quitting);
    EXPECT_TRUE(state.quit_cancel->load());
    EXPECT_NE(state.pending_operations.at("other").token, (OperationToken{1, 1}));
    EXPECT_FALSE(entry.runtime.attach_pending);
    EXPECT_FALSE(entry.operation.preparing_detail);
    EXPECT_FALSE(entry.config_current->load());
    return 0;
  });

  // A start that completes after the quit began writes nothing and launches nothing.
  ModelSnapshot before = model.published_snapshot();
  record_start_outcome(model, "home", start, EnsureOutcome::Launched, std::string(64, 'a'));
  start_overlay(model, "home", link(), start, false, std::string(64, 'a'));
  EXPECT_EQ(fixture.launcher->launches(), 0u);
  EXPECT_FALSE(config::read_launched_snapshot(fixture.cache()));
  auto after = model.published_snapshot();
  EXPECT_EQ(after.meshes.at(0).run_state, before.meshes.at(0).run_state);
}

// The stop limit is the deadline less the one-second kill margin: 6 s - 1 s = 5 s. The daemon
// receives the request but keeps running, so the wait goes on in pauses of at most 100 ms until
// that limit.
TEST_F(DaemonExitTest, ShutdownKillsADaemonThatIgnoresTheRequestOneSecondBeforeTheDeadline) {
  auto child = launch();
  Clock::Instant quit_began = fixture.clock->now();
  shutdown_meshes(model, quit_began + 6s);
  EXPECT_EQ(fixture.transport->shutdowns(), 1u);
  ASSERT_TRUE(child->killed_at());
  EXPECT_EQ(*child->killed_at() - quit_began, 5s);
}

// An answering daemon makes the start attach instead of launch. The link then owns nothing, so the
// shutdown sends no request and its wait loop ends without a single pause, leaving the clock where
// it was.
TEST_F(DaemonExitTest, ShutdownLeavesADaemonItOnlyAttachedToRunning) {
  fixture.transport->set_answer([] { return testing::running_probe(testing::demo_status()); });
  start_overlay(model, "home", link(), begin(), false, std::string(64, 'a'));
  ASSERT_TRUE(entry_of(model, [](const MeshEntry& e) { return e.runtime.attach_pending; }));
  Clock::Instant quit_began = fixture.clock->now();
  shutdown_meshes(model, quit_began + 6s);
  EXPECT_EQ(fixture.transport->shutdowns(), 0u);
  EXPECT_EQ(fixture.launcher->launches(), 0u);
  EXPECT_EQ(fixture.clock->now(), quit_began);
}

TEST_F(DaemonExitTest, ShutdownReturnsAsSoonAsTheDaemonsHaveEnded) {
  auto child = launch();
  // The daemon ends 300 ms into the request, so the first check of the wait loop finds none
  // running and the 5 s limit is never waited for.
  fixture.transport->on_shutdown = [&] { fixture.clock->advance(300ms), child->kill_daemon_child(); };
  Clock::Instant quit_began = fixture.clock->now();
  shutdown_meshes(model, quit_began + 6s);
  EXPECT_LT(fixture.clock->now() - quit_began, 1s);
  EXPECT_EQ(fixture.launcher->launches(), 1u);
}

}  // namespace
}  // namespace corvanta::app
