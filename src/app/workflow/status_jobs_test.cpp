/*
 * Checks the status jobs by calling them directly against fake services, so each result is there
 * when the call returns. A test sets the state and the fake's answers, runs one job and looks at
 * the published projection or the locked state. Races are staged through during_status, a hook of
 * the fake that runs during the enrollment read and changes the state as another thread would.
 */
#include "src/app/workflow/status_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/testing/temp_dir.hpp"
#include "core/config/layout.hpp"
#include "src/app/texts/hosting_test_values.hpp"
#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using testing::FakeServices;
using texts::hosting_samples::declined_host;
using texts::hosting_samples::hosting_reply;
using texts::hosting_samples::with_members;


EnrollmentRecoveryResult record(std::string instance, RecoveryState state) {
  return EnrollmentRecoveryResult{1, std::move(instance), std::move(state)};
}

recovery::Pending pending_state(OperationId id) {
  recovery::Pending pending;
  pending.operation_id = id;
  return pending;
}


// Each test gets a fresh shared state over a temporary home, with start-up already marked as done.
class StatusJobsTest : public ::testing::Test {
 protected:
  StatusJobsTest() {
    shared->services = services;
    shared->state.lock()->startup_done = true;
  }

  void pend(const std::string& instance, uint64_t sequence, OperationId id, bool replacing = false) {
    shared->state.lock()->pending_enrollments.insert_or_assign(instance, PendingEnrollment{sequence, id, replacing, false});
  }
  WorkflowProjection published() { return testing::published_now(*shared); }

  corvanta::testing::TempDir home;
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  // Built from channel, clock and home, so it has to be declared after them.
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, home.path(), true);
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
};

// The record and the pending enrollment carry the same id, 7, so each case takes the path where
// the completion is its own. The record is then stored as None, and the model and the replacing
// flag decide the phase.
TEST_F(StatusJobsTest, CompletedEnrollmentIsStoredAsNoneAndEndsSavedOrResolved) {
  struct Case {
    const char* name;
    bool replacing;
    bool membership;
    EnrollmentPhase expected;
    uint8_t cache = static_cast<uint8_t>(PasswordCacheState::Found);
    bool password = true;
  };
  // An unavailable cache is reported only with a password stored: Locked gives true with one and
  // false without.
  const Case cases[] = {
      {"current membership", false, true, phase::Saved{"home", false}},
      {"current membership, no password cache", false, true, phase::Saved{"home", true},
       static_cast<uint8_t>(PasswordCacheState::Failed)},
      {"current membership, cache locked", false, true, phase::Saved{"home", true},
       static_cast<uint8_t>(PasswordCacheState::Locked)},
      // Nothing to cache without a password.
      {"current membership without a password", false, true, phase::Saved{"home", false},
       static_cast<uint8_t>(PasswordCacheState::Locked), false},
      {"replacing enrollment", true, true, phase::Resolved{"home", false}},
      {"no current membership", false, false, phase::Resolved{"home", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shared->state.lock()->recovery_states.clear();
    // A current membership of the mesh as the model's snapshot lists it.
    services->model.meshes.clear();
    MeshSnapshot& listed = testing::listed_mesh(*services, "home");
    if (c.membership) testing::set_own_role(listed, OwnRole(OwnRole::Kind::Member));
    listed.password_cache_state = static_cast<PasswordCacheState>(c.cache);
    if (c.password) listed.stored_password = SecretString("pw");
    services->statuses["home"] = record("home", recovery::Completed{testing::filled_operation_id(7)});
    pend("home", 4, testing::filled_operation_id(7), c.replacing);
    // Needed between cases: a Resolved phase left for home would be kept, and the case without a
    // membership would still show false from the replacing one.
    shared->state.lock()->enrollment_phase = phase::Idle{};

    probe_mesh_status(*shared, "home");

    const WorkflowProjection after = published();
    EXPECT_EQ(after.recovery_states.at("home"), RecoveryRead(record("home", recovery::None{})));
    EXPECT_FALSE(shared->state.lock()->pending_enrollments.contains("home"));
    EXPECT_EQ(after.enrollment_phase, c.expected);
    EXPECT_TRUE(after.mesh_details.contains("home"));
  }
}

// The attempt is for operation 1. A record pending for 1 keeps it; one pending for 2 means another
// operation has taken its place, and the attempt goes. No enrollment is pending in the workflow
// here, and the phase shows the record both times.
TEST_F(StatusJobsTest, PendingRecordShowsAndKeepsOnlyTheAttemptForItsOperation) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same operation" : "other operation");
    shared->state.lock()->attempted_recoveries = {{"home", AttemptedRecovery{true, 2, testing::filled_operation_id(1)}}};
    services->statuses["home"] = record("home", pending_state(same ? testing::filled_operation_id(1) : testing::filled_operation_id(2)));
    probe_mesh_status(*shared, "home");
    const WorkflowProjection after = published();
    EXPECT_EQ(after.attempted_recoveries.contains("home"), same);
    EXPECT_TRUE(std::holds_alternative<phase::Pending>(after.enrollment_phase));
  }
}

