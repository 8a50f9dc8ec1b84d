/*
 * Drives WorkflowLoopWork against FakeServices and a manual clock. A test seeds the shared state
 * or the fake, runs a command or a sweep, and checks the published projection, the state itself or
 * the calls the fake recorded. Jobs run on threads of their own, so results they produce are read
 * only after wait_for_jobs has seen the count reach zero. Consent replies and the uninstall runner
 * are scripted through hooks on the shared object, and failures through flags on the fake.
 */
#include "src/app/workflow/loop_work.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/testing/log_capture.hpp"
#include "src/app/texts/hosting_test_values.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using namespace std::chrono_literals;
using testing::FakeServices;


// An uninstall flow that starts on action 1 and whose next step is scripted.
class ScriptedUninstall final : public UninstallModel {
 public:
  // The status belongs to the test and is only borrowed, so it must live as long as the model is
  // called. Both sides use it: the model writes the step, and status() returns a copy.
  explicit ScriptedUninstall(UninstallStatus* status) : status_(status) {}
  bool starts_uninstall(uint8_t action) override { return action == 1; }
  std::optional<UninstallJobStep> next_step(uint8_t action) override {
    status_->current = UninstallStep{kUninstallBeginStep};
    // The second value asks for a job, which makes request_uninstall raise the job count before it
    // calls the runner.
    return UninstallJobStep{action, true};
  }
  void record_user_text(std::string text) override { status_->current = UninstallStep{9, false, false, false, text}; }
  void mark_interrupted() override {
    status_->current = UninstallStep{7, false, false, false, std::string(kUninstallInterruptedText)};
  }
  UninstallStatus status() override { return *status_; }

 private:
  UninstallStatus* status_;
};

class LoopWorkTest : public ::testing::Test {
 protected:
  LoopWorkTest() {
    // The work member already exists at this point, which is fine because its constructor only
    // stores the shared pointer and does not touch the services.
    shared->services = services;
    services->meshes = {"home"};
  }

  // Job threads lower the count and then wake; follow the wakes.
  void wait_for_jobs() {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // A wake may come from something other than the last job, so the count is read again after
    // each one. When the 10 seconds run out the loop ends and the assertion below reports the jobs
    // left.
    while (shared->counts.jobs() != 0 && channel.second.receive_until(give_up)) {
    }
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(shared->counts.jobs(), 0u);
  }
  WorkflowProjection published() { return testing::published_now(*shared); }
  bool uninstalling() { return shared->state.lock()->uninstalling; }

  // Members are built in this order: shared needs the clock and the channel's sender, and work
  // needs shared.
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  WorkflowLoopWork work{shared};
};

TEST_F(LoopWorkTest, RefreshRecoveryDropsOnlyFinishedAttemptsAndRereadsStatus) {
  shared->state.lock()->attempted_recoveries = {{"done", AttemptedRecovery{true, 1, testing::filled_operation_id(1)}},
                                                     {"running", AttemptedRecovery{false, 2, testing::filled_operation_id(2)}}};
  work.carry_out(command::RefreshRecovery{});
  // Checked before waiting, because the finished attempt is dropped on the calling thread; only
  // the status read needs a job.
  EXPECT_FALSE(published().attempted_recoveries.contains("done"));
  EXPECT_TRUE(published().attempted_recoveries.contains("running"));
  wait_for_jobs();
  std::lock_guard lock(services->mutex);
  EXPECT_EQ(services->status_reads, std::vector<std::string>{"home"});
}

