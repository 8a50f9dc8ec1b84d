/*
 * Calls start_overlay and check_membership directly, with tokens the tests begin themselves, and
 * checks the launches, the retry plan and the state of the mesh afterwards. The transport's
 * scripted answers decide which path is taken: a running daemon leads to an attach, one with
 * another protocol version to a failed stop. Superseded tokens are tested both before the call and
 * in the middle of a restart.
 */
#include "core/app/lifecycle/overlay_start.hpp"

#include <gtest/gtest.h>

#include "core/app/lifecycle/lifecycle_test_support.hpp"
#include "core/app/lifecycle/retry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/operation_token.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using testing::entry_of;

// An arbitrary value that no settings are hashed into: finding it in the launch record shows that
// the argument was written through unchanged.
const std::string kFingerprint(64, 'a');
// The whole sentence is spelled out, prefix and refusal together, because this is the text the
// user gets to see. It is the refusal given when no TUN service is bound.
const std::string kWaitingReason =
    "Waiting to start overlay networking: Linux virtual network setup is not bound in this app slice. Keep TUN off "
    "or finish helper setup.";

class OverlayStartTest : public ::testing::Test {
 protected:
  OperationToken begin(std::string progress = "Starting…") { return testing::begin_home_operation(model, std::move(progress)); }
  std::shared_ptr<DaemonLink> link() const { return testing::home_daemon_link(model); }
  std::optional<std::string> launched_snapshot() const { return config::read_launched_snapshot(fixture.cache()); }

  testing::LifecycleFixture fixture;
  AppModel model = fixture.model_with_mesh();
};

TEST_F(OverlayStartTest, LaunchRecordsItsSettingsAndHandsTheMeshToTheControlCycle) {
  // A backoff already grown to 80s makes the reset to 5s below visible.
  update_state(model, [](ModelState& state) { state.find("home")->operation.retry.retry_delay = 80s; });
  start_overlay(model, "home", link(), begin(), false, kFingerprint);
  EXPECT_EQ(fixture.launcher->launches(), 1u);
  EXPECT_EQ(launched_snapshot(), kFingerprint);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::connecting_state());
    EXPECT_TRUE(e.runtime.attach_pending);
    EXPECT_FALSE(e.operation.progress);
    EXPECT_EQ(e.operation.retry.retry_delay, 5s);
    return 0;
  });
}

TEST_F(OverlayStartTest, AttachClearsTheRetryPlanWithoutRecordingALaunch) {
  // With a daemon already answering, the start attaches to it and launches none.
  fixture.transport->set_answer([] { return testing::running_probe(testing::demo_status()); });
  update_state(model, [](ModelState& state) { state.find("home")->operation.preparing_detail = RetryPlan{"earlier"}; });
  OperationToken token = begin();
  // The plan is planted again after begin(), so that it is certainly there when start_overlay runs
  // and its absence afterwards is the attach's doing.
  update_state(model, [](ModelState& state) { state.find("home")->operation.preparing_detail = RetryPlan{"earlier"}; });
  start_overlay(model, "home", link(), token, false, kFingerprint);
  EXPECT_EQ(fixture.launcher->launches(), 0u);
  // An attached daemon was not launched with this fingerprint, so none may be recorded for it.
  EXPECT_FALSE(launched_snapshot());
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_FALSE(e.operation.preparing_detail);
    EXPECT_TRUE(e.runtime.attach_pending);
    return 0;
  });
}