// Sequence 1 is pending when the read begins and 2 when it ends, so nothing is stored and nothing
// is published.
TEST_F(StatusJobsTest, ReadThatRacedANewEnrollmentIsDiscarded) {
  pend("home", 1, testing::filled_operation_id(1));
  services->statuses["home"] = record("home", recovery::None{});
  // The hook takes the state's lock itself, so the test also relies on the read being made outside
  // that lock.
  services->during_status = [&](std::string_view) { pend("home", 2, testing::filled_operation_id(2)); };
  const uint64_t before = published().sequence;
  probe_mesh_status(*shared, "home");
  EXPECT_EQ(published().sequence, before);
  EXPECT_TRUE(published().recovery_states.empty());
  EXPECT_EQ(shared->state.lock()->pending_enrollments.at("home").sequence, 2u);
}

// No status is set for home, so the fake's read fails, and the code 3 itself is stored as the
// read. Without an answer the phase has no reason to change.
TEST_F(StatusJobsTest, FailedReadIsStoredAndLeavesThePhase) {
  shared->state.lock()->enrollment_phase = phase::Saved{"home", false};
  probe_mesh_status(*shared, "home");
  EXPECT_EQ(published().recovery_states.at("home"), RecoveryRead(uint8_t{3}));
  EXPECT_EQ(published().enrollment_phase, EnrollmentPhase(phase::Saved{"home", false}));
}

TEST_F(StatusJobsTest, RefreshReadsMeshesThenValidInstanceDirectoriesAndPendingOnes) {
  const auto root = config::instances_root(home.path());
  // Of these, "has space" is no valid instance name while "..x" is one; home is both a directory
  // and a mesh and must be read once.
  for (const char* dir : {"home", "other", "has space", "..x"}) std::filesystem::create_directories(root / dir);
  services->meshes = {"home"};
  pend("joining", 1, testing::filled_operation_id(1));
  // An entry of a mesh that is gone, with nothing pending or attempted, goes.
  shared->state.lock()->recovery_states = {{"gone", RecoveryRead(uint8_t{3})}};

  refresh_all_recovery(*shared);

  std::vector<std::string> reads = services->status_reads;
  EXPECT_EQ(reads.front(), "home");
  // Sorted because directory order is not fixed; only the model's meshes are sure to come first.
  std::ranges::sort(reads);
  EXPECT_EQ(reads, (std::vector<std::string>{"..x", "home", "joining", "other"}));
  EXPECT_FALSE(published().recovery_states.contains("gone"));
}

// The stop is raised during the read of a: that read ends normally, and b and c are never begun.
TEST_F(StatusJobsTest, StopFlagEndsTheRefreshBeforeTheNextInstance) {
  services->meshes = {"a", "b", "c"};
  services->during_status = [&](std::string_view) { shared->exit.raise_stop(); };
  refresh_all_recovery(*shared);
  EXPECT_EQ(services->status_reads, std::vector<std::string>{"a"});
}

// Generation 6 is applied first, so 5 is no longer above it and the older reply with revision 5 is
// dropped.
TEST_F(StatusJobsTest, StatusOfAnOlderGenerationIsIgnored) {
  const json::Value older = hosting_reply(declined_host({{"consent_rev", 5}}));
  const json::Value newer = hosting_reply(declined_host({{"consent_rev", 6}}));
  shared->state.lock()->hosting.insert_or_assign("home", HostingEntry{.generation = 6});
  record_mesh_status(*shared, "home", 6, newer);
  record_mesh_status(*shared, "home", 5, older);
  EXPECT_EQ(shared->state.lock()->hosting.at("home").status.status->consent_rev, 6u);
}

// The good status of generation 1 must go, so that the error does not stand beside an outdated
// status.
TEST_F(StatusJobsTest, AReplyThatIsNoStatusLeavesTheReadError) {
  shared->state.lock()->hosting.insert_or_assign("home", HostingEntry{.generation = 2});
  record_mesh_status(*shared, "home", 1, hosting_reply());
  record_mesh_status(*shared, "home", 2, json::Value::object({{"kind", "error"}}));
  const HostingEntry entry = shared->state.lock()->hosting.at("home");
  EXPECT_FALSE(entry.status.status);
  EXPECT_EQ(entry.status.decode_failure, "reply is not a status object");
}

