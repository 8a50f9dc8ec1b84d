/*
 * Builds a card that reports the enrollment phase with its matching buttons, followed by the
 * selected mesh's legacy offer and settings line. membership_panel fills a PanelParts in showing
 * order and lays it out only at the end, so a card with nothing in it can be left out whole. Text
 * and buttons come from separate functions that must agree, as with Reload and Refresh, where both
 * ask resolved_reloadable. Buttons act by sending UiActions; nothing here changes the projection.
 */
#include "src/app/pages/membership_panel.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/app/enroll_mesh.hpp"
#include "core/app/operation_token.hpp"
#include "src/app/pages/main_window_content.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/text_kit.hpp"
#include "src/app/workflow/page_actions.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::Lifecycle;
using workflow::WorkflowProjection;
namespace phase = workflow::phase;
namespace ui_action = workflow::ui_action;
namespace command = workflow::command;

constexpr const char* kUnguardedRecoveryText =
    "Recovery actions need a CLI with exact pending-operation admission. Preserve this state and refresh after "
    "upgrading.";
constexpr const char* kAbandonWarning =
    "Abandon discards this pending enrollment and keeps this device's identity. The host may already list this "
    "device.";
constexpr const char* kLegacyMembershipText =
    "This membership predates the member list. Rejoin with an invitation or explicitly make this device an owner. "
    "Existing privileged daemons require administrator migration.";

// ConfirmAbandonment shares the closing sentence with any value outside the enum. Having no
// default label lets compilers that check enum switches point out a new action.
const char* recovery_action_sentence(RecoveryAction action) {
  switch (action) {
    case RecoveryAction::LoadOriginalIdentity: return "Recover the original identity before continuing.";
    case RecoveryAction::ResubmitOriginalInvite:
      return "Resubmit the original invitation while it remains valid, using the same identity.";
    case RecoveryAction::RequestFreshInvitation:
      return "Ask the host for a fresh invitation; the original identity is retained.";
    case RecoveryAction::CompleteLocally: return "Verified credentials can complete locally without a new invitation.";
    case RecoveryAction::ReconcileConflict: return "Local state changed. Reconcile it before continuing.";
    case RecoveryAction::UpgradeCli: return "Upgrade the CLI before recovery.";
    case RecoveryAction::ConfirmAbandonment: break;
  }
  return "Recovery requires an explicit decision.";
}

// Only a pending state has details to show, so it alone goes to pending_enrollment_text; the
// others have fixed sentences. An added state fails to compile until it gets words here.
std::string recovery_state_text(const RecoveryState& state) {
  struct Words {
    std::string operator()(const recovery::None&) const { return "No pending enrollment remains."; }
    std::string operator()(const recovery::Pending& pending) const { return pending_enrollment_text(pending); }
    std::string operator()(const recovery::Completed&) const {
      return "Enrollment receipt found. Refresh to reconcile the current membership.";
    }
    std::string operator()(const recovery::UnsupportedVersion&) const {
      return "Upgrade the CLI to read this pending enrollment. Do not downgrade or remove its state.";
    }
    std::string operator()(const recovery::Conflict&) const {
      return "Enrollment conflicts with local state. Preserve it and reconcile before continuing.";
    }
  };
  return std::visit(Words{}, state);
}

// A resolved recovery shows its membership by a reload while the mesh is
// listed, the workflow ready and the mesh idle; a legacy mesh reloads too.
bool resolved_reloadable(const WorkflowProjection& projection, const std::string& instance) {
  // The lookup must be tested before `edit->second` is read. A true result also tells the caller
  // that the instance is in settings_edits, which resolved_buttons relies on for its own lookup.
  const auto edit = projection.settings_edits.find(instance);
  return edit != projection.settings_edits.end() && projection.lifecycle == Lifecycle::Ready && !edit->second.busy;
}

// `reloadable` must be the same answer that picks the button, or the text would name a button that
// is not on the card.
std::string panel_resolved_text(bool saved, bool reloadable) {
  if (saved) {
    return reloadable ? "The membership was saved. Choose Reload to show the saved membership."
                      : "The membership was saved. Refresh to show the saved membership.";
  }
  return reloadable ? "The recovery record is resolved. Choose Reload to show this device's current membership."
                    : "The recovery record is resolved. Refresh to show this device's current membership.";
}