TEST_F(OverlayStartTest, LaunchHeldBackByTheTunServiceRetriesInFiveSeconds) {
  // The fourth argument asks for TUN, which the launch check refuses before a child is made.
  start_overlay(model, "home", link(), begin(), true, kFingerprint);
  EXPECT_EQ(fixture.launcher->launches(), 0u);
  entry_of(model, [&](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::preparing_state(kWaitingReason));
    EXPECT_TRUE(e.operation.preparing_detail);
    if (e.operation.preparing_detail) {
      // The time can be compared exactly because both sides come from the fixture's clock.
      EXPECT_EQ(e.operation.preparing_detail->retry_at, fixture.clock->now() + 5s);
      // The plan must lead back to start_overlay: there was no running daemon whose membership had
      // to be checked again.
      EXPECT_FALSE(e.operation.preparing_detail->check_membership);
    }
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

TEST_F(OverlayStartTest, StaleTokenOnlyEndsTheOperation) {
  OperationToken stale = begin();
  // Beginning a second operation makes the first token stale while the mesh stays busy.
  OperationToken current = begin("Saving…");
  start_overlay(model, "home", link(), stale, false, kFingerprint);
  EXPECT_EQ(fixture.launcher->launches(), 0u);
  // Ending with the stale token must leave the newer operation in place, or its own later steps
  // would count as superseded.
  EXPECT_EQ(entry_of(model, [](const MeshEntry& e) { return e.operation.active_token; }), current);
}

TEST_F(OverlayStartTest, MembershipCheckOfATunMeshNeverStopsTheDaemon) {
  // The daemon is first brought up without TUN, so that there is a running one which the check
  // could wrongly stop.
  start_overlay(model, "home", link(), begin(), false, kFingerprint);
  check_membership(model, "home", link(), begin(), true, kFingerprint);
  EXPECT_EQ(fixture.transport->shutdowns(), 0u);
  EXPECT_TRUE(link()->owned_daemon_running());
  entry_of(model, [&](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::preparing_state(kWaitingReason));
    // The flag sends the later retry through check_membership again, not through a plain start.
    EXPECT_TRUE(e.operation.preparing_detail && e.operation.preparing_detail->check_membership);
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

TEST_F(OverlayStartTest, MembershipCheckRestartsTheDaemon) {
  start_overlay(model, "home", link(), begin(), false, kFingerprint);
  auto first = fixture.launcher->child(0);
  // Just the first child is ended by the hook, so the relaunched daemon is still running when the
  // checks below look at it.
  fixture.transport->on_shutdown = [first] { first->kill_daemon_child(); };
  check_membership(model, "home", link(), begin(), false, kFingerprint);
  EXPECT_TRUE(first->killed_at());
  // Two launches: the original start and the relaunch after the stop.
  EXPECT_EQ(fixture.launcher->launches(), 2u);
  EXPECT_TRUE(link()->owned_daemon_running());
  EXPECT_TRUE(entry_of(model, [](const MeshEntry& e) { return e.runtime.attach_pending && !e.operation.progress; }));
}

TEST_F(OverlayStartTest, MembershipCheckWhoseDaemonCannotBeStoppedShowsTheStopError) {
  // A daemon that speaks another control protocol version cannot be shut down over the socket, so
  // stop_daemon fails.
  fixture.transport->set_answer([] { return control::DaemonProbe{control::DaemonProbe::VersionMismatch{4}}; });
  check_membership(model, "home", link(), begin(), false, kFingerprint);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.notice,
              "A mesh daemon using control protocol v4 is already running. Stop it with its matching CLI, then try "
              "again.");
    // The mesh shows Connecting and not Failed: the old daemon is still there, and the control
    // cycle goes on watching it.
    EXPECT_EQ(e.runtime.run_state, testing::connecting_state());
    EXPECT_TRUE(e.runtime.attach_pending);
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

TEST_F(OverlayStartTest, MembershipCheckSupersededAfterTheStopDoesNotRelaunch) {
  start_overlay(model, "home", link(), begin(), false, kFingerprint);
  auto first = fixture.launcher->child(0);
  // A daemon that answers on its socket is asked to shut down.
  fixture.transport->set_answer([&] { return first->is_running() ? testing::running_probe() : testing::not_running(); });
  fixture.transport->on_shutdown = [&] {
    first->kill_daemon_child();
    // A new serial is what another operation would leave behind; it arrives after the daemon has
    // ended but before the stop returns.
    update_state(model, [](ModelState& state) { state.find("home")->operation.serial = state.next_serial(); });
  };
  check_membership(model, "home", link(), begin(), false, kFingerprint);
  // The one launch is the original start: the token is checked between stop and relaunch, so a
  // superseded restart ends with the daemon stopped.
  EXPECT_EQ(fixture.launcher->launches(), 1u);
}

}  // namespace
}  // namespace corvanta::app
