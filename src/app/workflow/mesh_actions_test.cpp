/*
 * Checks which mesh actions run, which are dropped or refused, and what each leaves in the shared
 * state. A fake service logs its calls by name, so a test can compare the log with what it
 * expects. The fixture sends actions for mesh "m" straight through run_mesh_action, without a
 * workflow thread. Tests about reloads and confirmed saves also install a fake model, because
 * those outcomes are read from its snapshot.
 */
#include "src/app/workflow/mesh_actions.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "src/app/workflow/projection_build.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

// Returns whatever the test has put in its fields and appends one word per action to ran, so both
// the choice of call and its order can be checked.
class FakeMeshActionServices final : public MeshActionServices {
 public:
  std::optional<OperationToken> current_operation_id(std::string_view) override { return current; }
  bool uninstall_refuses_mesh_actions() override { return uninstalling; }
  std::optional<std::string> edit_setting(std::string_view, SettingEdit) override {
    ran.push_back("edit");
    return edit_text;
  }
  void start(std::string_view) override { ran.push_back("start"); }
  void stop(std::string_view) override { ran.push_back("stop"); }
  void save(std::string_view) override {
    ran.push_back("save");
    if (on_save) on_save();
  }
  void apply(std::string_view) override { ran.push_back("apply"); }
  std::optional<std::string> reload(std::string_view, bool keep) override {
    ran.push_back(keep ? "reload-keep" : "reload");
    return reload_text;
  }
  void probe_status(std::string_view) override { ran.push_back("probe"); }
  std::optional<std::string> recover(std::string_view, const OperationId&, uint8_t mode) override {
    ran.push_back("recover-" + std::to_string(mode));
    return std::nullopt;
  }

  // Equal to the default token of ActionFixture::run, so actions pass the token check unless a
  // test changes one of the two.
  std::optional<OperationToken> current = OperationToken{7, 3};
  bool uninstalling = false;
  std::optional<std::string> edit_text;
  std::optional<std::string> reload_text;
  // Runs inside save, between the two snapshot readings of run_mesh_action, which lets a test play
  // the model's write.
  std::function<void()> on_save;
  std::vector<std::string> ran;
};

// The clock and the channel are declared before shared because members are built in declaration
// order and shared is built from both.
struct ActionFixture {
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  WorkflowShared shared{channel.first, clock, "/home/u", true};
  FakeMeshActionServices services;

  void run(MeshActionKind kind, OperationToken token = {7, 3}) {
    run_mesh_action(shared, services, MeshAction{"m", std::move(kind), token});
  }
  std::optional<std::string> notice() { return shared.state.lock()->notice; }
  bool woken() { return shared.wake.take(); }
};

TEST(MeshActionTest, StaleOrUnrelatedActionsAreDroppedSilently) {
  struct Case {
    const char* what;
    std::optional<OperationToken> current;
    MeshActionKind kind;
    OperationToken token;
    std::vector<std::string> ran;
  };
  // The first number of a token tells operations apart and the second their steps: {6, 3} and {8,
  // 3} are other operations than {7, 3}, while {7, 2} is another step of the same one, which only
  // the edit survives.
  const Case cases[] = {
      {"older operation", OperationToken{7, 3}, mesh_action::Start{}, {6, 3}, {}},
      {"next step of the operation", OperationToken{7, 3}, mesh_action::Start{}, {7, 2}, {}},
      {"edit during the next step", OperationToken{7, 3}, mesh_action::EditSetting{setting_edit::Mtu{1400}}, {7, 2},
       {"edit"}},
      {"edit of another operation", OperationToken{7, 3}, mesh_action::EditSetting{setting_edit::Mtu{1400}}, {8, 3},
       {}},
      {"stop without an operation", std::nullopt, mesh_action::Stop{}, {}, {}},
      {"probe of an unknown mesh", std::nullopt, mesh_action::ProbeStatus{}, {}, {"probe"}},
      {"recover without an operation", std::nullopt, mesh_action::Recover{}, {}, {"recover-0"}},
  };
  for (const auto& c : cases) {
    ActionFixture f;
    // Lowered first so that a wake seen afterwards comes from the action under test.
    f.shared.wake.lower();
    f.services.current = c.current;
    f.run(c.kind, c.token);
    EXPECT_EQ(f.services.ran, c.ran) << c.what;
    // A dropped action returns before wake_workflow, so the wake has to agree with whether
    // anything ran.
    EXPECT_EQ(f.woken(), !c.ran.empty()) << c.what;
  }
}