// Ready has nothing to announce, which leaves an idle, ready panel without a phase line.
std::optional<std::string> panel_idle_text(Lifecycle lifecycle) {
  switch (lifecycle) {
    case Lifecycle::Starting: return "Loading memberships…";
    case Lifecycle::Ready: break;
    case Lifecycle::Exiting: return "Closing owned work…";
    case Lifecycle::Ended: return "Ready to quit";
  }
  return std::nullopt;
}

// Collects the card's lines and buttons in the order they show.
struct PanelParts {
  // Held by reference: a PanelParts must not outlive the projection and palette given to
  // membership_panel.
  const WorkflowProjection& projection;
  const view::Palette& palette;
  vyx::Sender<workflow::UiAction> sender;
  std::vector<vyx::Element> lines;
  std::vector<vyx::Element> buttons;

  // Dropping empty text here lets callers pass a missing phase text or an empty status as it is,
  // and keeps `lines` empty so that the card can be left out.
  void line(std::string text, vyx::ThemedColor colour) {
    if (text.empty()) return;
    lines.push_back(view::styled_text(std::move(text), 400, colour, 12.5f));
  }
  void small_line(std::string text, vyx::ThemedColor colour) {
    lines.push_back(view::styled_paragraph(std::move(text), 400, colour, 11.5f));
  }
  // A missing action still adds a button rather than skipping it. The reason is set in both cases,
  // for use when the button is disabled.
  void button(std::string label, vyx::ThemedColor tone, std::optional<workflow::UiAction> action) {
    view::ButtonSpec spec;
    spec.action = std::move(action);
    spec.label = std::move(label);
    spec.colour = tone;
    spec.disabled_reason = kPanelButtonReason;
    spec.size = view::ButtonSize::Small;
    buttons.push_back(view::action_button(std::move(spec), sender, false));
  }
};

// No command stays no action, so an unavailable recovery step reaches button() as a missing
// action.
std::optional<workflow::UiAction> panel_carried(std::optional<workflow::WorkflowCommand> command) {
  if (!command) return std::nullopt;
  return workflow::UiAction{ui_action::Carried{std::move(*command)}};
}

// Abandoning takes two steps. While no confirm command is offered, the Abandon button carries the
// arming one; once it is offered, the warning and Confirm abandon take that button's place.
void recovery_buttons(PanelParts& parts, const std::string& instance) {
  const WorkflowProjection& projection = parts.projection;
  // Without guarded recovery this explanation is added, but the buttons below are still built,
  // from whatever commands recovery_actions_for gives.
  if (!projection.guarded_recovery) parts.small_line(kUnguardedRecoveryText, parts.palette.text_secondary);
  parts.button("Refresh recovery", parts.palette.teal, workflow::UiAction{ui_action::RefreshRecovery{}});
  // Recover, Abandon (arming) and ConfirmAbandon, by position: never by name.
  workflow::RecoveryActions actions = workflow::recovery_actions_for(projection, instance);
  parts.button("Recover", parts.palette.teal, panel_carried(std::move(actions[0])));
  if (actions[2]) {
    parts.small_line(kAbandonWarning, parts.palette.red);
    parts.button("Confirm abandon", parts.palette.red, panel_carried(std::move(actions[2])));
  } else {
    parts.button("Abandon…", parts.palette.red, panel_carried(std::move(actions[1])));
  }
}

void resolved_buttons(PanelParts& parts, const std::string& instance, const std::optional<ReloadResets>& reload) {
  const WorkflowProjection& projection = parts.projection;
  // Reload needs an idle edit entry to take its token from, so anything short of that gets a
  // recovery refresh instead.
  if (!resolved_reloadable(projection, instance)) {
    parts.button("Refresh", parts.palette.teal,
                 workflow::UiAction{ui_action::Carried{command::RefreshRecovery{}}});
    return;
  }
  // The iterator is used unchecked because resolved_reloadable has just found this instance in the
  // same projection.
  const OperationToken token = projection.settings_edits.find(instance)->second.token;
  workflow::UiAction action{ui_action::Carried{workflow::MeshAction{instance, workflow::mesh_action::Reload{}, token}}};
  // The resets are optional: create_join_membership_slot passes none and so gets the plain button.
  if (reload) {
    parts.buttons.push_back(reload_button(std::move(action), parts.sender, parts.palette, *reload));
  } else {
    parts.button("Reload", parts.palette.teal, std::move(action));
  }
}

