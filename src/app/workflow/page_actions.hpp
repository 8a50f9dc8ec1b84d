#pragma once
// What the pages post from a projection in hand: the recovery buttons of a
// pending membership and the buttons of the failed-enrollment panel. Each
// answers nothing unless the workflow is ready for it.

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "core/base/secret.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::workflow {

// Recover, Abandon and ConfirmAbandon, in that order; each absent when the
// button is not offered.
using RecoveryActions = std::array<std::optional<WorkflowCommand>, 3>;

RecoveryActions recovery_actions_for(const WorkflowProjection& projection, std::string_view instance);

WorkflowCommand recovery_action_command(std::string_view instance, const OperationToken& token, MeshActionKind action);

// The panel's buttons: submitting the form again, copying the failure's
// details, or anything else (which re-reads the recovery state).
enum class FailurePanelRequest : uint8_t { Submit, CopyDetails, Other };

// What the create and join form holds when it is submitted.
struct FailurePanelTexts {
  std::string target_instance;
  bool replace_toggle = false;
  std::string display_name;
  SecretString invite;
  bool confirmed = false;
};

// The form's refusal, with its text when it has one.
struct FailurePanelRefusal {
  std::optional<std::string> text;
  friend bool operator==(const FailurePanelRefusal&, const FailurePanelRefusal&) = default;
};

using FailurePanelAnswer = std::variant<UiAction, FailurePanelRefusal>;

std::optional<FailurePanelAnswer> failure_panel_action(const WorkflowProjection& projection,
                                                       FailurePanelRequest request, const FailurePanelTexts& texts);

}  // namespace corvanta::app::workflow