TEST_F(LoopWorkTest, LeavingThePageDropsTheOfferAndAFailure) {
  const auto arm = [&] {
    auto state = shared->state.lock();
    state->replacement_offer = ReplacementOffer{"home", testing::filled_operation_id(1), false};
    // The failure has id 5, so dismissing 4 below must leave it and dismissing 5 must clear it.
    state->enrollment_phase = phase::Failed{"home", {}, {}, 5, false};
  };
  arm();
  work.carry_out(command::ShowPage{2});  // the create and join page keeps them
  EXPECT_TRUE(published().replacement_offer);
  work.carry_out(command::DismissFailure{4});  // another failure's id
  EXPECT_TRUE(std::holds_alternative<phase::Failed>(published().enrollment_phase));
  work.carry_out(command::ShowPage{0});
  EXPECT_FALSE(published().replacement_offer);
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(published().enrollment_phase));
  // The page change cleared both the offer and the failure, so they are set again for the mesh
  // cases.
  arm();
  work.carry_out(command::SelectMesh{"gone"});  // names no mesh: changes nothing
  EXPECT_TRUE(published().replacement_offer);
  EXPECT_TRUE(std::holds_alternative<phase::Failed>(published().enrollment_phase));
  services->meshes = {"home"};
  work.carry_out(command::SelectMesh{"home"});
  EXPECT_FALSE(published().replacement_offer);
  arm();
  work.carry_out(command::DismissFailure{5});
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(published().enrollment_phase));
  // Selecting "gone" leaves no trace here: page 2, page 0 and the listed mesh are the calls that
  // reached the services.
  EXPECT_EQ(services->selections, (std::vector<std::pair<uint8_t, std::string>>{{2, ""}, {0, ""}, {0, "home"}}));
}

TEST_F(LoopWorkTest, TheSavedNoticeEndsWhenTheUserLeavesItsPageOrItsMesh) {
  services->meshes = {"home", "work"};
  testing::listed_mesh(*services, "home");
  testing::listed_mesh(*services, "work");
  const auto saved = [&] {
    auto state = shared->state.lock();
    state->enrollment_phase = phase::Saved{"home", false};
    // The transfer notice is set along with the saved phase, since both have to end together.
    state->transfer_notice = "moved";
  };
  const auto shows_saved = [&] { return std::holds_alternative<phase::Saved>(published().enrollment_phase); };
  saved();
  work.carry_out(command::ShowPage{0});  // the page it is on already
  work.carry_out(command::SelectMesh{"home"});  // its own mesh
  EXPECT_TRUE(shows_saved());
  // The saved phase names "home", so another listed mesh ends it even though the page stays 0.
  work.carry_out(command::SelectMesh{"work"});
  EXPECT_FALSE(shows_saved());
  EXPECT_FALSE(published().transfer_notice);
  saved();
  work.carry_out(command::ShowPage{1});
  EXPECT_FALSE(shows_saved());
}

TEST_F(LoopWorkTest, ReplacementIsOfferedOnlyForTheMeshsCurrentIdleOperation) {
  const OperationToken token{7, 9};
  services->operations["home"] = token;
  // This id is not the one of the token above, so the offer is refused although the mesh is idle.
  work.carry_out(command::OfferReplacement{"home", testing::filled_operation_id(1), true});
  EXPECT_FALSE(published().replacement_offer);
  services->busy = {"home"};
  // Now the id matches, and the busy mesh alone is the reason for the refusal.
  work.carry_out(command::OfferReplacement{"home", token_bytes(token), true});
  EXPECT_FALSE(published().replacement_offer);
  services->busy.clear();
  work.carry_out(command::OfferReplacement{"home", token_bytes(token), true});
  EXPECT_EQ(published().replacement_offer, (ReplacementOffer{"home", token_bytes(token), true}));
  // The two refused offers selected nothing; the accepted one opened page 2 for its mesh.
  EXPECT_EQ(services->selections, (std::vector<std::pair<uint8_t, std::string>>{{2, "home"}}));
}