// Idle, Saved, Refused, Failed and MigrationNeeded match no branch and add no button, so for them
// buttons can come only from the selected mesh's section.
void phase_buttons(PanelParts& parts, const std::optional<ReloadResets>& reload) {
  const WorkflowProjection& projection = parts.projection;
  const workflow::EnrollmentPhase& current = projection.enrollment_phase;
  if (const auto* enrolling = std::get_if<phase::Enrolling>(&current)) {
    // Cancel sends DetachMesh rather than an abandon command, in line with the phase text, which
    // says that a pending enrollment is retained.
    parts.button("Cancel", parts.palette.teal,
                 workflow::UiAction{ui_action::Carried{command::DetachMesh{enrolling->instance}}});
  } else if (std::holds_alternative<phase::OutcomeUnknown>(current)) {
    // Stays empty while the workflow is not Ready or a recovery is already running, so the button
    // then shows without an action.
    std::optional<workflow::UiAction> refresh;
    if (projection.lifecycle == Lifecycle::Ready && !projection.recovery_running) {
      refresh = workflow::UiAction{ui_action::Carried{command::RefreshRecovery{}}};
    }
    parts.button("Refresh recovery status", parts.palette.teal, std::move(refresh));
  } else if (const auto* resolved = std::get_if<phase::Resolved>(&current)) {
    resolved_buttons(parts, resolved->instance, reload);
  } else if (const auto* pending = std::get_if<phase::Pending>(&current)) {
    recovery_buttons(parts, pending->record.instance);
  }
}

// The mesh page's status line already tells why the mesh failed; the same
// sentence is not said twice.
bool status_line_says(const WorkflowProjection& projection, const std::string& instance, const std::string& text) {
  // Off the mesh page the text cannot repeat that status line. On it, the first row with this
  // instance decides: the row must be Failed and carry exactly the same text, and a mesh that is
  // not listed counts as not said.
  if (projection.page != kMeshPage || text.empty()) return false;
  for (const workflow::MeshRow& row : projection.meshes) {
    if (row.instance == instance) return row.status == workflow::MeshRowStatus::Failed && row.failure == text;
  }
  return false;
}

// Whatever the phase, the selected mesh's legacy membership and its settings
// line (the settings page shows that line in its own bar).
void selected_mesh_section(PanelParts& parts) {
  const WorkflowProjection& projection = parts.projection;
  if (!projection.selected_mesh) return;
  const auto edit = projection.settings_edits.find(*projection.selected_mesh);
  if (edit == projection.settings_edits.end()) return;
  const std::string& instance = edit->first;
  const workflow::SettingsEditState& state = edit->second;
  // While the mesh is busy, the legacy text and both offers are withheld.
  if (state.legacy && !state.busy) {
    parts.line(kLegacyMembershipText, parts.palette.text_secondary);
    // Both offers carry the bytes of the current edit token as their operation id and differ only
    // in the last argument: false for rejoining, true for making this device an owner.
    const OperationId operation = token_bytes(state.token);
    parts.button("Rejoin…", parts.palette.teal,
                 workflow::UiAction{ui_action::Carried{command::OfferReplacement{instance, operation, false}}});
    parts.button("Make owner…", parts.palette.red,
                 workflow::UiAction{ui_action::Carried{command::OfferReplacement{instance, operation, true}}});
  }
  // An empty status can pass this test, but line() then drops it.
  if (projection.page != kSettingsPage && !status_line_says(projection, instance, state.status_text)) {
    parts.line(state.status_text, parts.palette.red);
  }
}

}  // namespace

