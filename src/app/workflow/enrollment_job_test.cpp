/*
 * Runs single enrollment jobs, and the worker that takes them from a channel, against fake
 * services and a hand-driven clock. Most tests set what the fake answers, pass one job to
 * enroll_device_job and compare the phase, offer and notices in the published projection with what
 * is expected. The pending enrollments are read from the locked state instead. The fake keeps a
 * list of the enrollments it was asked to run, so an empty list proves that a job ended before it
 * reached the model.
 */
#include "src/app/workflow/enrollment_job.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "src/app/workflow/loop_work.hpp"
#include "src/app/workflow/workflow_shared.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using testing::FakeServices;

// A link that parses, so a join built from it gets past the check that "nope" fails in the refusal
// cases.
const std::string kLink = "corvanta://r.example?n=Lab+Mesh&h=h&k=abc234&t=xyz&g=mm";

// The replace confirmation follows from the target: a join given one counts as confirmed unless
// the test clears the flag again.
EnrollmentJob join_job(std::optional<ReplacementTarget> target = std::nullopt) {
  const bool replace = target.has_value();
  return EnrollmentJob{std::move(target), mesh_request::Join{"Laptop", SecretString(kLink)}, false, replace};
}

class EnrollmentJobTest : public ::testing::Test {
 protected:
  // The shared state is built without services, so they are attached here before a job can ask for
  // them; both members already exist when this body runs.
  EnrollmentJobTest() { shared->services = services; }

  WorkflowProjection projection() { return testing::published_now(*shared); }
  // Copies the map while the temporary lock is held, so a test can search the result without
  // keeping the state locked.
  std::map<std::string, PendingEnrollment, std::less<>> pending() { return shared->state.lock()->pending_enrollments; }
  // A mesh the model lists with a usable membership, as the projection build shows it.
  void listed(const std::string& instance, bool saved) { testing::listed_mesh(*services, instance).membership_saved = saved; }

  // The clock and the channel stand before the shared state because its initializer uses both, and
  // members are built in the order declared.
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
};

// Compares whole projections: once the counter, the stamp and the sequence are set back, equality
// proves that no other field moved, the phase and the notice included.
TEST_F(EnrollmentJobTest, AStoppingWorkflowOnlyCountsTheJobAndResetsTheForms) {
  shared->exit.raise_stop();
  const WorkflowProjection before = projection();
  enroll_device_job(*shared, join_job());
  WorkflowProjection after = projection();
  EXPECT_EQ(after.action_counter, before.action_counter + 1);
  EXPECT_EQ(after.form_reset_stamp, before.form_reset_stamp + 1);
  after.action_counter = before.action_counter;
  after.form_reset_stamp = before.form_reset_stamp;
  after.sequence = before.sequence;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(services->enrollments.empty());
}

