/*
 * Drives the control-cycle step against a scripted transport, a launcher that counts launches and
 * a clock the tests move by hand. A test first sets what the transport answers, then calls
 * reconcile_mesh, then checks the returned outcome against the mesh entry in the shared model.
 * Hooks that run inside a request, a shutdown or a launch change the model or the gate mid-step,
 * to show which results the step drops. The later tests plan a retry first and let a file change
 * or the clock make it due.
 */
#include "core/app/lifecycle/reconcile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app/lifecycle/lifecycle_test_support.hpp"
#include "core/app/lifecycle/retry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/operation_token.hpp"
#include "core/base/named_thread.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using control::ControlError;
using control::ControlReply;
using control::ControlRequest;
using control::StatusReply;
using testing::entry_of;
using Reply = Expected<ControlReply, ControlError>;

// Starts with the mesh already handed to the control cycle, so a test can call reconcile_mesh
// straight away. The model is built from the fixture, so `fixture` has to stay declared before
// `model`.
class ReconcileTest : public ::testing::Test {
 protected:
  void SetUp() override { watch(); }

  // What a start leaves behind: the control cycle watches the mesh.
  void watch() {
    update_state(model, [](ModelState& state) { mark_mesh_preparing(*state.find("home")); });
  }
  void serve(StatusReply status, std::vector<control::PeerEntryWire> peers = {testing::demo_peer("p1")}) {
    // The handler stays in the transport after serve returns, so it captures status and peers by
    // value. The member list carries the fingerprint of the status, which keeps the two answers
    // consistent, and any other request kind gets not_responding.
    fixture.transport->on_request = [status, peers](const ControlRequest& request) -> Reply {
      if (std::holds_alternative<control::request::Status>(request)) {
        return ControlReply{control::reply::Status{std::make_unique<StatusReply>(status)}};
      }
      if (std::holds_alternative<control::request::ListPeers>(request)) {
        return ControlReply{control::reply::PeerList{peers, true}};
      }
      if (std::holds_alternative<control::request::Members>(request)) {
        control::reply::Members members;
        members.mesh_id = "mesh-1";
        members.members_fp = status.members_fp.value_or("");
        return ControlReply{std::move(members)};
      }
      return std::unexpected(ControlError::not_responding());
    };
  }
  // Four failures are still tolerated and the fifth is not, so with the default of 4 the very next
  // failed poll uses up the tolerance. Pass 0 to walk through the whole count.
  void fail_polls(uint32_t failures_so_far = 4) {
    fixture.transport->on_request = [](const ControlRequest&) -> Reply {
      return std::unexpected(ControlError::not_responding());
    };
    // The failure count sits behind the status reader's own lock, so it can be set while the state
    // is only being read.
    read_state(model, [&](const ModelState& state) {
      return state.find("home")->runtime.status_reader->lock()->failures = failures_so_far;
    });
  }
  size_t requests_of_kind(size_t index) const {
    size_t count = 0;
    for (const auto& request : fixture.transport->requests) count += request.index() == index;
    return count;
  }
  std::shared_ptr<DaemonLink> link() const { return testing::home_daemon_link(model); }
  MeshRunState run_state() const {
    return entry_of(model, [](const MeshEntry& e) { return e.runtime.run_state; });
  }

  testing::LifecycleFixture fixture;
  AppModel model = fixture.model_with_mesh();
};

// Three ways to be left alone: an unknown id, a mesh that an operation is working on, and a mesh
// whose context was renewed without being marked for attaching again. The empty request list at
// the end shows that the step gave up before any daemon I/O.
TEST_F(ReconcileTest, MeshesNotWaitingToBeAttachedAreLeftAlone) {
  serve(testing::demo_status());
  EXPECT_FALSE(reconcile_mesh(model, "nowhere"));
  update_state(model, [](ModelState& state) {
    MeshEntry& entry = *state.find("home");
    begin_mesh_operation(entry, "Starting…", true);
    entry.runtime.run_state = testing::preparing_state("Checking this PC's mesh membership…");
  });
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  update_state(model, [](ModelState& state) { renew_mesh_context(*state.find("home")); });
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_TRUE(fixture.transport->requests.empty());
}

TEST_F(ReconcileTest, AnsweringDaemonShowsRunningWithPeersAndItsMemberList) {
  // Set beforehand so that the check further down proves a successful poll clears it.
  update_state(model, [](ModelState& state) { state.find("home")->runtime.reconnecting = true; });
  serve(testing::demo_status());
  auto outcome = reconcile_mesh(model, "home");
  ASSERT_TRUE(outcome);
  const auto* running = std::get_if<MeshRunState::Running>(&outcome->run_state.state);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, testing::demo_status());
  ASSERT_EQ(running->peers.size(), 1u);
  EXPECT_EQ(running->peers[0].peer_id, "p1");
  entry_of(model, [&](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, outcome->run_state);
    EXPECT_EQ(outcome->serial, e.operation.serial);
    EXPECT_EQ(outcome->context_generation, e.runtime.context_generation);
    EXPECT_FALSE(e.runtime.reconnecting);
    EXPECT_TRUE(e.runtime.members && e.runtime.members->members_fp == "fp-1");
    EXPECT_EQ(e.membership_signature, "fp-1|");
    return 0;
  });
}