std::string pending_enrollment_text(const recovery::Pending& pending) {
  const OperationId& id = pending.operation_id;
  // Room for eight hex digits and the terminating null. Leading bytes 0a 1b ff 00 give "0a1bff00";
  // the zero padding keeps each byte at two digits.
  char short_id[9];
  std::snprintf(short_id, sizeof short_id, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
  return "Pending enrollment " + std::string(short_id) + " (" + std::to_string(pending.age_seconds) + "s). " +
         recovery_action_sentence(pending.action) +
         " Recovery state is retained privately by the CLI and may temporarily contain credentials.";
}

// Some phases need more than their own data: Idle reads the lifecycle, Saved the transfer notice
// and Resolved the settings edits, so the visitor keeps the projection. No value means that the
// phase has no line.
std::optional<std::string> membership_phase_text(const WorkflowProjection& projection) {
  struct PhaseWords {
    const WorkflowProjection& projection;
    std::optional<std::string> operator()(const phase::Idle&) const { return panel_idle_text(projection.lifecycle); }
    std::optional<std::string> operator()(const phase::Enrolling& enrolling) const {
      return enrolling.creating ? "Creating… Cancel retains any pending enrollment for recovery."
                                : "Joining… Cancel retains any pending enrollment for recovery.";
    }
    std::optional<std::string> operator()(const phase::Saved& saved) const {
      // Tested first, so while the password cache is unavailable the transfer notice is left out
      // of this text.
      if (saved.password_cache_unavailable) {
        return "Membership saved. The password cache is locked or unavailable. Start this mesh when ready.";
      }
      if (projection.transfer_notice) {
        return *projection.transfer_notice +
               " Other devices must rejoin with a fresh invitation. Start this mesh when ready.";
      }
      return "Membership saved. Start this mesh when ready.";
    }
    std::optional<std::string> operator()(const phase::Pending& pending) const {
      return recovery_state_text(pending.record.state);
    }
    std::optional<std::string> operator()(const phase::OutcomeUnknown&) const {
      return "The enrollment outcome is unknown. Refresh recovery status before trying again.";
    }
    std::optional<std::string> operator()(const phase::Resolved& resolved) const {
      // `flag` decides whether the text speaks of a saved membership or of a resolved record.
      return panel_resolved_text(resolved.flag, resolved_reloadable(projection, resolved.instance));
    }
    std::optional<std::string> operator()(const phase::Refused& refused) const {
      if (refused.kind == kEnrollmentUnsupported) {
        return "This CLI does not support secure enrollment. Select a compatible bundled CLI.";
      }
      return "The enrollment was not applied. Check your input and recovery status.";
    }
    // The create-or-join page tells a failed join.
    std::optional<std::string> operator()(const phase::Failed&) const { return std::nullopt; }
    std::optional<std::string> operator()(const phase::MigrationNeeded&) const {
      return "An existing privileged daemon needs administrator migration. It was not replaced.";
    }
  };
  return std::visit(PhaseWords{projection}, projection.enrollment_phase);
}

std::optional<vyx::Element> membership_panel(const WorkflowProjection& projection, const view::Palette& palette,
                                             vyx::Sender<workflow::UiAction> sender,
                                             std::optional<ReloadResets> reload) {
  PanelParts parts{projection, palette, std::move(sender), {}, {}};
  // A notice (a refused command, say) speaks in place of the phase; the
  // buttons still follow the phase.
  if (projection.notice) {
    parts.line(*projection.notice, palette.red);
  } else {
    parts.line(membership_phase_text(projection).value_or(std::string()), palette.text_secondary);
  }
  phase_buttons(parts, reload);
  selected_mesh_section(parts);
  // Tested after both sections have run, since either may be the only one to add something. With
  // an idle, ready workflow, no notice and no selected mesh, nothing is added and the caller gets
  // no card.
  if (parts.lines.empty() && parts.buttons.empty()) return std::nullopt;

  vyx::Element card = vyx::column(
      vyx::Styles().gap(10).padding(12).corner_radius(12).background(palette.panel).border(1, palette.panel_border));
  card.id("membership-panel");
  for (vyx::Element& line : parts.lines) card.child(std::move(line));
  if (!parts.buttons.empty()) {
    vyx::Element row = vyx::row(vyx::Styles().gap(8).flex_wrap());
    for (vyx::Element& button : parts.buttons) row.child(std::move(button));
    card.child(std::move(row));
  }
  return card;
}

vyx::Element create_join_membership_slot(vyx::Signal<std::optional<WorkflowProjection>> projection,
                                         const view::Palette& palette, vyx::Sender<workflow::UiAction> sender) {
  // The palette is copied into the closures, because the reference parameter may be gone by the
  // time they render.
  return vyx::component("CreateJoinMembershipSlot", [projection, palette, sender]() -> vyx::RenderFn {
    return [projection, palette, sender]() -> vyx::Element {
      std::optional<vyx::Element> panel = projection.with([&](const std::optional<WorkflowProjection>& current) {
        return current ? membership_panel(*current, palette, sender) : std::nullopt;
      });
      // Covers both a projection that has not arrived and a panel with nothing to say. The padding
      // goes only around a real panel, so neither case leaves a padded blank.
      if (!panel) return vyx::empty();
      return vyx::column(vyx::Styles().padding(vyx::EdgeInsets{0, 0, 16, 0})).child(std::move(*panel));
    };
  });
}

}  // namespace corvanta::app::pages
