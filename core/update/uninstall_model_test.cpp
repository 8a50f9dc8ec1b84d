/*
 * Drives the uninstall model through whole sessions against a scripted platform, and by hand where
 * the order of results matters. Fixture::act applies an action and runs the jobs that follow until
 * none is left, so the tests see only the state where the model comes to rest. The tests for stale
 * results and busy refusals call the model's functions directly, because they need to step in
 * between a job's start and its result.
 */
#include "core/update/uninstall_model.hpp"

#include <deque>

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

using namespace uninstall_state;
using Action = UninstallAction;

// Scripted helper lookups and runs; the login item removal fails on request.
class FakePlatform final : public UninstallPlatform {
 public:
  // The last entry is not removed, so a script of one entry answers any number of calls. The
  // script must never be empty.
  AgentHelperLookup find_agent_helper() override {
    AgentHelperLookup next = lookups.front();
    if (lookups.size() > 1) lookups.pop_front();
    return next;
  }
  AgentHelperRun run_agent_helper_uninstall(const std::string& path, UninstallMode mode) override {
    // Recorded in call order, so a test can check both which modes were used and that the helper
    // was not run at all.
    runs.push_back({path, mode});
    AgentHelperRun next = results.front();
    if (results.size() > 1) results.pop_front();
    return next;
  }
  std::optional<std::string> remove_login_item() override {
    ++login_removals;
    return login_error;
  }
  std::optional<std::string> spawn_uninstall_worker(std::function<void()> task) override {
    task();
    return std::nullopt;
  }

  std::deque<AgentHelperLookup> lookups{helper_lookup::NotFound{}};
  // Exit code 0 with ok true reads as Completed, so by default a check passes and a removal
  // succeeds.
  std::deque<AgentHelperRun> results{helper_run::Exited{R"({"ok":true})", true, 0, false}};
  std::vector<std::pair<std::string, UninstallMode>> runs;
  std::optional<std::string> login_error;
  int login_removals = 0;
};

// A helper that exited normally, with the given code and without overflowing its output.
AgentHelperRun report(uint8_t code, std::string text) { return helper_run::Exited{std::move(text), true, code, false}; }
const helper_lookup::Found kHelper{"/h/corvanta-helper", 280};
// Stops just before the second overridable value, so a test completes the JSON by adding
// "false}]}" or "true}]}".
const std::string kBlockers =
    R"({"ok":false,"blockers":[{"kind":"piSession","overridable":true},{"kind":"codexBackend","overridable":)";

// The model lives on between calls of act, while a test may swap the platform's scripts to change
// what the next job meets.
struct Fixture {
  FakePlatform platform;
  UninstallModel model;

  // Applies the action and runs every job it leads to, like the worker.
  void act(Action action) {
    std::optional<UninstallJob> job = apply_uninstall_action(model, action);
    while (job) job = apply_uninstall_job_result(model, run_uninstall_job(platform, *job));
  }
};

TEST(UninstallModel, HelperSessionRemovesIntegrationsThenTheLoginItem) {
  Fixture f;
  f.platform.lookups = {kHelper};
  // The first report answers the check, the second the removal. The login item job that follows
  // does not use this script.
  f.platform.results = {report(0, R"({"ok":true,"check":true})"), report(0, R"({"ok":true,"notes":["n1"]})")};
  f.platform.login_error = "Permission denied";
  f.act(Action::Open);
  EXPECT_EQ(uninstall_view(f.model), UninstallState(Confirm{true}));
  f.act(Action::Open);  // nothing while a session is open
  EXPECT_EQ(uninstall_view(f.model), UninstallState(Confirm{true}));
  f.act(Action::Uninstall);
  EXPECT_EQ(f.platform.runs, (std::vector<std::pair<std::string, UninstallMode>>{
                                 {kHelper.path, UninstallMode::Check}, {kHelper.path, UninstallMode::Remove}}));
  // The login item error does not turn the session into a failure: the integrations are gone, so
  // the state is Finished with the prefixed error text.
  Finished expected{{"n1"}, "Corvanta could not stop starting at login: Permission denied", false, true, false, false};
  EXPECT_EQ(uninstall_view(f.model), UninstallState(expected));

  // A later session without a helper still remembers the earlier removal.
  f.platform.lookups = {helper_lookup::NotFound{}};
  f.platform.login_error.reset();
  f.act(Action::Open);
  EXPECT_EQ(uninstall_view(f.model), UninstallState(Confirm{false}));
  f.act(Action::Uninstall);
  // No helper ran in this session, so "n1" is left from the first one, integrations_removed is
  // false and removed_earlier is true.
  EXPECT_EQ(uninstall_view(f.model), UninstallState((Finished{{"n1"}, std::nullopt, false, false, false, true})));
}

TEST(UninstallModel, OutdatedHelperIsSkippedOnlyWhenAskedTo) {
  Fixture f;
  f.platform.lookups = {helper_lookup::Outdated{271}};
  f.act(Action::Open);
  EXPECT_EQ(uninstall_view(f.model), UninstallState(Outdated{271}));
  // Uninstall acts only on a Confirm state, so an outdated helper leaves it without effect;
  // skipping takes the separate action.
  f.act(Action::Uninstall);
  EXPECT_EQ(uninstall_view(f.model), UninstallState(Outdated{271}));
  f.act(Action::UninstallAnyway);
  EXPECT_EQ(uninstall_view(f.model), UninstallState((Finished{{}, std::nullopt, true, false, false, false})));
  // An outdated helper is not even run for the check; only the login item is removed.
  EXPECT_TRUE(f.platform.runs.empty());
  EXPECT_EQ(f.platform.login_removals, 1);
}