TEST(MeshActionTest, FailureTextsBecomeTheNoticeAndSuccessClearsIt) {
  ActionFixture f;
  // The fake supplies this text itself; the MTU of 1 is not checked here.
  f.services.edit_text = std::string(kSettingOutOfRange);
  f.run(mesh_action::EditSetting{setting_edit::Mtu{1}});
  EXPECT_EQ(f.notice(), std::string(kSettingOutOfRange));
  // The fake save reports no text, so the notice cleared before the run stays cleared.
  f.run(mesh_action::Save{});
  EXPECT_FALSE(f.notice());
  f.services.reload_text = "peer instance 'm' does not exist";
  f.run(mesh_action::Reload{});
  EXPECT_EQ(f.notice(), f.services.reload_text);
}

TEST(MeshActionTest, AbandonConfirmationIsConsumedOnce) {
  ActionFixture f;
  const OperationId id{1, 2};
  f.run(mesh_action::Abandon{id});
  EXPECT_EQ(f.shared.state.lock()->abandon_confirmations.at("m"), id);
  f.run(mesh_action::ConfirmAbandon{id});
  // The 2 is kAbandonMode. Arming the confirmation called no service, so this is the only entry.
  EXPECT_EQ(f.services.ran, (std::vector<std::string>{"recover-2"}));
  EXPECT_FALSE(f.notice());
  // The first confirmation removed the armed id, so this one yields the empty text, which becomes
  // the standard notice.
  f.run(mesh_action::ConfirmAbandon{id});
  EXPECT_EQ(f.services.ran.size(), 1u);
  EXPECT_EQ(f.notice(), std::string(kActionNotCompleted));

  // Armed for {9} but confirmed for {1, 2}: nothing runs, and the armed id is gone all the same.
  f.run(mesh_action::Abandon{OperationId{9}});
  f.run(mesh_action::ConfirmAbandon{id});  // armed for another enrollment
  EXPECT_EQ(f.services.ran.size(), 1u);
  EXPECT_TRUE(f.shared.state.lock()->abandon_confirmations.empty());
}

TEST(MeshActionTest, UninstallRefusesAgainAndAgainButLetsEditsThrough) {
  ActionFixture f;
  f.services.uninstalling = true;
  f.run(mesh_action::Stop{});
  const auto first = testing::published_now(f.shared);
  f.run(mesh_action::Stop{});
  const auto second = testing::published_now(f.shared);
  EXPECT_EQ(second.notice, std::string(kUninstallingRefusal));
  // Both refusals carry the same text, so the counter is what shows that the second Stop was
  // answered too.
  EXPECT_EQ(second.action_counter, first.action_counter + 1);
  EXPECT_GT(second.sequence, first.sequence);
  f.run(mesh_action::EditSetting{setting_edit::EnableTun{true}});
  EXPECT_EQ(f.services.ran, (std::vector<std::string>{"edit"}));
}

TEST(MeshActionTest, NothingRunsOnceExitBegan) {
  ActionFixture f;
  f.shared.exit.raise_stop();
  f.run(mesh_action::Start{});
  // The token matches and no uninstall runs, so only the exit check can have held the Start back.
  EXPECT_TRUE(f.services.ran.empty());
}

}  // namespace
}  // namespace corvanta::app::workflow

#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

// The failure names "m" in both rounds. A phase resolved for "other" has to outlive it, because
// reload_follow_up compares the instance first.
TEST(MeshActionTest, FailedReloadOfAVanishedMeshEndsOnlyItsOwnResolvedPhase) {
  for (const char* resolved_for : {"m", "other"}) {
    SCOPED_TRACE(resolved_for);
    ActionFixture f;
    // Without services reload_follow_up returns at once and would leave even the phase of "m" in
    // place.
    f.shared.services = std::make_shared<workflow::testing::FakeServices>();
    f.services.reload_text = "peer instance 'm' does not exist";
    f.shared.state.lock()->enrollment_phase = phase::Resolved{resolved_for, true};
    f.run(mesh_action::Reload{});
    EXPECT_EQ(f.notice(), f.services.reload_text);
    const bool ended = std::holds_alternative<phase::Idle>(f.shared.state.lock()->enrollment_phase);
    EXPECT_EQ(ended, std::string(resolved_for) == "m");
  }
}