TEST_F(StatusJobsTest, ProbeFailureCountsOnlyForTheCurrentProbeWhileAttaching) {
  services->attaching = {"home"};
  shared->state.lock()->hosting.insert_or_assign("home", HostingEntry{.probe_pending = true, .probe_generation = 3, .generation = 3});
  record_mesh_status(*shared, "home", 2, ProbeFailure{"late", 0});
  EXPECT_FALSE(shared->state.lock()->hosting.at("home").probe_error);
  record_mesh_status(*shared, "home", 3, ProbeFailure{std::string(kDaemonUnreachable), 0});
  EXPECT_EQ(shared->state.lock()->hosting.at("home").probe_error->text, kDaemonUnreachable);

  // Generation 3 is still the probe under way, as a failure does not end it, so only the missing
  // attachment can turn the next one down.
  services->attaching.clear();
  shared->state.lock()->hosting.at("home").probe_error.reset();
  record_mesh_status(*shared, "home", 3, ProbeFailure{"not attaching", 0});
  EXPECT_FALSE(shared->state.lock()->hosting.at("home").probe_error);
}

// The marker stands at 4, so the status of 4 is stored but leaves it, and 5 clears it. The changed
// consent value also drops the outcome.
TEST_F(StatusJobsTest, ConsentMarkerClearsOnlyForALaterStatus) {
  const json::Value declined = hosting_reply();
  shared->state.lock()->hosting.insert_or_assign(
      "home", HostingEntry{.consent_pending = {true, 4}, .consent_reply = control::consent_reply::Ok{}, .generation = 5});
  record_mesh_status(*shared, "home", 4, declined);
  EXPECT_TRUE(shared->state.lock()->hosting.at("home").consent_pending.active);
  record_mesh_status(*shared, "home", 5, hosting_reply(declined_host({{"consent", 2}})));
  const HostingEntry entry = shared->state.lock()->hosting.at("home");
  EXPECT_FALSE(entry.consent_pending.active);
  EXPECT_FALSE(entry.consent_reply);  // the status changed
}

// Every poll's reply differs in its uptime; only what it says about hosting
// counts, so a request that changed nothing keeps its outcome.
TEST_F(StatusJobsTest, AStatusThatDiffersOnlyOutsideHostingKeepsTheOutcome) {
  shared->state.lock()->hosting.insert_or_assign("home", HostingEntry{.generation = 1});
  record_mesh_status(*shared, "home", 1, with_members(hosting_reply(), {{"uptime_ms", 1000}}));
  {
    auto state = shared->state.lock();
    HostingEntry& entry = state->hosting.at("home");
    entry.consent_reply = control::consent_reply::NoAnswer{};
    entry.consent_pending = {true, 2};
    entry.generation = 3;  // the probe that follows the request
  }
  record_mesh_status(*shared, "home", 3, with_members(hosting_reply(), {{"uptime_ms", 2000}}));
  const HostingEntry entry = shared->state.lock()->hosting.at("home");
  EXPECT_FALSE(entry.consent_pending.active);
  EXPECT_EQ(entry.consent_reply, control::ConsentReply(control::consent_reply::NoAnswer{}));
}

// The generation alone decides: 5 loses to 6 although its requested sequence is higher, and 7 then
// replaces 6.
TEST_F(StatusJobsTest, RefreshResultsOnlyGetNewer) {
  std::map<std::string, RefreshResult, std::less<>> table;
  store_refresh_result(table, "home", RefreshResult{{}, 6, 0});
  store_refresh_result(table, "home", RefreshResult{{}, 5, 9});
  EXPECT_EQ(table.at("home").generation, 6u);
  store_refresh_result(table, "home", RefreshResult{{}, 7, 1});
  EXPECT_EQ(table.at("home").requested_sequence, 1u);
}

// One request is taken at the start and one during its pass, so the worker makes two passes, each
// with one read and one configuration load, and then gives up its claim.
TEST_F(StatusJobsTest, RecoveryWorkerServesARequestThatArrivesWhileItRuns) {
  services->meshes = {"home"};
  int reads = 0;
  services->during_status = [&](std::string_view) {
    // The second request comes while the first pass runs.
    if (++reads == 1) shared->recovery_refresh.ask();
  };
  // run_recovery_refresh expects a claimed worker and takes its work from the requests, so both
  // are set up by hand.
  shared->recovery_refresh.ask();
  (void)shared->recovery_refresh.try_start();
  run_recovery_refresh(*shared);
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(shared->recovery_refresh.running());
  EXPECT_EQ(services->config_loads.load(), 2);
}

TEST_F(StatusJobsTest, StartupLoadsReadsStatusAndLetsThePublicationBecomeReady) {
  shared->state.lock()->startup_done = false;
  services->meshes = {"home"};
  // startup_job lowers the count itself, so it is raised here as start_startup_job would do; it
  // goes from 1 back to 0.
  shared->counts.job_started();
  startup_job(shared);
  EXPECT_EQ(services->loads.load(), 1);
  EXPECT_EQ(services->status_reads, std::vector<std::string>{"home"});
  EXPECT_EQ(shared->counts.jobs(), 0u);
  publish_build(*shared, build_projection(*shared));
  EXPECT_EQ(published().lifecycle, Lifecycle::Ready);
}

}  // namespace
}  // namespace corvanta::app::workflow