TEST(UninstallModel, BlockersAreForcedOnlyWhenAllMayBeOverridden) {
  Fixture f;
  f.platform.lookups = {kHelper};
  // The first blocker is overridable and the second is not, which is enough to rule out forcing.
  // Exit code 3 is the one that goes with blockers.
  f.platform.results = {report(3, kBlockers + "false}]}")};
  f.act(Action::Open);
  ASSERT_TRUE(std::holds_alternative<Blocked>(f.model.state));
  EXPECT_FALSE(std::get<Blocked>(f.model.state).all_overridable);
  f.act(Action::UninstallAnyway);
  EXPECT_TRUE(std::holds_alternative<Blocked>(f.model.state));
  // TryAgain uses up the first report in its check, which leaves the second for the forced run.
  f.platform.results = {report(3, kBlockers + "true}]}"), report(0, R"({"ok":true})")};
  f.act(Action::TryAgain);
  ASSERT_TRUE(std::get<Blocked>(f.model.state).all_overridable);
  f.act(Action::UninstallAnyway);
  EXPECT_EQ(f.platform.runs.back(), (std::pair<std::string, UninstallMode>{kHelper.path, UninstallMode::Force}));
  EXPECT_TRUE(std::get<Finished>(f.model.state).integrations_removed);
}

// Each case fails the removal in a different way, then retries without a helper and checks what
// the final state remembers. NotStarted is the one case where the helper cannot have changed
// anything.
TEST(UninstallModel, FailedRunsTellWhetherTheHelperMayHaveActed) {
  struct Case {
    AgentHelperRun run;
    Failed failed;
  } cases[] = {
      {helper_run::NotStarted{}, {"The agent helper could not be started.", false}},
      {helper_run::TimedOut{}, {"The agent helper did not finish in time.", true}},
      {report(1, R"({"ok":false,"error":{"step":"timers","message":"busy"}})"),
       {"Removing the scheduled tasks failed: busy", true}},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, since helper_may_have_acted would otherwise carry over from
    // one case to the next.
    Fixture f;
    f.platform.lookups = {kHelper};
    // The check takes the passing report, so c.run is met only by the removal.
    f.platform.results = {report(0, R"({"ok":true})"), c.run};
    f.act(Action::Open);
    f.act(Action::Uninstall);
    EXPECT_EQ(uninstall_view(f.model), UninstallState(c.failed));
    // Try again without a helper: the earlier failure is remembered.
    f.platform.lookups = {helper_lookup::NotFound{}};
    f.act(Action::TryAgain);
    f.act(Action::Uninstall);
    // The retry runs no helper, so this value can only come from the flag kept in the model since
    // the first failure.
    EXPECT_EQ(std::get<Finished>(f.model.state).removed_some_before_failure, c.failed.helper_may_have_acted);
  }
}

TEST(UninstallModel, StaleResultsAndCancelsChangeNothing) {
  UninstallModel model;
  auto check = apply_uninstall_action(model, Action::Open);
  ASSERT_TRUE(check);
  // Open gave the check token 1 and Cancel raises the model's to 2, so the result and the
  // interruption below no longer match.
  apply_uninstall_action(model, Action::Cancel);
  EXPECT_EQ(uninstall_view(model), UninstallState(Idle{}));
  apply_uninstall_check(model, check->token, {helper_lookup::NotFound{}, std::nullopt});
  EXPECT_EQ(uninstall_view(model), UninstallState(Idle{}));
  mark_uninstall_interrupted(model, check->token);
  EXPECT_EQ(uninstall_view(model), UninstallState(Idle{}));

  // The second Open takes token 3 and the removal token 4. The ignored cancel and the refusal must
  // leave it at 4, or the interruption at the end would have no effect.
  auto second = apply_uninstall_action(model, Action::Open);
  apply_uninstall_check(model, second->token, {helper_lookup::NotFound{}, std::nullopt});
  auto removal = apply_uninstall_action(model, Action::Uninstall);
  ASSERT_TRUE(removal);
  EXPECT_FALSE(uninstall_action_starts_job(model, Action::Cancel));
  apply_uninstall_action(model, Action::Cancel);  // not while removing
  refuse_uninstall_while_busy(model, "busy");     // nor while a step runs
  EXPECT_EQ(uninstall_view(model), UninstallState(Removing{}));
  mark_uninstall_interrupted(model, removal->token);
  EXPECT_EQ(uninstall_view(model), UninstallState((Failed{"The uninstall was interrupted.", false})));
}

TEST(UninstallModel, BusyRefusalOpensOnTheFailureScreen) {
  UninstallModel model;
  // Asking works on a copy, so the model stays Idle with token 0; the refusal then raises it to
  // the 1 expected below.
  EXPECT_TRUE(uninstall_action_starts_job(model, Action::Open));
  EXPECT_EQ(uninstall_view(model), UninstallState(Idle{}));
  refuse_uninstall_while_busy(model, "Wait for the current mesh action to finish, then try again.");
  EXPECT_EQ(uninstall_view(model),
            UninstallState((Failed{"Wait for the current mesh action to finish, then try again.", false})));
  EXPECT_EQ(model.token, 1u);
  EXPECT_EQ(uninstall_action_from_code(4), Action::Cancel);
  EXPECT_EQ(uninstall_action_from_code(5), std::nullopt);
}

}  // namespace
}  // namespace corvanta::update
