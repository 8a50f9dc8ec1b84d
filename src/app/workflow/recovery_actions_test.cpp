/*
 * Drives recover_membership through its endings: failed, settled, not started, refused, stopped
 * and thrown. The fixture starts with a pending enrollment for "home" whose status record names
 * the same operation. A test sets the child that the fake runner hands out and may change the
 * world through during_recovery, then checks the returned text, the projection, the pending entry
 * and the guard. Time comes from a manual clock that the fake child advances, so no test really
 * waits.
 */
#include "src/app/workflow/recovery_actions.hpp"

#include <gtest/gtest.h>

#include "src/app/workflow/workflow_shared.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using testing::FakeServices;
using namespace std::chrono_literals;

const OperationId kOperation{7, 7, 7};

// A command that moves the manual clock while it is waited for.
class FakeChild final : public CliChild {
 public:
  FakeChild(ManualClock& clock, std::optional<CliOutcome> outcome, bool ends_when_cancelled)
      : clock_(clock), outcome_(std::move(outcome)), ends_when_cancelled_(ends_when_cancelled) {}
  void cancel_cli_run() override { ++cancels; }
  // Each wait moves the clock by the slice asked for, which is what lets the wait loop reach its
  // deadline or the end of its grace. Without an outcome, the command counts as still running.
  std::optional<CliOutcome> cli_wait_timeout(uint64_t, uint32_t nanos) override {
    clock_.advance(std::chrono::nanoseconds(nanos));
    if (cancels > 0 && ends_when_cancelled_) return CliFailureKind::Cancelled;
    return outcome_;
  }
  int cancels = 0;

 private:
  ManualClock& clock_;
  std::optional<CliOutcome> outcome_;
  bool ends_when_cancelled_;
};

EnrollmentRecoveryResult record_in(RecoveryState state) { return EnrollmentRecoveryResult{1, "home", std::move(state)}; }

class RecoveryActionsTest : public ::testing::Test {
 protected:
  RecoveryActionsTest() {
    shared->services = services;
    services->statuses["home"] = record_in(recovery::Pending{kOperation});
    shared->state.lock()->pending_enrollments.insert_or_assign("home", PendingEnrollment{1, kOperation, false, false});
  }
  // Replaces the child the runner will hand out. The returned pointer lets a test count the cancel
  // requests.
  std::shared_ptr<FakeChild> child(std::optional<CliOutcome> outcome, bool ends_when_cancelled = false) {
    auto made = std::make_shared<FakeChild>(clock, std::move(outcome), ends_when_cancelled);
    services->recovery_child = made;
    return made;
  }
  WorkflowProjection projection() { return testing::published_now(*shared); }
  bool pending() { return shared->state.lock()->pending_enrollments.contains("home"); }

  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
};

TEST_F(RecoveryActionsTest, AFailedRecoveryLeavesTheOutcomeUnknownAndIsNotRunTwice) {
  // Exit code 1 leaves the record Pending, so the enrollment is queued again and the phase turns
  // to OutcomeUnknown.
  child(CliCompleted{"", "still pending", 1});
  // The hook runs while the command is under way, the only time recovery_running should name the
  // mesh.
  services->during_recovery = [&] { EXPECT_EQ(projection().recovery_running, "home"); };
  EXPECT_EQ(recover_membership(*shared, "home", kOperation, 0), std::nullopt);
  EXPECT_EQ(services->recovery_runs, std::vector<std::string>{"recover home"});
  WorkflowProjection after = projection();
  EXPECT_EQ(after.enrollment_phase, EnrollmentPhase(phase::OutcomeUnknown{"home"}));
  EXPECT_FALSE(after.recovery_running);
  // The release marks the attempt finished and stamps it with the first recovery generation.
  EXPECT_EQ(after.attempted_recoveries.at("home"), (AttemptedRecovery{true, 1, kOperation}));
  EXPECT_TRUE(pending());
  EXPECT_TRUE(shared->state.lock()->pending_enrollments.at("home").recovery_requested);
  EXPECT_FALSE(shared->enrollment.held());

  // The same operation is turned away before the guard is claimed, so the runner is not asked a
  // second time.
  EXPECT_EQ(recover_membership(*shared, "home", kOperation, 0), std::string(kRecoveryAlreadyAttempted));
  EXPECT_EQ(services->recovery_runs.size(), 1u);
}