// Runs jobs that must end as Refused without an enrollment. The kinds seen are 4 for a link,
// target or confirmation that does not fit the request, 0 for a join whose mesh has moved on to
// another operation, and 3 when no operation id can be had.
TEST_F(EnrollmentJobTest, RefusalsBeforeAnythingRuns) {
  const ReplacementOffer offer{"home", OperationId{9}, false};
  const ReplacementTarget target{"home", OperationId{9}};
  struct Case {
    const char* name;
    EnrollmentJob job;
    uint8_t kind;
    // The first two refusals leave the offer standing, so the user can try again; the other four
    // withdraw it.
    bool offer_kept;
  };
  // join_job sets replace because a target is given; clearing it leaves a target that nobody
  // confirmed.
  EnrollmentJob unconfirmed = join_job(target);
  unconfirmed.replace = false;
  const Case cases[] = {
      {"invalid link", EnrollmentJob{std::nullopt, mesh_request::Join{"Laptop", SecretString("nope")}}, 4, true},
      {"target without confirmation", unconfirmed, 4, true},
      {"create with a target", EnrollmentJob{target, mesh_request::Create{"Lab", "Laptop"}, false, true}, 4, false},
      {"owner replacement without a target", EnrollmentJob{std::nullopt, mesh_request::ReplaceOwner{}}, 4, false},
      {"owner replacement of a member offer", EnrollmentJob{target, mesh_request::ReplaceOwner{}, false, true}, 4,
       false},
      {"join whose operation moved on", join_job(target), 0, false},
  };
  // The mesh's current operation now differs from the target's id 9, which is what the last case
  // needs to be refused with kind 0.
  services->operations["home"] = OperationToken{5, 5};
  for (const Case& c : cases) {
    // An earlier case may have withdrawn the offer, so the offer and the notice are set anew
    // before each job; the stamp is read after that.
    change_state(*shared, [&](WorkflowState& p) {
      p.replacement_offer = offer;
      p.notice = "kept";
    });
    const uint64_t stamp = projection().form_reset_stamp;
    enroll_device_job(*shared, c.job);
    const WorkflowProjection after = projection();
    EXPECT_EQ(after.enrollment_phase, EnrollmentPhase(phase::Refused{c.kind})) << c.name;
    // A refused job still clears the typed password.
    EXPECT_EQ(after.form_reset_stamp, stamp + 1) << c.name;
    EXPECT_EQ(after.replacement_offer.has_value(), c.offer_kept) << c.name;
    EXPECT_EQ(after.notice, "kept") << c.name;
  }
  EXPECT_TRUE(services->enrollments.empty());
  EXPECT_TRUE(pending().empty());

  // With no operation id to hand out, even a well-formed join without a target is refused.
  services->next_operation_id.reset();
  enroll_device_job(*shared, join_job());
  EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::Refused{3}));
  EXPECT_TRUE(services->enrollments.empty());
}

// Two creates and a join run in turn. The hook checks the state in the middle of a run, and the
// recorded arguments are checked afterwards.
TEST_F(EnrollmentJobTest, ARunShowsEnrollingAndItsArguments) {
  // Called from inside the enrollment, and pending() takes the state lock here, so the job must
  // not hold that lock while the model works.
  services->during_enroll = [&](const EnrollmentArgs& args) {
    EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::Enrolling{args.instance, true}));
    EXPECT_EQ(pending().at(args.instance).operation_id, (OperationId{1, 2, 3}));
    EXPECT_FALSE(projection().notice);
  };
  change_state(*shared, [](WorkflowState& p) { p.notice = "old"; });
  enroll_device_job(*shared, EnrollmentJob{std::nullopt, mesh_request::Create{"Lab", "Laptop"}});
  // Now that a mesh exists, the same create gets an instance named after its mesh, "lab", instead
  // of "default".
  services->meshes = {"default"};
  enroll_device_job(*shared, EnrollmentJob{std::nullopt, mesh_request::Create{"Lab", "Laptop"}});
  // The hook expects creating to be true, which holds for the two creates but not for the join
  // that follows.
  services->during_enroll = nullptr;
  enroll_device_job(*shared, join_job());

  ASSERT_EQ(services->enrollments.size(), 3u);
  const EnrollmentArgs& first = services->enrollments[0];
  EXPECT_EQ(first.instance, "default");  // the first mesh
  EXPECT_EQ(first.timeout_seconds, 60u);
  EXPECT_EQ(first.output_limit, 16384u);
  const auto& create = std::get<CreateMesh>(first.request);
  EXPECT_EQ(create.rendezvous, "corvanta://rendezvous.corvanta.net");
  EXPECT_EQ(create.password, SecretString(""));  // empty, but sent
  EXPECT_EQ(services->enrollments[1].instance, "lab");
  EXPECT_EQ(services->enrollments[2].instance, "mesh");
  // An unknown outcome keeps the enrollment for recovery.
  EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::OutcomeUnknown{"mesh"}));
  EXPECT_TRUE(pending().contains("mesh"));
}