// The context is renewed while the request is under way, so the good answer belongs to a context
// that no longer exists. The step has to compare generations after the I/O: without that, Running
// would overwrite the state of a stopped mesh.
TEST_F(ReconcileTest, StopDuringTheStatusRequestLeavesItUnapplied) {
  serve(testing::demo_status());
  // A copy of the handler taken before it is replaced; the wrapper changes the model first and
  // then answers through this copy.
  auto serving = fixture.transport->on_request;
  fixture.transport->on_request = [&, serving](const ControlRequest& request) {
    update_state(model, [](ModelState& state) { renew_mesh_context(*state.find("home")); });
    return serving(request);
  };
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(run_state(), testing::connecting_state());
}

// Here the hook doesn't renew the context itself, it only starts an operation and changes the run
// state. A check of the context generation alone isn't enough to protect the operation's state, so
// the step must also notice that the mesh was taken over.
TEST_F(ReconcileTest, OperationTakingThePreparingMeshOverDuringThePollGetsNothingBack) {
  serve(testing::demo_status());
  auto serving = fixture.transport->on_request;
  fixture.transport->on_request = [&, serving](const ControlRequest& request) {
    // As Stop does with a mesh whose retry is under way, before it renews the context.
    update_state(model, [](ModelState& state) {
      MeshEntry& entry = *state.find("home");
      entry.runtime.run_state = testing::preparing_state("not yet");
      begin_mesh_operation(entry, "Stopping…", true);
    });
    return serving(request);
  };
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(run_state(), testing::preparing_state("not yet"));
}

TEST_F(ReconcileTest, StatusRequestInFlightNeverHoldsUpTheStateLock) {
  // Only the count of 4 matters here, as the handler is replaced below. One more counted failure
  // would end in Failed, which makes a wrongly counted one visible.
  fail_polls();
  std::atomic<bool> marked = false;
  bool marked_during_request = false;
  NamedThread other;
  fixture.transport->on_request = [&](const ControlRequest&) -> Reply {
    // Another operation hands the mesh back to the control cycle meanwhile.
    other = std::move(*start_named_thread("test-other", [&] {
      update_state(model, [](ModelState& state) { mark_mesh_preparing(*state.find("home")); });
      marked = true;
    }));
    // If the step held the state lock across the request, the other thread could not finish its
    // update and `marked` would stay false. The wait is bounded at 200 × 10 ms, about 2 s, so such
    // a deadlock shows up as a failed expectation and not as a hang.
    for (int i = 0; i < 200 && !marked; ++i) std::this_thread::sleep_for(10ms);
    marked_during_request = marked;
    return std::unexpected(ControlError::not_responding());
  };
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  other.join();
  EXPECT_TRUE(marked_during_request);
  // The reset made meanwhile stands: the failed request is not counted over it.
  EXPECT_EQ(entry_of(model, [](const MeshEntry& e) { return e.runtime.status_reader->lock()->failures; }), 0u);
  EXPECT_EQ(run_state(), testing::connecting_state());
}

// Counting from 0, failures one to four keep the connecting state and the fifth turns it into
// Failed.
TEST_F(ReconcileTest, FailedPollsShowConnectingUntilTheToleranceRunsOut) {
  fail_polls(0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reconcile_mesh(model, "home")->run_state, testing::connecting_state());
  EXPECT_EQ(reconcile_mesh(model, "home")->run_state, testing::failed_state("daemon not responding"));
  EXPECT_EQ(fixture.launcher->launches(), 0u);  // nothing of ours exited, nothing was reconnecting
}

