/*
 * Decides from a projection which commands the recovery buttons and the failed-enrollment panel
 * may post. Both entry points only read the projection and build values; posting the result is
 * left to the caller. Neither offers anything while the workflow is not ready or a recovery is
 * running.
 */
#include "src/app/workflow/page_actions.hpp"

namespace corvanta::app::workflow {
namespace {

constexpr uint8_t kWorkflowReadyState = 1;

}  // namespace

WorkflowCommand recovery_action_command(std::string_view instance, const OperationToken& token, MeshActionKind action) {
  return MeshAction{std::string(instance), std::move(action), token};
}

// Returns an empty array unless the instance has a pending record and nothing else is under way.
// The slots are then filled independently of each other.
RecoveryActions recovery_actions_for(const WorkflowProjection& projection, std::string_view instance) {
  const auto state = projection.recovery_states.find(instance);
  if (state == projection.recovery_states.end()) return {};
  const auto* record = std::get_if<EnrollmentRecoveryResult>(&state->second);
  const auto* pending = record ? std::get_if<recovery::Pending>(&record->state) : nullptr;
  if (!pending || !projection.guarded_recovery || projection.lifecycle != kWorkflowReadyState || projection.recovery_running ||
      std::holds_alternative<phase::Enrolling>(projection.enrollment_phase)) {
    return {};
  }
  const OperationId& id = pending->operation_id;
  const auto attempt = projection.attempted_recoveries.find(instance);
  // An attempt blocks the buttons only for the operation it was made for; a pending record with a
  // new operation id is offered again.
  if (attempt != projection.attempted_recoveries.end() && attempt->second.operation_id == id) return {};
  const auto detail = projection.mesh_details.find(instance);
  if (detail != projection.mesh_details.end() && detail->second.operation_running) return {};
  // A mesh without details gets a default token, so the buttons can still be offered.
  const OperationToken token = detail != projection.mesh_details.end() ? detail->second.operation_id : OperationToken{};

  const auto armed = projection.abandon_confirmations.find(instance);
  // The confirmation counts only if it was armed for this very operation, so one left from an
  // earlier id does not skip the first step.
  const bool confirming = armed != projection.abandon_confirmations.end() && armed->second == id;
  const bool verified = pending->stage == EnrollmentStage::Verified;
  RecoveryActions actions;
  if (pending->action == RecoveryAction::LoadOriginalIdentity || pending->action == RecoveryAction::CompleteLocally) {
    actions[0] = recovery_action_command(instance, token, mesh_action::Recover{id});
  }
  // Abandoning takes two steps, and a verified enrollment offers neither. An unverified record
  // with LoadOriginalIdentity fills slots 0 and 1, and slots 0 and 2 once armed; a verified one
  // fills slot 0 alone.
  if (!verified && !confirming) actions[1] = recovery_action_command(instance, token, mesh_action::Abandon{id});
  if (!verified && confirming) actions[2] = recovery_action_command(instance, token, mesh_action::ConfirmAbandon{id});
  return actions;
}

// Answers a button of the panel. Nothing comes back unless the last enrollment failed, so a press
// that arrives after the phase has moved on is ignored.
std::optional<FailurePanelAnswer> failure_panel_action(const WorkflowProjection& projection,
                                                       FailurePanelRequest request, const FailurePanelTexts& texts) {
  const auto* failed = std::get_if<phase::Failed>(&projection.enrollment_phase);
  if (!failed || projection.lifecycle != kWorkflowReadyState || projection.recovery_running) return std::nullopt;
  switch (request) {
    case FailurePanelRequest::Submit: {
      auto job = request_mesh_change(projection.replacement_offer, texts.target_instance, texts.replace_toggle,
                                     texts.display_name, texts.invite, texts.confirmed);
      // The form's refusal is an answer too, which lets the caller tell it from a press that was
      // ignored.
      if (!job) return FailurePanelRefusal{std::move(job.error())};
      return UiAction(ui_action::Carried{command::Enrollment{std::move(*job)}});
    }
    case FailurePanelRequest::CopyDetails:
      return UiAction(ui_action::CopyText{failed->failure.detail});
    case FailurePanelRequest::Other:
      break;
  }
  return UiAction(ui_action::RefreshRecovery{});
}

}  // namespace corvanta::app::workflow