TEST_F(RecoveryActionsTest, ARecoveryThatSettlesTheEnrollmentSaysNothing) {
  // The record changes during the command, so the read that follows finds None and does not put
  // the enrollment back.
  services->during_recovery = [&] { services->statuses["home"] = record_in(recovery::None{}); };
  child(CliCompleted{"", "", 0});
  EXPECT_EQ(recover_membership(*shared, "home", kOperation, 2), std::nullopt);
  EXPECT_EQ(services->recovery_runs, std::vector<std::string>{"abandon home"});
  EXPECT_FALSE(pending());
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(projection().enrollment_phase));
  // The record moved on, so the attempt is forgotten and may be made again.
  EXPECT_FALSE(projection().attempted_recoveries.contains("home"));
}

TEST_F(RecoveryActionsTest, ARecoveryThatCannotStartKeepsThePendingEnrollment) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Only the last case gets as far as the runner, which records the request and then returns no
    // child.
    size_t runs;  // the runner was asked to start it
  };
  const Case cases[] = {
      {"mesh busy", [&] { services->busy.insert("home"); }, 0},
      {"no status record", [&] { services->statuses.clear(); }, 0},
      {"command refused", [&] { services->recovery_allowed = false; }, 0},
      {"runner refused", [&] { services->recovery_child.reset(); }, 1},
  };
  for (const Case& c : cases) {
    services->busy.clear();
    services->statuses["home"] = record_in(recovery::Pending{kOperation});
    services->recovery_allowed = true;
    services->recovery_runs.clear();
    // A working child is set before arrange runs, so that the "runner refused" case can take it
    // away again.
    child(CliCompleted{});
    // An attempt left from an earlier case carries the same operation and would be answered with
    // kRecoveryAlreadyAttempted.
    change_state(*shared, [](WorkflowState& p) { p.attempted_recoveries.clear(); });
    c.arrange();
    EXPECT_EQ(recover_membership(*shared, "home", kOperation, 0), std::string(kRecoveryNotStarted)) << c.name;
    EXPECT_EQ(services->recovery_runs.size(), c.runs) << c.name;
    EXPECT_FALSE(shared->enrollment.held()) << c.name;
    EXPECT_FALSE(std::holds_alternative<phase::OutcomeUnknown>(projection().enrollment_phase)) << c.name;
  }
}

TEST_F(RecoveryActionsTest, ARecoveryBesideAnEnrollmentIsRefused) {
  (void)shared->enrollment.try_claim();
  EXPECT_EQ(recover_membership(*shared, "home", kOperation, 0), std::string(kEnrollmentStillRunning));
  // The refused call returns without releasing, so the claim made above is still in place.
  EXPECT_TRUE(shared->enrollment.held());  // still the enrollment's
  EXPECT_TRUE(services->recovery_runs.empty());
}

TEST_F(RecoveryActionsTest, StoppingTheWorkflowEndsTheCommandWithinItsGrace) {
  auto command = child(std::nullopt);  // never ends by itself
  // The stop is raised before the first wait. That wait ends at 0.1 s and the command is
  // cancelled, so the grace runs until 10.1 s, which lies between the two bounds below.
  services->during_recovery = [&] { shared->exit.raise_stop(); };
  const Clock::Instant start = clock.now();
  EXPECT_EQ(recover_membership(*shared, "home", kOperation, 0), std::nullopt);
  // Many slices pass during the grace, yet the request is sent once.
  EXPECT_EQ(command->cancels, 1);
  EXPECT_GE(clock.now() - start, 10s);
  EXPECT_LT(clock.now() - start, 11s);
  EXPECT_FALSE(shared->enrollment.held());
  EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::OutcomeUnknown{"home"}));
}

TEST_F(RecoveryActionsTest, AnAbnormalEndRequeuesAndReleases) {
  // The exception leaves run_recovery before its own clean-up, so the state checked below is the
  // work of the catch branch: requeued, marked finished and the guard released.
  services->during_recovery = [] { throw std::runtime_error("broken"); };
  child(CliCompleted{});
  EXPECT_EQ(recover_membership(*shared, "home", kOperation, 0), std::nullopt);
  EXPECT_FALSE(shared->enrollment.held());
  EXPECT_FALSE(projection().recovery_running);
  EXPECT_TRUE(projection().attempted_recoveries.at("home").finished);
  EXPECT_TRUE(pending());
  EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::OutcomeUnknown{"home"}));
}

}  // namespace
}  // namespace corvanta::app::workflow