// An Enrolled outcome does not settle the phase by itself; the model's listing does. An unlisted
// mesh gives Idle, one without a saved membership gives Resolved, and a saved one gives Saved.
// With a stored password, the flag in Saved is false for a Found cache and true for a Failed or
// Locked one; where the case sets no cache state, the outcome's locked value shows through.
TEST_F(EnrollmentJobTest, AnEnrolledMeshSettlesFromWhatTheModelNowShows) {
  struct Case {
    const char* name;
    // Empty means that the model does not list the mesh at all; false means that it is listed but
    // its membership is not saved.
    std::optional<bool> listed_saved;
    bool locked;
    EnrollmentPhase expected;
    // The password cache state the model shows for the mesh, when it shows one.
    std::optional<PasswordCacheState> cache = std::nullopt;
    bool password = true;
  };
  const Case cases[] = {
      {"not listed", std::nullopt, false, phase::Idle{}},
      {"usable", true, true, phase::Saved{"default", true}},
      {"usable, password cached", true, false, phase::Saved{"default", false}, PasswordCacheState::Found},
      {"usable, no password cache", true, false, phase::Saved{"default", true}, PasswordCacheState::Failed},
      {"usable, cache locked", true, false, phase::Saved{"default", true}, PasswordCacheState::Locked},
      // Nothing to cache without a password, whatever the cache said.
      {"usable, no password", true, true, phase::Saved{"default", false}, PasswordCacheState::Locked, false},
      {"needs a refresh", false, false, phase::Resolved{"default", true}},
  };
  for (const Case& c : cases) {
    // Drops the listing of the previous case, so that its cache state and password cannot leak
    // into this one.
    services->model.meshes.clear();
    if (c.listed_saved) listed("default", *c.listed_saved);
    if (c.cache) testing::listed_mesh(*services, "default").password_cache_state = *c.cache;
    if (c.listed_saved && c.password) testing::listed_mesh(*services, "default").stored_password = SecretString("pw");
    services->enroll_outcome = enrollment_outcome::Enrolled{nullptr, c.locked};
    enroll_device_job(*shared, join_job());
    EXPECT_EQ(projection().enrollment_phase, c.expected) << c.name;
    EXPECT_FALSE(pending().contains("default")) << c.name;
    EXPECT_TRUE(projection().mesh_details.contains("default") == c.listed_saved.has_value()) << c.name;
  }
}

TEST_F(EnrollmentJobTest, AnOwnerReplacementTellsHowTheAddressChanged) {
  // Made from the same token as the mesh's current operation, so the replacement is not refused as
  // out of date.
  const ReplacementTarget target{"home", token_bytes(OperationToken{4, 1})};
  services->operations["home"] = OperationToken{4, 1};
  // The address before the replacement and the one after it, in the order in which the notice
  // names them.
  services->overlay_ips = {"10.77.0.5", "10.80.0.5"};
  listed("home", true);
  services->enroll_outcome = enrollment_outcome::Enrolled{nullptr, false};
  change_state(*shared, [&](WorkflowState& p) { p.replacement_offer = ReplacementOffer{"home", target.operation_id, true}; });
  // The spaces around the name must be gone by the time the request reaches the model.
  enroll_device_job(*shared, EnrollmentJob{target, mesh_request::ReplaceOwner{"  New  "}, false, true});
  ASSERT_EQ(services->enrollments.size(), 1u);
  EXPECT_EQ(std::get<ReplaceOwner>(services->enrollments[0].request).mesh_name, "New");
  EXPECT_EQ(services->enrollments[0].instance, "home");
  EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::Saved{"home", false}));
  EXPECT_EQ(projection().transfer_notice, "This PC now owns the mesh, but its overlay IP changed from 10.77.0.5 to 10.80.0.5.");
  EXPECT_FALSE(projection().replacement_offer);
}