// The first reload succeeds while the mesh is listed without a role, so the phase stays; the
// second finds the Admin role and ends it.
TEST(MeshActionTest, SucceededReloadEndsAResolvedPhaseOnceTheMembershipShows) {
  ActionFixture f;
  auto services = std::make_shared<workflow::testing::FakeServices>();
  f.shared.services = services;
  f.shared.state.lock()->enrollment_phase = phase::Resolved{"m", false};
  MeshSnapshot& listed = workflow::testing::listed_mesh(*services, "m");
  f.run(mesh_action::Reload{});
  EXPECT_TRUE(std::holds_alternative<phase::Resolved>(f.shared.state.lock()->enrollment_phase));
  workflow::testing::set_own_role(listed, OwnRole(OwnRole::Kind::Admin));
  f.run(mesh_action::Reload{});
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(f.shared.state.lock()->enrollment_phase));
}

// The settings page says "Saved." only after a Save that wrote the draft, and
// only until the next action on the mesh or edit of its draft.
TEST(MeshActionTest, ASaveThatWroteTheDraftIsConfirmedUntilTheNextAction) {
  ActionFixture f;
  auto services = std::make_shared<workflow::testing::FakeServices>();
  f.shared.services = services;
  MeshSnapshot& listed = workflow::testing::listed_mesh(*services, "m");
  auto confirmed = [&] { return f.shared.state.lock()->confirmed_saves.contains("m"); };
  // Goes through the projection, which also weighs unsaved edits, whereas confirmed looks only at
  // the stored set.
  auto shown = [&] {
    const WorkflowProjection projection = build_projection(*services->snapshot(), *f.shared.state.lock(), {});
    return projection.settings_edits.at("m").save_confirmed;
  };
  // Builds a callback that acts as a save the model began: the generation goes up and the settings
  // end as saved. The notice is captured by copy because the parameter is gone by the time the
  // callback runs.
  auto writes = [&](std::optional<std::string> notice) {
    return [&, notice] {
      std::lock_guard lock(services->mutex);
      ++listed.operation_generation;
      listed.settings_status.state = SettingsStatus::Saved{};
      listed.notice = notice;
    };
  };
  f.services.on_save = writes(std::nullopt);
  f.run(mesh_action::Save{});
  EXPECT_TRUE(confirmed());
  EXPECT_TRUE(shown());
  {
    std::lock_guard lock(services->mutex);
    // Changed in the model directly, without an action, so the stored confirmation remains and
    // only the projection hides it.
    listed.has_unsaved_edits = true;
  }
  EXPECT_FALSE(shown()) << "an edit the model holds is not saved";
  {
    std::lock_guard lock(services->mutex);
    listed.has_unsaved_edits = false;
  }
  f.run(mesh_action::ProbeStatus{});
  EXPECT_TRUE(confirmed()) << "a status probe is nothing the user did";
  f.run(mesh_action::EditSetting{setting_edit::Mtu{1400}});
  EXPECT_FALSE(confirmed());

  // A save the model did not begin leaves the old outcome: nothing to confirm.
  f.services.on_save = nullptr;
  // The model still reads as saved without a notice from the first Save, so the unchanged
  // generation alone prevents a confirmation.
  f.run(mesh_action::Save{});
  EXPECT_FALSE(confirmed());
  // One that wrote with a warning says the warning instead.
  f.services.on_save = writes(std::string("The settings cache was not written."));
  // Here the generation does move and the state is saved, but the notice keeps save_state from
  // counting it.
  f.run(mesh_action::Save{});
  EXPECT_FALSE(confirmed());
  f.services.on_save = writes(std::nullopt);
  f.run(mesh_action::Save{});
  EXPECT_TRUE(confirmed());
  f.run(mesh_action::Start{});
  EXPECT_FALSE(confirmed());
}

// The uninstall flow's own step refuses mesh actions, whatever the services say.
class RunningUninstall final : public UninstallModel {
 public:
  bool starts_uninstall(uint8_t) override { return false; }
  std::optional<UninstallJobStep> next_step(uint8_t) override { return std::nullopt; }
  void record_user_text(std::string) override {}
  void mark_interrupted() override {}
  UninstallStatus status() override { return {UninstallStep{kUninstallRemoveStep}, false}; }
};

// The fake's uninstalling flag stays false, so the refusal can come only from the uninstall model.
TEST(MeshActionTest, UninstallStepUnderWayRefusesMeshActions) {
  ActionFixture f;
  f.shared.uninstall.set_model(std::make_unique<RunningUninstall>());
  f.run(mesh_action::Stop{});
  EXPECT_EQ(f.notice(), std::string(kUninstallingRefusal));
  EXPECT_TRUE(f.services.ran.empty());
}

}  // namespace
}  // namespace corvanta::app::workflow
