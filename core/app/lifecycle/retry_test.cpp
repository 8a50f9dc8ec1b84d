/*
 * Checks how a failed daemon launch becomes either a planned retry or a final failure. The first
 * test feeds failures and delays straight to the wait calculation; the others run operations on a
 * model with one mesh and inspect what is left in its entry. An operation begins by taking a
 * token, and the scheduling call has to present the current one. The backoff delay is kept in the
 * mesh entry, so it carries over from one operation to the next.
 */
#include "core/app/lifecycle/retry.hpp"

#include <gtest/gtest.h>

#include "core/app/lifecycle/lifecycle_test_support.hpp"
#include "core/app/model_access.hpp"
#include "core/app/operation_token.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using LinkError = DaemonLinkError;

DaemonLinkError busy(uint64_t hint) { return {LinkError::RetryLater{"Another process is preparing this mesh.", hint}}; }

TEST(RetryWaitTest, BackoffOfHintedAndPlainFailures) {
  struct Case {
    DaemonLinkError failure;
    Clock::Duration delay;
    Clock::Duration wait;
    Clock::Duration next;
  };
  // Columns are the failure, the delay so far, the wait before this retry and the delay kept for
  // the next. The wait is the larger of hint and delay, then doubles: a 10 s hint after 40 s waits
  // 40 s and keeps 80 s. Hints from 600 s up give 600 s for both, so 900 s is cut down.
  const Case cases[] = {
      {busy(0), 0s, 1s, 2s},           // a zero hint counts as one second
      {busy(5), 5s, 5s, 10s},
      {busy(599), 5s, 599s, 300s},     // below ten minutes the delay caps at 300 s
      {busy(600), 5s, 600s, 600s},
      {busy(900), 5s, 600s, 600s},
      {busy(10), 40s, 40s, 80s},
      {busy(120), 80s, 120s, 240s},
      {busy(5), 300s, 300s, 300s},
      {{LinkError::Text{"plain"}}, 300s, 5s, 5s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(daemon_launch_error_text(c.failure) + " after " + std::to_string(c.delay / 1s) + " s");
    EXPECT_EQ(retry_wait(c.failure, c.delay), (RetryWait{c.wait, c.next}));
  }
  // An empty result, not a zero wait, marks these failures as final, so giving up can't be
  // confused with retrying at once.
  for (const DaemonLinkError& final_failure :
       {LinkError{LinkError::LegacyPrivileged{}}, LinkError{LinkError::Failed{}}, LinkError{LinkError::PreviousStillStopping{}}, LinkError{LinkError::ProtocolMismatch{4}},
        LinkError{LinkError::Unresponsive{"x"}}, LinkError{LinkError::TunMismatch{true}}, LinkError{LinkError::NotOwned{"x"}}}) {
    EXPECT_EQ(retry_wait(final_failure, 5s), std::nullopt) << daemon_launch_error_text(final_failure);
  }
}

class ScheduleRetryTest : public ::testing::Test {
 protected:
  OperationToken begin() {
    return update_state(model, [](ModelState& state) {
      MeshEntry& entry = *state.find("home");
      begin_mesh_operation(entry, "Starting…", true);
      return *entry.operation.active_token;
    });
  }
  std::optional<RetryPlan> plan() const {
    return testing::entry_of(model, [](const MeshEntry& e) { return e.operation.preparing_detail; });
  }

  // Declaration order matters here: the model is built from the fixture, and the stamp is read
  // from the model.
  testing::LifecycleFixture fixture;
  AppModel model = fixture.model_with_mesh();
  config::MembershipStamp stamp = mesh_membership_snapshot(model, "home");
};

TEST_F(ScheduleRetryTest, HintedFailuresBackOffUntilAPlainOneResetsTheDelay) {
  // The hint stays at 5 s while the kept delay doubles across operations; after 160 s it would
  // reach 320 s, so it stops at 300 s.
  for (int wait : {5, 10, 20, 40, 80, 160, 300, 300}) {
    OperationToken token = begin();
    schedule_mesh_retry(model, "home", token, busy(5), stamp, false);
    ASSERT_TRUE(plan());
    EXPECT_EQ(plan()->retry_at - fixture.clock->now(), std::chrono::seconds(wait));
  }
  OperationToken token = begin();
  // A failure without a hint drops the kept delay from 300 s back to 5 s. The mesh still counts as
  // preparing, so the text goes into the run state and no notice is set.
  schedule_mesh_retry(model, "home", token, {LinkError::Text{"no route"}}, stamp, true);
  EXPECT_EQ(plan()->retry_at - fixture.clock->now(), 5s);
  EXPECT_TRUE(plan()->check_membership);
  EXPECT_EQ(plan()->membership_files, stamp);
  testing::entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.operation.retry.retry_delay, 5s);
    EXPECT_EQ(e.runtime.run_state, testing::preparing_state("no route"));
    EXPECT_TRUE(e.runtime.attach_pending);
    EXPECT_FALSE(e.notice);
    return 0;
  });
}

TEST_F(ScheduleRetryTest, FinalFailureEndsInFailedWithTheTextAsNotice) {
  schedule_mesh_retry(model, "home", begin(), busy(5), stamp, false);
  schedule_mesh_retry(model, "home", begin(), {LinkError::ProtocolMismatch{4}}, stamp, false);
  const std::string text =
      "A mesh daemon using control protocol v4 is already running. Stop it with its matching CLI, then try again.";
  testing::entry_of(model, [&](const MeshEntry& e) {
    EXPECT_FALSE(e.operation.preparing_detail);
    EXPECT_EQ(e.runtime.run_state, testing::failed_state(text));
    EXPECT_EQ(e.notice, text);
    return 0;
  });
}

TEST_F(ScheduleRetryTest, StaleTokensChangeNothing) {
  OperationToken stale = begin();
  // Beginning again replaces the active token, which makes the first one stale.
  OperationToken current = begin();
  ModelSnapshot before = model.published_snapshot();
  schedule_mesh_retry(model, "home", stale, busy(5), stamp, false);
  fail_mesh_operation(model, "home", stale, "gone");
  EXPECT_EQ(model.published_snapshot(), before);

  // Ending the operation after it failed clears the progress but must keep the notice, or the user
  // would lose the reason.
  fail_mesh_operation(model, "home", current, "The mesh configuration is no longer available for recovery.");
  end_mesh_operation_and_refresh(model, "home", current);
  testing::entry_of(model, [](const MeshEntry& e) {
    EXPECT_EQ(e.notice, "The mesh configuration is no longer available for recovery.");
    EXPECT_FALSE(e.operation.progress);
    return 0;
  });
}

}  // namespace
}  // namespace corvanta::app