TEST_F(EnrollmentJobTest, AFailedJoinIsLoggedAndNamesTheInvitingMesh) {
  JoinOutcome busy;
  busy.kind.code = JoinErrorKind::Code::HostBusy;
  const CliCompleted output{R"({"ok":false,"kind":"host_busy"})", "", 1};
  // The rejection carries two things: the parsed outcome, which gives the title shown, and the
  // command's output, whose text is logged behind the instance name.
  services->enroll_outcome = enrollment_outcome::JoinRejected{std::make_shared<const JoinOutcome>(busy),
                                                              CommandOutcome{CommandOutcome::Ended{output}}};
  // A failed replacement whose mesh still has an operation is offered again.
  const ReplacementTarget target{"home", token_bytes(OperationToken{4, 1})};
  services->operations["home"] = OperationToken{4, 1};
  change_state(*shared, [&](WorkflowState& p) { p.replacement_offer = ReplacementOffer{"home", target.operation_id, false}; });
  enroll_device_job(*shared, join_job(target));

  const WorkflowProjection after = projection();
  const auto* failed = std::get_if<phase::Failed>(&after.enrollment_phase);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text.title, "The inviting device is busy.");
  EXPECT_EQ(failed->id, shared->state.lock()->enrollment_sequence);
  EXPECT_TRUE(failed->replacing);
  EXPECT_EQ(after.replacement_offer, (ReplacementOffer{"home", target.operation_id, false}));
  EXPECT_EQ(services->logged, std::vector<std::string>{"home: " + output.stdout_text});
  EXPECT_FALSE(pending().contains("home"));
}

// The create runs as "lab" while the reported record names "mesh". The recovery state is found
// under "lab", so its key comes from the job and not from the record.
TEST_F(EnrollmentJobTest, APendingOutcomeKeepsItsRecord) {
  EnrollmentRecoveryResult record;
  record.instance = "mesh";
  record.state = recovery::Pending{};
  services->meshes = {"home"};
  services->enroll_outcome = enrollment_outcome::StatusReported{record, CommandOutcome{}};
  enroll_device_job(*shared, EnrollmentJob{std::nullopt, mesh_request::Create{"Lab", "Laptop"}});
  EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::Pending{record}));
  EXPECT_EQ(projection().recovery_states.at("lab"), RecoveryRead(record));
  EXPECT_TRUE(services->logged.empty());  // only joins are logged
}

TEST_F(EnrollmentJobTest, TheWorkerRunsJobsInOrderAndReleasesTheBusyFlag) {
  auto [sender, receiver] = make_channel<EnrollmentJob>();
  std::atomic<int> runs = 0;
  services->during_enroll = [&](const EnrollmentArgs&) {
    // Only the first run throws, so the second shows that the worker outlives a job that broke
    // off.
    if (++runs == 1) throw std::runtime_error("the model gave up");
  };
  (void)shared->enrollment.try_claim();
  // Both jobs are queued before the worker starts, so their order does not depend on thread
  // timing.
  sender.send(join_job());
  sender.send(join_job());
  std::thread worker([&, jobs = std::move(receiver)]() mutable { enrollment_worker(std::move(jobs), shared); });
  // Waits at most about 5 seconds, 500 rounds of 10 ms. The run count alone is not enough, since
  // it rises when the second enrollment begins and not when its job has ended.
  for (int i = 0; i < 500 && (runs.load() < 2 || shared->counts.jobs() != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Tells the worker that no more jobs will come, so that it can return and be joined.
  sender.close();
  worker.join();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_FALSE(shared->enrollment.held());
  EXPECT_EQ(shared->counts.jobs(), 0u);
  // The first job broke off mid-run; the second ran after it and saw its projection.
  EXPECT_EQ(projection().enrollment_phase, EnrollmentPhase(phase::OutcomeUnknown{"default"}));
  // Both jobs ended, the broken one too: each counts and resets the forms.
  EXPECT_EQ(projection().action_counter, 2u);
  EXPECT_EQ(projection().form_reset_stamp, 2u);
}

}  // namespace
}  // namespace corvanta::app::workflow