TEST(RestartGateTest, ExitedDaemonsGetTheirGraceAndRestartsArePaced) {
  const Clock::Instant t0 = Clock::Instant{} + 1h;
  RetryBookkeeping retry;
  // The grace is 30 s, so a run of 20 s is refused and one of 40 s is allowed. Both calls use t0,
  // which also shows that a refusal isn't recorded as a restart: otherwise pacing would block the
  // second call.
  EXPECT_FALSE(may_restart_daemon(IdentityAnswer::NotResponding, 20s, false, t0, retry));
  EXPECT_TRUE(may_restart_daemon(IdentityAnswer::NotResponding, 40s, false, t0, retry));
  EXPECT_EQ(retry.last_auto_restart, t0);
  // A run of 60 s is past the grace, but only 20 s have gone by since the restart recorded at t0.
  // At t0 + 30 s the pacing lets go, and a run of 1 s is enough because the grace doesn't apply to
  // a timed-out answer.
  EXPECT_FALSE(may_restart_daemon(IdentityAnswer::NotResponding, 60s, false, t0 + 20s, retry));
  EXPECT_TRUE(may_restart_daemon(IdentityAnswer::TimedOut, 1s, false, t0 + 30s, retry));

  struct Case {
    IdentityAnswer answer;
    std::optional<Clock::Duration> age;
    bool reconnecting;
    bool allowed;
  };
  // With no exited daemon of ours, only NotResponding together with reconnecting permits a
  // restart; a timeout then doesn't, even while reconnecting. Other refuses although both the age
  // and the reconnecting flag would speak for it.
  const Case cases[] = {
      {IdentityAnswer::Other, 100s, true, false},
      {IdentityAnswer::TimedOut, 1s, false, true},
      {IdentityAnswer::NotResponding, std::nullopt, true, true},
      {IdentityAnswer::NotResponding, std::nullopt, false, false},
      {IdentityAnswer::TimedOut, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    // All rows use t0, so shared bookkeeping would let an allowed row pace the ones after it.
    RetryBookkeeping fresh;
    EXPECT_EQ(may_restart_daemon(c.answer, c.age, c.reconnecting, t0, fresh), c.allowed)
        << static_cast<int>(c.answer) << " reconnecting " << c.reconnecting;
  }
  EXPECT_EQ(identity_answer_kind({control::DaemonProbe::NotRunning{}}), IdentityAnswer::NotResponding);
  EXPECT_EQ(identity_answer_kind({control::DaemonProbe::Failed{ControlError::timed_out()}}), IdentityAnswer::TimedOut);
  // A version mismatch means a daemon did answer, so it must not count as one that went silent.
  EXPECT_EQ(identity_answer_kind({control::DaemonProbe::VersionMismatch{4}}), IdentityAnswer::Other);
}

TEST_F(ReconcileTest, ExitedDaemonIsRestartedOnceItsGraceHasPassed) {
  ASSERT_EQ(link()->ensure_daemon_running(false, {}, [] { return true; }), EnsureOutcome::Launched);
  // The clock moves before the kill because the gate looks at how long the daemon ran, here 40 s
  // against a grace of 30 s. The failed poll that follows is the fifth, so a single step reaches
  // the restart.
  fixture.clock->advance(40s);
  fixture.launcher->child(0)->kill_daemon_child();
  fail_polls();
  auto outcome = reconcile_mesh(model, "home");
  EXPECT_FALSE(outcome);  // the restart renewed the context under the step
  EXPECT_EQ(fixture.launcher->launches(), 2u);
  EXPECT_TRUE(link()->owned_daemon_running());
  entry_of(model, [&](const MeshEntry& e) {
    EXPECT_TRUE(e.runtime.reconnecting);
    EXPECT_EQ(e.operation.retry.last_auto_restart,
              fixture.clock->now() - 500ms);  // the relaunch watched its daemon 500 ms
    EXPECT_EQ(e.runtime.run_state, testing::connecting_state());
    // The restart has ended its own operation and handed the mesh back: attach is pending and no
    // progress is left, so the next control cycle polls the new daemon.
    EXPECT_TRUE(e.runtime.attach_pending);
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

TEST_F(ReconcileTest, RestartThatQuittingOvertakesIsNotRetried) {
  ASSERT_EQ(link()->ensure_daemon_running(false, {}, [] { return true; }), EnsureOutcome::Launched);
  fixture.clock->advance(40s);
  fixture.launcher->child(0)->kill_daemon_child();
  fail_polls();
  // Quitting begins while the restart is shutting down the old daemon, which is before its launch.
  // The launch count therefore stays at 1, and with no retry plan left behind a later cycle has
  // nothing to pick up.
  fixture.transport->on_shutdown = [&] { fixture.gate->start_exit_preparation(); };
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(fixture.launcher->launches(), 1u);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.runtime.run_state, testing::failed_state("The recovery operation was cancelled."));
    EXPECT_EQ(e.notice, "The recovery operation was cancelled.");
    EXPECT_FALSE(e.operation.preparing_detail);
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

// Same run time, kill and failed poll as in the restart test above; only the TUN flag differs. The
// mesh ends in Failed and the launch count stays at 1.
TEST_F(ReconcileTest, DaemonLaunchedWithTunIsNotRestarted) {
  ASSERT_EQ(link()->ensure_daemon_running(true, [] { return true; }, [] { return true; }), EnsureOutcome::Launched);
  fixture.clock->advance(40s);
  fixture.launcher->child(0)->kill_daemon_child();
  fail_polls();
  EXPECT_EQ(reconcile_mesh(model, "home")->run_state, testing::failed_state("daemon not responding"));
  EXPECT_EQ(fixture.launcher->launches(), 1u);
}

TEST_F(ReconcileTest, ChangedMembershipSignatureReloadsTheInstanceOnce) {
  serve(testing::demo_status("fp-1"));
  reconcile_mesh(model, "home");
  testing::write_text(config::config_file_path(fixture.home()), testing::peer_block("home", "mesh-1", "pw-2"));
  // The file now holds pw-2, but the status still shows fp-1, so the instance isn't reloaded and
  // pw-1 stays. Only the changed fingerprint below triggers the reload that brings in pw-2.
  reconcile_mesh(model, "home");
  EXPECT_EQ(entry_of(model, [](const MeshEntry& e) { return std::string(e.settings.stored_password.view()); }), "pw-1");

  serve(testing::demo_status("fp-2"));
  reconcile_mesh(model, "home");
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.settings.stored_password.view(), "pw-2");
    EXPECT_EQ(e.membership_signature, "fp-2|");
    return 0;
  });
}

class DueRetryTest : public ReconcileTest {
 protected:
  // Goes through the same calls as an operation that failed. Scheduling must come before
  // end_mesh_operation, because it writes only while the token is still active. A Text failure
  // gives the fixed delay of 5 s, and the plan outlives the operation.
  void plan_retry(bool check_membership = false) {
    OperationToken token = update_state(model, [](ModelState& state) {
      MeshEntry& entry = *state.find("home");
      begin_mesh_operation(entry, "Starting…", true);
      return *entry.operation.active_token;
    });
    schedule_mesh_retry(model, "home", token, {DaemonLinkError::Text{"not yet"}}, mesh_membership_snapshot(model, "home"),
                        check_membership);
    end_mesh_operation(model, "home", token);
  }
};

// The clock never moves in this test. The first step finds the retry not due and sends nothing;
// rewriting members.bin then makes the stamps differ from those kept in the plan, and that alone
// starts the retry.
TEST_F(DueRetryTest, RetryWaitsForItsTimeUnlessTheMembershipFilesChange) {
  plan_retry();
  auto outcome = reconcile_mesh(model, "home");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->run_state, testing::preparing_state("not yet"));
  EXPECT_TRUE(fixture.transport->requests.empty());
  EXPECT_EQ(fixture.launcher->launches(), 0u);

  std::optional<std::string> progress_at_launch;
  // Progress is cleared by the time the step returns, so it has to be captured at the moment of
  // launch.
  fixture.launcher->before_launch = [&] {
    progress_at_launch = entry_of(model, [](const MeshEntry& e) { return e.operation.progress; });
  };
  testing::write_text(fixture.instance_dir() / "members.bin", "members, one more");
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(progress_at_launch, "Restoring membership…");
  EXPECT_EQ(fixture.launcher->launches(), 1u);
  entry_of(model, [](const MeshEntry& e) {
    EXPECT_FALSE(e.operation.preparing_detail);
    EXPECT_FALSE(e.operation.progress);
    EXPECT_EQ(e.runtime.run_state, testing::connecting_state());
    return 0;
  });
}