TEST_F(LoopWorkTest, ConsentStartsOneRequestPerMeshAtATime) {
  const texts::HostingStatus declined = texts::hosting_samples::decoded_hosting(texts::hosting_samples::hosting_reply());
  std::vector<json::Value> sent;
  // The hook fills the vector from a job thread, so the test reads it only after wait_for_jobs.
  shared->send_consent = [&](std::string_view, const json::Value& request) -> control::ConsentReply {
    sent.push_back(request);
    return control::consent_reply::Ok{};
  };
  // A consent_action already set stands for a request under way, so the first command must stop at
  // idle_status.
  shared->state.lock()->hosting.insert_or_assign(
      "home", HostingEntry{.status = {declined, 1, {}}, .consent_action = control::ConsentAction::AskAgain});
  work.carry_out(command::DesktopConsent{"home", 0});
  wait_for_jobs();
  EXPECT_TRUE(sent.empty());  // a request of the mesh is still under way

  shared->state.lock()->hosting.at("home").consent_action.reset();
  // Revoke is not offered for a declined computer, and byte 2 names no action.
  work.carry_out(command::DesktopConsent{"home", 1});
  work.carry_out(command::DesktopConsent{"home", 2});
  wait_for_jobs();
  EXPECT_TRUE(sent.empty());

  work.carry_out(command::DesktopConsent{"home", 0});
  wait_for_jobs();
  ASSERT_EQ(sent.size(), 1u);
  // The request repeats values of the status it was built from, such as revision 7 and session
  // "s1", beside the action.
  EXPECT_EQ(json::write(sent[0]),
            R"({"action":"ask_again","expect":{"backend":"wayland","consent_rev":7,"session":"s1"},"method":"desktop_consent"})");
  const HostingEntry entry = shared->state.lock()->hosting.at("home");
  EXPECT_FALSE(entry.consent_action);
  EXPECT_TRUE(entry.consent_pending.active);  // the follow-up probe failed, so no later status cleared it
  EXPECT_EQ(entry.consent_reply, control::ConsentReply(control::consent_reply::Ok{}));

  // Awaiting that status, nothing more is sent.
  work.carry_out(command::DesktopConsent{"home", 0});
  // The entry still awaits a status, so idle_status returns none and the number sent stays at 1.
  wait_for_jobs();
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(LoopWorkTest, OnlyRepliesThatMayHaveChangedSomethingAwaitAStatus) {
  using namespace control::consent_reply;
  using Kind = control::ConsentRefusal::Kind;
  const texts::HostingStatus declined = texts::hosting_samples::decoded_hosting(texts::hosting_samples::hosting_reply());
  // The flag tells whether the reply leaves the mesh waiting for a status. Besides a plain
  // success, a missing answer and the two refusals that speak of a changed revision or backend do
  // so.
  const std::vector<std::pair<control::ConsentReply, bool>> cases = {
      {Ok{}, true},
      {NoAnswer{}, true},
      {Refused{std::nullopt, {Kind::StaleRev, {}}}, true},
      {Refused{std::nullopt, {Kind::BackendChanged, {}}}, true},
      {Refused{std::nullopt, {Kind::RateLimited, {}}}, false},
      {Refused{std::nullopt, {Kind::Other, "x"}}, false},
      {Failed{"boom"}, false},
      {NotSent{"gone"}, false},
  };
  for (const auto& [reply, awaits] : cases) {
    shared->send_consent = [reply](std::string_view, const json::Value&) { return reply; };
    // A fresh entry for each case is needed: the pending mark left by the first reply would
    // otherwise block the requests of the cases after it.
    shared->state.lock()->hosting.insert_or_assign("home", HostingEntry{.status = {declined, 1, {}}, .generation = 1});
    work.carry_out(command::DesktopConsent{"home", 0});
    wait_for_jobs();
    const HostingEntry entry = shared->state.lock()->hosting.at("home");
    EXPECT_EQ(entry.consent_pending.active, awaits) << reply.index();
    EXPECT_EQ(entry.consent_reply, reply);
  }
}

TEST_F(LoopWorkTest, UninstallWaitsForMeshActionsAndRunsOtherwise) {
  UninstallStatus status;
  shared->uninstall.set_model(std::make_unique<ScriptedUninstall>(&status));
  // One running mesh action is enough to turn the uninstall away with the wait text and leave the
  // exclusion unset.
  shared->counts.mesh_action_started();
  work.carry_out(command::RequestUninstall{1});
  EXPECT_EQ(published().uninstall->text, kUninstallWaitText);
  EXPECT_FALSE(uninstalling());

  shared->counts.mesh_action_ended();
  std::vector<UninstallJobStep> ran;
  // Returning true without ending the job keeps the step under way, so the count stays at 1 and
  // the exit below meets a running uninstall.
  shared->uninstall_runner = [&](UninstallJobStep step, std::shared_ptr<WorkflowShared>) {
    ran.push_back(step);
    return true;
  };
  // Taken after the refused request, so the single step up belongs to the accepted one.
  const uint64_t stamp = published().form_reset_stamp;
  work.carry_out(command::RequestUninstall{1});
  EXPECT_TRUE(uninstalling());
  EXPECT_EQ(published().form_reset_stamp, stamp + 1);
  EXPECT_EQ(published().notice, std::nullopt);  // a check removes nothing yet
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(shared->counts.jobs(), 1u);
  // While the step runs, exit is refused and mesh actions are too.
  const WorkflowHandle handle = make_workflow_handle(shared);
  EXPECT_EQ(begin_exit(handle), BeginExitResult::Uninstalling);
}

TEST_F(LoopWorkTest, UninstallStepTheRunnerRefusesIsInterrupted) {
  UninstallStatus status;
  shared->uninstall.set_model(std::make_unique<ScriptedUninstall>(&status));
  // The runner turns the step down, so the count raised for it must be taken back and the
  // exclusion of exit lifted by the interrupted step.
  shared->uninstall_runner = [](UninstallJobStep, std::shared_ptr<WorkflowShared>) { return false; };
  work.carry_out(command::RequestUninstall{1});
  EXPECT_EQ(published().uninstall->text, kUninstallInterruptedText);
  EXPECT_EQ(shared->counts.jobs(), 0u);
  EXPECT_FALSE(uninstalling());  // no step under way any more
}

TEST_F(LoopWorkTest, SweepStartsOneRefreshPerAttachingMeshAndResetsTheOthers) {
  services->meshes = {"attaching", "idle"};
  services->attaching = {"attaching"};
  // Holding the first refresh makes the second sweep find the mesh still in the set; if it had
  // ended, a second refresh would be right.
  services->hold_refreshes = true;
  {
    auto state = shared->state.lock();
    // Applied generation 2 against generation 3: the sweep clears the status and moves the applied
    // one up to 3.
    state->hosting.insert_or_assign("idle", HostingEntry{.status = {texts::HostingStatus{}, 2, {}}, .generation = 3});
    // This mesh is not in the fake's list, so the sweep erases its entry.
    state->hosting.insert_or_assign("gone", HostingEntry{});
  }
  work.refresh_sweep();
  work.refresh_sweep();  // the first refresh still runs
  services->release_refreshes();
  wait_for_jobs();
  EXPECT_EQ(services->refreshes, std::vector<std::string>{"attaching"});
  auto state = shared->state.lock();
  EXPECT_FALSE(state->hosting.contains("gone"));
  EXPECT_FALSE(state->hosting.at("idle").status.status);
  EXPECT_EQ(state->hosting.at("idle").status.applied_generation, 3u);
  // The refresh's cycle read no status: the mesh is attaching, so that shows.
  EXPECT_EQ(state->hosting.at("attaching").probe_error->text, kDaemonUnreachable);
}

TEST_F(LoopWorkTest, AThrowingRefreshFailsWithItsNoticeAndTheNextSweepRefreshesAgain) {
  corvanta::testing::LogCapture log;
  services->attaching = {"home"};
  services->refresh_throws = true;
  work.refresh_sweep();
  wait_for_jobs();
  // As a control cycle that failed: the attaching mesh shows its daemon unreachable.
  EXPECT_EQ(shared->state.lock()->hosting.at("home").probe_error->text, kDaemonUnreachable);
  // The mesh left the set although its job threw; if it had stayed, the next sweep would skip it
  // and the second refresh would be missing.
  EXPECT_TRUE(work.refreshing()->lock()->empty());
  services->refresh_throws = false;
  work.refresh_sweep();
  wait_for_jobs();
  EXPECT_EQ(services->refreshes, (std::vector<std::string>{"home", "home"}));
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, "corvanta: thread corvanta-refresh failed: the control cycle broke"), lines.end());
}

TEST_F(LoopWorkTest, AThrowingExitStepFailsWithItsNoticeAndTheMeshesStillStop) {
  corvanta::testing::LogCapture log;
  // Only the quit step throws; the step that stops the meshes is a separate job in the same lane
  // and still has to run.
  services->quit_throws = true;
  // The loop counts the shutdown as one job; its last step ends it.
  shared->counts.job_started();
  work.start_shutdown_job();
  // The count taken above is lowered by the last step, so reaching zero already shows that the
  // second step ended.
  wait_for_jobs();
  EXPECT_EQ(services->shutdowns.load(), 1);
  EXPECT_EQ(published().notice, std::string(kActionNotCompleted));
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, "corvanta: thread corvanta-quit failed: quitting broke"), lines.end());
}

}  // namespace
}  // namespace corvanta::app::workflow
