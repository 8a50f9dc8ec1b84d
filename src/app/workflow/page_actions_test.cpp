/*
 * Checks which actions the page functions hand out for a given WorkflowProjection, without running
 * a workflow. The recovery tests start from one prepared projection, change a field or two and
 * compare the three button slots as booleans, looking inside an action where its contents matter.
 * The failure panel test keeps changing a single projection and one set of texts, so its steps
 * depend on their order.
 */
#include "src/app/workflow/page_actions.hpp"

#include <gtest/gtest.h>

#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {


// A ready projection with a pending enrollment of "home".
WorkflowProjection pending_projection(RecoveryAction action, EnrollmentStage stage) {
  recovery::Pending pending;
  pending.operation_id = testing::filled_operation_id(1);
  pending.action = action;
  pending.stage = stage;
  WorkflowProjection projection;
  // Both this value and the guarded flag are needed for buttons to appear; a test below changes
  // one or the other and expects none.
  projection.lifecycle = 1;
  projection.guarded_recovery = true;
  projection.recovery_states["home"] = EnrollmentRecoveryResult{1, "home", pending};
  return projection;
}

// Which of Recover, Abandon and ConfirmAbandon are offered.
std::array<bool, 3> offered(const RecoveryActions& actions) {
  return {actions[0].has_value(), actions[1].has_value(), actions[2].has_value()};
}

// The first two cases differ in action and stage: CompleteLocally at Verified gives Recover alone,
// RequestFreshInvitation at IdentityBound gives Abandon alone.
TEST(PageActionsTest, RecoveryButtonsFollowTheActionStageAndConfirmation) {
  using Offered = std::array<bool, 3>;
  EXPECT_EQ(offered(recovery_actions_for(pending_projection(RecoveryAction::CompleteLocally, EnrollmentStage::Verified),
                                         "home")),
            (Offered{true, false, false}));
  EXPECT_EQ(offered(recovery_actions_for(
                pending_projection(RecoveryAction::RequestFreshInvitation, EnrollmentStage::IdentityBound), "home")),
            (Offered{false, true, false}));

  WorkflowProjection armed = pending_projection(RecoveryAction::LoadOriginalIdentity, EnrollmentStage::Attempt);
  // The confirmation names operation 1, the pending one, so ConfirmAbandon takes the place of
  // Abandon. With operation 2 the result goes back to Recover and Abandon.
  armed.abandon_confirmations["home"] = testing::filled_operation_id(1);
  const RecoveryActions actions = recovery_actions_for(armed, "home");
  EXPECT_EQ(offered(actions), (Offered{true, false, true}));
  const auto* confirm = std::get_if<MeshAction>(&*actions[2]);
  // Stops the test here if the slot holds another kind of action, since the next lines dereference
  // the pointer.
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->mesh_id, "home");
  EXPECT_EQ(std::get<mesh_action::ConfirmAbandon>(confirm->action).operation_id, testing::filled_operation_id(1));
  // An armed confirmation of another operation arms nothing.
  armed.abandon_confirmations["home"] = testing::filled_operation_id(2);
  EXPECT_EQ(offered(recovery_actions_for(armed, "home")), (Offered{true, true, false}));
}

TEST(PageActionsTest, RecoveryButtonsNeedAnIdleReadyWorkflow) {
  // Each case gets a fresh projection of a kind for which Recover can be offered, so the changed
  // field alone explains an all-false result.
  const auto base = [] { return pending_projection(RecoveryAction::LoadOriginalIdentity, EnrollmentStage::Attempt); };
  std::vector<std::pair<const char*, WorkflowProjection>> cases;
  cases.emplace_back("recovery running", base()).second.recovery_running = "home";
  // The enrollment is for "other", yet the buttons of "home" must go too.
  cases.emplace_back("enrolling", base()).second.enrollment_phase = phase::Enrolling{"other", false};
  cases.emplace_back("not ready", base()).second.lifecycle = 2;
  cases.emplace_back("no guarded recovery", base()).second.guarded_recovery = false;
  // The attempt carries operation 1, the same id as the pending record.
  cases.emplace_back("attempted", base()).second.attempted_recoveries["home"] = AttemptedRecovery{false, 1, testing::filled_operation_id(1)};
  {
    // The reference holds until the next emplace_back, which may move the elements; the block
    // keeps it from being used later.
    auto& busy = cases.emplace_back("operation under way", base()).second;
    busy.mesh_details["home"].operation_running = true;
  }
  cases.emplace_back("read failed", base()).second.recovery_states["home"] = uint8_t{3};
  for (const auto& [name, projection] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(offered(recovery_actions_for(projection, "home")), (std::array<bool, 3>{false, false, false}));
  }
}

TEST(PageActionsTest, RecoveryCommandCarriesTheMeshDetailsToken) {
  WorkflowProjection projection = pending_projection(RecoveryAction::LoadOriginalIdentity, EnrollmentStage::Attempt);
  // The token must reach the action unchanged, so it gets a value that differs from a default one.
  projection.mesh_details["home"].operation_id = OperationToken{3, 4};
  const RecoveryActions actions = recovery_actions_for(projection, "home");
  const auto* recover = std::get_if<MeshAction>(&*actions[0]);
  ASSERT_TRUE(recover);
  EXPECT_EQ(recover->operation_token, (OperationToken{3, 4}));
}

TEST(PageActionsTest, FailurePanelButtons) {
  WorkflowProjection projection;
  projection.lifecycle = 1;
  JoinOutcome failure;
  failure.detail = "join failed: denied";
  projection.enrollment_phase = phase::Failed{"home", failure, {}, 3, false};
  FailurePanelTexts texts;
  texts.display_name = "desk";
  texts.invite = SecretString("not a link");

  const auto copy = failure_panel_action(projection, FailurePanelRequest::CopyDetails, texts);
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::get<ui_action::CopyText>(std::get<UiAction>(*copy)).text, "join failed: denied");
  const auto other = failure_panel_action(projection, FailurePanelRequest::Other, texts);
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<ui_action::RefreshRecovery>(std::get<UiAction>(*other)));
  // Replacing without an offer for the target is the form's refusal.
  texts.replace_toggle = true;
  // The projection holds no replacement offer, so Submit yields a refusal in place of an action;
  // the result is still present, unlike the empty ones below.
  texts.target_instance = "home";
  const auto submit = failure_panel_action(projection, FailurePanelRequest::Submit, texts);
  ASSERT_TRUE(submit);
  EXPECT_EQ(std::get<FailurePanelRefusal>(*submit), FailurePanelRefusal{});

  projection.recovery_running = "home";
  EXPECT_FALSE(failure_panel_action(projection, FailurePanelRequest::Other, texts));
  // Cleared first, so that the idle phase alone accounts for the empty result below.
  projection.recovery_running.reset();
  projection.enrollment_phase = phase::Idle{};
  EXPECT_FALSE(failure_panel_action(projection, FailurePanelRequest::CopyDetails, texts));
}

}  // namespace
}  // namespace corvanta::app::workflow