TEST_F(DueRetryTest, DueMembershipRetryRestartsTheDaemonOnceItsTimeHasCome) {
  plan_retry(true);
  // The retry is due 5 s after it was planned: at 4 s nothing is launched, and the extra second
  // below reaches the due time exactly, which is enough.
  fixture.clock->advance(4s);
  EXPECT_TRUE(reconcile_mesh(model, "home"));
  EXPECT_EQ(fixture.launcher->launches(), 0u);

  std::optional<std::string> progress_at_launch;
  fixture.launcher->before_launch = [&] {
    progress_at_launch = entry_of(model, [](const MeshEntry& e) { return e.operation.progress; });
  };
  fixture.clock->advance(1s);
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(progress_at_launch, "Restarting…");
  EXPECT_EQ(fixture.launcher->launches(), 1u);
  EXPECT_FALSE(entry_of(model, [](const MeshEntry& e) { return e.operation.preparing_detail.has_value(); }));
}

// Emptying the config removes the mesh's block while its retry is still planned. When the retry
// falls due, the step must end in Failed without launching a daemon that has no configuration.
TEST_F(DueRetryTest, DueRetryOfAMeshWhoseBlockIsGoneFails) {
  plan_retry(true);
  testing::write_text(config::config_file_path(fixture.home()), "");
  fixture.clock->advance(5s);
  EXPECT_FALSE(reconcile_mesh(model, "home"));
  EXPECT_EQ(run_state(), testing::failed_state("The mesh configuration is no longer available for recovery."));
  EXPECT_EQ(fixture.launcher->launches(), 0u);
}

}  // namespace
}  // namespace corvanta::app
