/*
 * Checks what the membership card and the mesh page's status area say, how they look and which
 * actions their buttons post. Many tests mount the main window in a PageFixture, publish a made-up
 * WorkflowProjection and read the node tree back as a list of texts; a press is then followed to
 * the UiAction it posts. Others build the elements directly with a channel of their own, to read
 * colours or the raw posted action. No workflow runs here, so a state that should follow a press
 * is written into the projection by hand.
 */
#include <gtest/gtest.h>

#include "core/app/enroll_mesh.hpp"
#include "core/app/operation_token.hpp"
#include "src/app/pages/main_window_content.hpp"
#include "src/app/pages/membership_panel.hpp"
#include "src/app/pages/mesh_status_area.hpp"
#include "src/app/pages/page_fixture.hpp"

namespace corvanta::app::pages {
namespace {

using testing::made_up_mesh;
using testing::made_up_projection;
using testing::PageFixture;
using testing::TestNode;
namespace ui_action = workflow::ui_action;
namespace phase = workflow::phase;

// The expected sentences are spelled out here in full, so a changed wording in the panel fails
// these tests until both sides agree again.
constexpr const char* kLegacyText =
    "This membership predates the member list. Rejoin with an invitation or explicitly make this device an owner. "
    "Existing privileged daemons require administrator migration.";
// Expected as an extra line on a pending enrollment while guarded_recovery is false; setting the
// flag makes it go away.
constexpr const char* kUnguardedText =
    "Recovery actions need a CLI with exact pending-operation admission. Preserve this state and refresh after "
    "upgrading.";
constexpr const char* kStoppedText = "The mesh daemon is stopped. Press Start to reconnect.";
constexpr const char* kAloneHint = "No other devices yet. Use Invite to add one.";

// One listed, unselected, stopped mesh "home" on a ready workflow.
WorkflowProjection panel_projection(workflow::EnrollmentPhase current) {
  // The phase is the one thing that varies. A test that needs more, such as a lifecycle, a notice
  // or a selection, changes the returned projection before publishing it.
  WorkflowProjection projection = made_up_projection({made_up_mesh("home", "Home")});
  projection.enrollment_phase = std::move(current);
  return projection;
}

// A single alternative such as recovery::None or recovery::Pending converts to RecoveryState on
// the way in, so callers hand it over directly.
EnrollmentRecoveryResult recovery_record(RecoveryState state) { return EnrollmentRecoveryResult{1, "home", state}; }

recovery::Pending pending_operation(RecoveryAction action, EnrollmentStage stage = EnrollmentStage::Attempt) {
  recovery::Pending pending;
  // Chosen to catch formatting slips: the first four bytes must read "0a00ff10", with leading
  // zeros kept and 0xff as two digits, while the fifth byte, 0x99, must not appear at all.
  pending.operation_id = OperationId{0x0a, 0x00, 0xff, 0x10, 0x99};
  pending.age_seconds = 7;
  pending.action = action;
  pending.stage = stage;
  return pending;
}

// Walks depth first, a node before its children and the children in order, so the list comes out
// in the order of the tree. An id the host doesn't know adds nothing.
void collect_panel_texts(const PageFixture& page, uint32_t id, std::vector<std::string>& out) {
  const TestNode* n = page.h.host->node(id);
  if (!n) return;
  if (n->text) out.push_back(page.h.host->text_of(id));
  for (uint32_t kid : n->children) collect_panel_texts(page, kid, out);
}

// The panel's texts in order (lines, then button labels); none without a panel.
std::optional<std::vector<std::string>> panel_texts(const PageFixture& page) {
  // A missing panel gives nullopt and a panel without texts would give an empty list, so a test
  // can tell "no card" from "a blank card".
  const TestNode* panel = page.by_id("membership-panel");
  if (!panel) return std::nullopt;
  std::vector<std::string> out;
  collect_panel_texts(page, panel->id, out);
  return out;
}

// The one command the press posted.
workflow::WorkflowCommand pressed_command(PageFixture& page, const std::string& label) {
  // Reading the posted actions also removes them; this first call throws away what earlier presses
  // left, so that the count below covers this press alone.
  page.posted();
  EXPECT_TRUE(page.press(page.by_label(label))) << label;
  std::vector<UiAction> posted = page.posted();
  EXPECT_EQ(posted.size(), 1u) << label;
  // Falls back to a Wake when the count is wrong or the action isn't a carried command. This
  // avoids reading an element that isn't there, and a caller's std::get for the command it expects
  // then throws and fails the test.
  if (posted.size() != 1 || !std::holds_alternative<ui_action::Carried>(posted[0])) return workflow::command::Wake{};
  return std::get<ui_action::Carried>(posted[0]).command;
}

// Goes through the phases and lifecycles in one table. The button labels are part of the expected
// texts, so a button too many or too few fails just as a wrong sentence does.
TEST(MembershipPanel, EachPhaseAndReadinessSaysItsTextWithItsButtons) {
  // With the phase idle, the text can come from the lifecycle alone. The next two projections are
  // copies that differ in just that field.
  WorkflowProjection loading = panel_projection(phase::Idle{});
  loading.lifecycle = workflow::Lifecycle::Starting;
  WorkflowProjection closing = loading;
  closing.lifecycle = workflow::Lifecycle::Exiting;
  WorkflowProjection quit = loading;
  quit.lifecycle = workflow::Lifecycle::Ended;
  // Has both a locked password cache (the true) and a transfer notice. The table expects the cache
  // sentence, so the cache takes precedence and the notice is dropped.
  WorkflowProjection cache_and_note = panel_projection(phase::Saved{"home", true});
  cache_and_note.transfer_notice = "Home moved here.";
  // The same notice without the cache problem: now it is shown, with the advice about rejoining
  // and starting put after it.
  WorkflowProjection note = panel_projection(phase::Saved{"home", false});
  note.transfer_notice = "Home moved here.";
  // A settings edit that is busy can't be reloaded, so the card must offer Refresh in place of
  // Reload and word its sentence to match.
  WorkflowProjection busy_resolved = panel_projection(phase::Resolved{"home", false});
  busy_resolved.settings_edits.at("home").busy = true;
  WorkflowProjection legacy_resolved = panel_projection(phase::Resolved{"home", true});
  legacy_resolved.settings_edits.at("home").legacy = true;  // reloads all the same
  // No settings edit exists under "gone", so there is nothing a Reload could act on and the card
  // must fall back to Refresh.
  WorkflowProjection unlisted_resolved = panel_projection(phase::Resolved{"gone", true});
  using Texts = std::vector<std::string>;
  // A nullopt on the right means that no card may be mounted. Resolved appears with both values of
  // its flag: true says that the membership was saved, false that the recovery record is resolved.
  const std::pair<WorkflowProjection, std::optional<Texts>> cases[] = {
      {loading, Texts{"Loading memberships…"}},
      {panel_projection(phase::Idle{}), std::nullopt},
      {closing, Texts{"Closing owned work…"}},
      {quit, Texts{"Ready to quit"}},
      {panel_projection(phase::Enrolling{"home", false}),
       Texts{"Joining… Cancel retains any pending enrollment for recovery.", "Cancel"}},
      {panel_projection(phase::Enrolling{"home", true}),
       Texts{"Creating… Cancel retains any pending enrollment for recovery.", "Cancel"}},
      {cache_and_note,
       Texts{"Membership saved. The password cache is locked or unavailable. Start this mesh when ready."}},
      {note, Texts{"Home moved here. Other devices must rejoin with a fresh invitation. Start this mesh when ready."}},
      {panel_projection(phase::Saved{"home", false}), Texts{"Membership saved. Start this mesh when ready."}},
      {panel_projection(phase::OutcomeUnknown{"home"}),
       Texts{"The enrollment outcome is unknown. Refresh recovery status before trying again.",
             "Refresh recovery status"}},
      {panel_projection(phase::Resolved{"home", true}),
       Texts{"The membership was saved. Choose Reload to show the saved membership.", "Reload"}},
      {legacy_resolved, Texts{"The membership was saved. Choose Reload to show the saved membership.", "Reload"}},
      {unlisted_resolved, Texts{"The membership was saved. Refresh to show the saved membership.", "Refresh"}},
      {panel_projection(phase::Resolved{"home", false}),
       Texts{"The recovery record is resolved. Choose Reload to show this device's current membership.", "Reload"}},
      {busy_resolved,
       Texts{"The recovery record is resolved. Refresh to show this device's current membership.", "Refresh"}},
      {panel_projection(phase::Refused{kEnrollmentUnsupported}),
       Texts{"This CLI does not support secure enrollment. Select a compatible bundled CLI."}},
      {panel_projection(phase::Refused{kEnrollmentBusy}),
       Texts{"The enrollment was not applied. Check your input and recovery status."}},
      {panel_projection(phase::Failed{}), std::nullopt},  // the create-or-join page tells it
      {panel_projection(phase::MigrationNeeded{}),
       Texts{"An existing privileged daemon needs administrator migration. It was not replaced."}},
  };
  // One window serves the whole table, so each row also checks that the card of the row before is
  // replaced or removed: "Loading memberships…" must be gone once the idle phase is published.
  PageFixture page;
  page.mount_main_window();
  for (const auto& [projection, texts] : cases) {
    page.publish(projection);
    EXPECT_EQ(panel_texts(page), texts) << (texts ? texts->front() : "no panel");
  }
}

// Two halves: the first publishes each recovery state and reads the card with its buttons, the
// second calls pending_enrollment_text directly for the sentence that belongs to each recovery
// action.
TEST(MembershipPanel, RecoveryStatesAndThePendingOperationsWords) {
  using Texts = std::vector<std::string>;
  // The same three buttons are expected for each state in the table. Just their texts are compared
  // here, not whether they can be pressed.
  const Texts buttons{"Refresh recovery", "Recover", "Abandon…"};
  const std::pair<RecoveryState, std::string> cases[] = {
      {recovery::None{}, "No pending enrollment remains."},
      {recovery::Completed{}, "Enrollment receipt found. Refresh to reconcile the current membership."},
      {recovery::UnsupportedVersion{},
       "Upgrade the CLI to read this pending enrollment. Do not downgrade or remove its state."},
      {recovery::Conflict{}, "Enrollment conflicts with local state. Preserve it and reconcile before continuing."},
      {pending_operation(RecoveryAction::ResubmitOriginalInvite),
       "Pending enrollment 0a00ff10 (7s). Resubmit the original invitation while it remains valid, using the same "
       "identity. Recovery state is retained privately by the CLI and may temporarily contain credentials."},
  };
  PageFixture page;
  page.mount_main_window();
  for (const auto& [state, text] : cases) {
    WorkflowProjection projection = panel_projection(phase::Pending{recovery_record(state)});
    // Without this the card would carry the additional kUnguardedText line and no expected list
    // below would match.
    projection.guarded_recovery = true;
    page.publish(projection);
    // The state's text comes first and the buttons follow it, which is the order in which
    // panel_texts collects them.
    Texts expected{text};
    expected.insert(expected.end(), buttons.begin(), buttons.end());
    EXPECT_EQ(panel_texts(page), expected);
  }

  const std::pair<RecoveryAction, const char*> sentences[] = {
      {RecoveryAction::LoadOriginalIdentity, "Recover the original identity before continuing."},
      {RecoveryAction::RequestFreshInvitation, "Ask the host for a fresh invitation; the original identity is retained."},
      {RecoveryAction::CompleteLocally, "Verified credentials can complete locally without a new invitation."},
      {RecoveryAction::ReconcileConflict, "Local state changed. Reconcile it before continuing."},
      {RecoveryAction::UpgradeCli, "Upgrade the CLI before recovery."},
      {RecoveryAction::ConfirmAbandonment, "Recovery requires an explicit decision."},
  };
  // ResubmitOriginalInvite isn't in this list because the table above already covers its sentence.
  for (const auto& [action, sentence] : sentences) {
    recovery::Pending pending = pending_operation(action);
    // An id of zeros must still print eight digits, "00000000", and 1234 seconds must stay "1234s"
    // instead of turning into minutes.
    pending.operation_id = OperationId{};
    pending.age_seconds = 1234;
    // The action's sentence stands between a fixed beginning and a fixed ending, so the comparison
    // covers the joining spaces as well.
    EXPECT_EQ(pending_enrollment_text(pending), std::string("Pending enrollment 00000000 (1234s). ") + sentence +
                                                    " Recovery state is retained privately by the CLI and may "
                                                    "temporarily contain credentials.");
  }
}

// Follows one operation id from the pending record through Recover, Abandon and Confirm abandon. A
// button that lost the id or used another could act on an enrollment that the user wasn't shown.
TEST(MembershipPanel, RecoverAndAbandonActOnExactlyThePendingOperation) {
  const recovery::Pending pending = pending_operation(RecoveryAction::LoadOriginalIdentity);
  WorkflowProjection unguarded = panel_projection(phase::Pending{recovery_record(pending)});
  // The record is entered twice, as the current phase and under the mesh's id in recovery_states,
  // so that the two agree as the buttons are tested.
  unguarded.recovery_states.emplace("home", recovery_record(pending));
  PageFixture page;
  page.mount_main_window();
  page.publish(unguarded);
  ASSERT_TRUE(panel_texts(page));
  EXPECT_EQ((*panel_texts(page))[1], kUnguardedText);  // below the pending text, above the buttons
  // A disabled button is found under a longer label: its text, then ". " and kPanelButtonReason.
  // The plain "Recover" is its label again once it can act.
  for (const char* label : {"Recover. Not available right now.", "Abandon…. Not available right now."}) {
    const TestNode* button = page.by_label(label);
    ASSERT_NE(button, nullptr) << label;
    EXPECT_TRUE(button->props->disabled);
  }
  // "Refresh recovery" is the shell's action, not a carried command.
  page.press(page.by_label("Refresh recovery"));
  // pressed_command doesn't fit here, since it accepts carried commands only and would answer with
  // a Wake.
  std::vector<UiAction> refresh = page.posted();
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui_action::RefreshRecovery>(refresh[0]));

  WorkflowProjection guarded = unguarded;
  guarded.guarded_recovery = true;
  // This token is set on the mesh's details and nowhere else, so finding {5, 6} on the posted
  // Recover shows where the command takes it from.
  guarded.mesh_details["home"].operation_id = OperationToken{5, 6};
  page.publish(guarded);
  // Counted over the whole card, so the warning must be absent at any position, not merely from
  // the second line.
  EXPECT_EQ(std::ranges::count(*panel_texts(page), std::string(kUnguardedText)), 0);
  const auto recover = std::get<workflow::MeshAction>(pressed_command(page, "Recover"));
  EXPECT_EQ(recover.mesh_id, "home");
  EXPECT_EQ(std::get<workflow::mesh_action::Recover>(recover.action).operation_id, pending.operation_id);
  EXPECT_EQ(recover.operation_token, (OperationToken{5, 6}));
  // The first press asks for an Abandon, which is a different command from ConfirmAbandon; the
  // actual discarding is left to a second, separate press.
  const auto arm = std::get<workflow::MeshAction>(pressed_command(page, "Abandon…"));
  EXPECT_EQ(std::get<workflow::mesh_action::Abandon>(arm.action).operation_id, pending.operation_id);

  // Armed: the warning above the buttons, and the confirmation in Abandon's place.
  guarded.abandon_confirmations.emplace("home", pending.operation_id);
  // Here the test plays the workflow's part: the entry in abandon_confirmations, which holds the
  // same operation id, is what makes the card swap Abandon… for Confirm abandon.
  page.publish(guarded);
  EXPECT_EQ(panel_texts(page),
            (std::vector<std::string>{pending_enrollment_text(pending),
                                      "Abandon discards this pending enrollment and keeps this device's identity. The "
                                      "host may already list this device.",
                                      "Refresh recovery", "Recover", "Confirm abandon"}));
  // The confirmation must name the same operation as the pending record, so that what gets
  // confirmed is what the card described.
  const auto confirm = std::get<workflow::MeshAction>(pressed_command(page, "Confirm abandon"));
  EXPECT_EQ(std::get<workflow::mesh_action::ConfirmAbandon>(confirm.action).operation_id, pending.operation_id);
}

// A notice takes over the text line but not the buttons: an enrollment under way must stay
// cancellable while the notice is showing.
TEST(MembershipPanel, ANoticeSpeaksInRedInThePhasesPlaceAndTheButtonsFollowThePhase) {
  WorkflowProjection enrolling = panel_projection(phase::Enrolling{"home", false});
  enrolling.notice = "Another enrollment or recovery action is still running.";
  const view::Palette palette = view::theme_palette();
  auto [sender, receiver] = vyx::unbounded_channel<UiAction>();
  // Built directly instead of through the window, because the colour is read from the element's
  // own styles. The text line is the card's first child.
  std::optional<vyx::Element> panel = membership_panel(enrolling, palette, sender);
  ASSERT_TRUE(panel);
  const vyx::Element& line = panel->data().children.front();
  EXPECT_EQ(line.data().text, "Another enrollment or recovery action is still running.");
  EXPECT_EQ(line.data().styles.base().text_color, palette.red);
  enrolling.notice.reset();
  panel = membership_panel(enrolling, palette, sender);
  // The same line without the notice goes back to the ordinary secondary colour, which proves that
  // the red belonged to the notice and not to the phase.
  EXPECT_EQ(panel->data().children.front().data().styles.base().text_color, palette.text_secondary);

  // Needed again after the reset above: the next check dereferences the notice.
  enrolling.notice = "Another enrollment or recovery action is still running.";
  PageFixture page;
  page.mount_main_window();
  page.publish(enrolling);
  EXPECT_EQ(panel_texts(page), (std::vector<std::string>{*enrolling.notice, "Cancel"}));
  // Cancel posts a DetachMesh for the mesh named in the Enrolling phase. It isn't an abandon, in
  // line with the card's promise that a pending enrollment is retained.
  const auto detach = std::get<workflow::command::DetachMesh>(pressed_command(page, "Cancel"));
  EXPECT_EQ(detach.mesh_id, "home");
}

// Covers the button of the unknown outcome, which can be blocked, and then the change from Reload
// to Refresh for a resolved record.
TEST(MembershipPanel, RefreshAndReloadButtonsPostTheirCommands) {
  WorkflowProjection unknown = panel_projection(phase::OutcomeUnknown{"home"});
  WorkflowProjection running = unknown;
  running.recovery_running = "Recovering…";
  WorkflowProjection quitting = unknown;
  quitting.lifecycle = workflow::Lifecycle::Exiting;
  PageFixture page;
  page.mount_main_window();
  // Each of the two conditions, a recovery that is running and a program that is quitting, has to
  // disable the button by itself; neither projection has both.
  for (const WorkflowProjection& blocked : {running, quitting}) {
    page.publish(blocked);
    const TestNode* button = page.by_label("Refresh recovery status. Not available right now.");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->props->disabled);
  }
  page.publish(unknown);
  // This is the carried workflow command, unlike the "Refresh recovery" button of a pending
  // enrollment, which posts a ui_action of the same name.
  EXPECT_TRUE(std::holds_alternative<workflow::command::RefreshRecovery>(
      pressed_command(page, "Refresh recovery status")));

  WorkflowProjection resolved = panel_projection(phase::Resolved{"home", true});
  page.publish(resolved);
  const auto reload = std::get<workflow::MeshAction>(pressed_command(page, "Reload"));
  EXPECT_EQ(reload.mesh_id, "home");
  EXPECT_TRUE(std::holds_alternative<workflow::mesh_action::Reload>(reload.action));
  // The token {7, 1} isn't set in this test; it comes with the made-up projection, and the command
  // must bring it along unchanged.
  EXPECT_EQ(reload.operation_token, (OperationToken{7, 1}));
  // Reload gives way to Refresh here, and that button can still be pressed while quitting, whereas
  // the one for the unknown outcome was disabled in the same lifecycle.
  resolved.lifecycle = workflow::Lifecycle::Exiting;  // no reload while quitting
  page.publish(resolved);
  EXPECT_TRUE(std::holds_alternative<workflow::command::RefreshRecovery>(pressed_command(page, "Refresh")));
}

// Uses two meshes so that selection matters: the legacy one is selected first, later the other,
// and the card must follow the selection.
TEST(MembershipPanel, TheSelectedLegacyMembershipOffersItsReplacement) {
  WorkflowProjection projection = made_up_projection({made_up_mesh("home", "Home"), made_up_mesh("lab", "Lab")});
  projection.selected_mesh = "lab";
  // A reference into the projection: the changes made through it further down are part of the next
  // publish. Replacing settings_edits in between would leave it dangling.
  workflow::SettingsEditState& lab = projection.settings_edits.at("lab");
  lab.legacy = true;
  lab.token = OperationToken{3, 9};
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  EXPECT_EQ(panel_texts(page), (std::vector<std::string>{kLegacyText, "Rejoin…", "Make owner…"}));
  // The two buttons post the same command and differ in its owner flag alone, false for rejoining
  // and true for making this device an owner.
  for (const auto& [label, owner] : {std::pair{"Rejoin…", false}, std::pair{"Make owner…", true}}) {
    const auto offer = std::get<workflow::command::OfferReplacement>(pressed_command(page, label));
    EXPECT_EQ(offer.instance, "lab");
    // The command carries the token in the form of an operation id, so the expected {3, 9} goes
    // through token_bytes before it is compared.
    EXPECT_EQ(offer.operation_id, token_bytes(OperationToken{3, 9}));
    EXPECT_EQ(offer.owner, owner);
  }

  // The phase's buttons come first; the replacement follows whatever the phase.
  projection.enrollment_phase = phase::OutcomeUnknown{"home"};
  page.publish(projection);
  // Sentences are gathered before buttons: phase text, legacy text, the phase's button, then the
  // replacement's two. The phase speaks of "home" while "lab" is selected, so the two parts don't
  // depend on sharing a mesh.
  EXPECT_EQ(panel_texts(page),
            (std::vector<std::string>{
                "The enrollment outcome is unknown. Refresh recovery status before trying again.", kLegacyText,
                "Refresh recovery status", "Rejoin…", "Make owner…"}));

  // Busy: no replacement, but the mesh's settings line still shows.
  projection.enrollment_phase = phase::Idle{};
  // The legacy flag stays set, so it is the busy flag alone that takes the sentence and both
  // buttons away.
  lab.busy = true;
  lab.status_text = "Saving…";
  page.publish(projection);
  EXPECT_EQ(panel_texts(page), (std::vector<std::string>{"Saving…"}));
  // An unselected legacy mesh says nothing here.
  projection.selected_mesh = "home";
  // "lab" is still legacy, busy and has its status text, yet none of this may show once "home" is
  // selected.
  page.publish(projection);
  EXPECT_EQ(panel_texts(page), std::nullopt);
}

// Puts the three recovery buttons and the two replacement buttons into one narrow card, more than
// one line can hold, and checks that the last button moves down instead of sticking out.
TEST(MembershipPanel, ButtonsThatDoNotFitWrapInsideTheCard) {
  WorkflowProjection projection =
      panel_projection(phase::Pending{recovery_record(pending_operation(RecoveryAction::UpgradeCli))});
  // The replacement buttons appear for the selected mesh only, so without this there would be too
  // few buttons to force a wrap.
  projection.selected_mesh = "home";
  projection.settings_edits.at("home").legacy = true;
  PageFixture page(360, 480);
  page.mount_main_window();
  page.publish(projection);
  const TestNode* panel = page.by_id("membership-panel");
  ASSERT_NE(panel, nullptr);
  // Frames are relative to their parents: every button sits in the one button row.
  const TestNode* refresh = page.by_label("Refresh recovery");
  const TestNode* owner = page.by_label("Make owner…");
  ASSERT_TRUE(refresh && owner);
  const TestNode* row = page.h.host->node(refresh->parent);
  EXPECT_EQ(owner->parent, refresh->parent);
  EXPECT_GT(owner->frame.y, refresh->frame.y);  // on a later line
  // Position plus width is the right edge. The button's must lie within the row and, one line
  // below, the row's within the card, which together keep the button inside the card.
  EXPECT_LE(owner->frame.x + owner->frame.width, row->frame.width);
  EXPECT_LE(row->frame.x + row->frame.width, panel->frame.width);
}

// The selected mesh's settings line is shown by the card on other pages but not on the settings
// page.
TEST(MembershipPanel, TheSettingsLineIsLeftToTheSettingsPage) {
  WorkflowProjection projection = panel_projection(phase::Idle{});
  projection.selected_mesh = "home";
  projection.settings_edits.at("home").status_text =
      "Saved. These changes take effect the next time the service running this mesh starts.";
  const view::Palette palette = view::theme_palette();
  auto [sender, receiver] = vyx::unbounded_channel<UiAction>();
  std::optional<vyx::Element> panel = membership_panel(projection, palette, sender);
  ASSERT_TRUE(panel);
  // The line is drawn in red even though its text reports a successful save: the colour goes with
  // the line and doesn't depend on the wording.
  EXPECT_EQ(panel->data().children.front().data().styles.base().text_color, palette.red);
  // The page is the only thing changed between the two calls, so the disappearing card is due to
  // it.
  projection.page = kSettingsPage;
  EXPECT_FALSE(membership_panel(projection, palette, sender));
}

// A failed start is told by the mesh page's status line; the card does not
// say the same sentence again there, but still says it on the other pages.
TEST(MembershipPanel, AFailedStartIsNotToldTwiceOnTheMeshPage) {
  WorkflowProjection projection = panel_projection(phase::Idle{});
  projection.selected_mesh = "home";
  projection.settings_edits.at("home").status_text = "The mesh daemon exited immediately.";
  const view::Palette palette = view::theme_palette();
  auto [sender, receiver] = vyx::unbounded_channel<UiAction>();
  // The status text is already the failure's sentence, but the row hasn't failed, so nobody else
  // would tell it and the card must speak.
  ASSERT_TRUE(membership_panel(projection, palette, sender)) << "not the row's failure yet";
  for (workflow::MeshRow& row : projection.meshes) {
    if (row.instance != "home") continue;
    // Status and failure text are changed together, as a real failure would do. This test
    // therefore doesn't show which of the two makes the card fall silent.
    row.status = workflow::MeshRowStatus::Failed;
    row.failure = "The mesh daemon exited immediately.";
  }
  EXPECT_FALSE(membership_panel(projection, palette, sender));
  projection.page = kCreateOrJoinPage;
  EXPECT_TRUE(membership_panel(projection, palette, sender));
}

// Checks that one press both posts the reload and clears the page's own state, and that a reload
// button without an action does neither.
TEST(MembershipPanel, TheSettingsPagesReloadAlsoResetsItsRows) {
  PageFixture page;
  WorkflowProjection projection = panel_projection(phase::Resolved{"home", false});
  // The signals are created inside the fixture's root scope, since this code runs outside any
  // component.
  ReloadResets resets = page.h.ctx.root_scope().run([] {
    // Starts from one message and generation 4 so that the reset is visible: afterwards there are
    // no messages and the generation is 4 + 1 = 5.
    return ReloadResets{vyx::create_signal(ValidationMessages{{texts::SettingsRowKey::Mtu, "Enter a number."}}),
                        vyx::create_signal(uint64_t{4})};
  });
  auto [sender, receiver] = vyx::unbounded_channel<UiAction>();
  // Mounts the card beside a bare reload button that has no action. The "greyed" column gives the
  // second one a place where it can be found.
  page.mount(vyx::column()
                 .child(*membership_panel(projection, view::theme_palette(), sender, resets))
                 .child(vyx::column().id("greyed").child(
                     reload_button(std::nullopt, sender, view::theme_palette(), resets))));
  // Both buttons carry this label, so the check that the found one isn't disabled also makes sure
  // that it is the card's.
  const TestNode* reload = page.by_label(kReloadSettingsLabel);
  ASSERT_NE(reload, nullptr);
  EXPECT_FALSE(reload->props->disabled);
  ASSERT_TRUE(page.press(reload));
  EXPECT_TRUE(resets.validation_messages.get_untracked().empty());
  EXPECT_EQ(resets.edit_generation.get_untracked(), 5u);
  std::optional<UiAction> posted = receiver.try_recv();
  ASSERT_TRUE(posted);
  const auto& action = std::get<workflow::MeshAction>(std::get<ui_action::Carried>(*posted).command);
  EXPECT_TRUE(std::holds_alternative<workflow::mesh_action::Reload>(action.action));

  // Without an action the button is greyed and resets nothing.
  page.h.act([&] { resets.validation_messages.set(ValidationMessages{{texts::SettingsRowKey::MeshName, "Too long."}}); });
  // Reached through its holder and not by label, because the label would lead to the card's
  // button.
  const TestNode* greyed = page.h.host->node(page.by_id("greyed")->children.at(0));
  ASSERT_NE(greyed, nullptr);
  EXPECT_EQ(*greyed->props->label, kReloadSettingsLabel);
  EXPECT_TRUE(greyed->props->disabled);
  page.press(greyed);
  EXPECT_EQ(resets.validation_messages.get_untracked().size(), 1u);
  EXPECT_EQ(resets.edit_generation.get_untracked(), 5u);
  // The earlier action was already taken out of the channel, so anything received here would have
  // come from the greyed button.
  EXPECT_FALSE(receiver.try_recv());
}

// Drives the slot through a signal: no projection, then a projection with nothing to say, then one
// that speaks. The first two must leave no child behind, so that the page gets no stray gap.
TEST(MembershipPanel, TheCreateOrJoinSlotIsEmptyUntilThePanelSpeaks) {
  PageFixture page;
  vyx::Signal<std::optional<WorkflowProjection>> projection =
      page.h.ctx.root_scope().run([] { return vyx::create_signal(std::optional<WorkflowProjection>()); });
  auto [sender, receiver] = vyx::unbounded_channel<UiAction>();
  page.mount(vyx::column().id("slot").child(
      create_join_membership_slot(projection, view::theme_palette(), sender)));
  // Looks the slot up again on each call, so that the count reflects the tree after the latest
  // change.
  const auto slot_children = [&] { return page.by_id("slot")->children.size(); };
  EXPECT_EQ(slot_children(), 0u);
  page.h.act([&] { projection.set(panel_projection(phase::Idle{})); });
  EXPECT_EQ(slot_children(), 0u);
  page.h.act([&] { projection.set(panel_projection(phase::Enrolling{"home", true})); });
  ASSERT_EQ(slot_children(), 1u);
  // The slot's one child is the holder that adds the space; the card itself is the holder's first
  // child.
  const TestNode* holder = page.h.host->node(page.by_id("slot")->children[0]);
  EXPECT_EQ(page.h.host->node(holder->children[0]), page.by_id("membership-panel"));
}

// The status area of a mesh, mounted alone.
std::vector<std::string> status_area_texts(const workflow::MeshRow& row, std::optional<std::string> notice,
                                           const std::optional<WorkflowProjection>& projection) {
  // Page and channel live only as long as this call, so it suits checks of text. A test that
  // presses a button has to mount the area itself.
  PageFixture page;
  auto [sender, receiver] = vyx::unbounded_channel<UiAction>();
  vyx::Element stack = vyx::column();
  for (vyx::Element& item : mesh_status_area(row, std::move(notice), view::theme_palette(), sender,
                                             projection)) {
    stack.child(std::move(item));
  }
  page.mount(std::move(stack));
  return page.texts();
}

// Status, health and uptime decide the line together. An empty uptime stands for a mesh that isn't
// running: Incomplete without one reads as stopped, but with "00:00:09" it reports the unavailable
// rendezvous.
TEST(MeshStatusArea, TheLineAndTheHintFollowTheRunState) {
  using workflow::MeshRowStatus;
  struct Case {
    MeshRowStatus status;
    bool healthy;
    std::string uptime;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {MeshRowStatus::Starting, false, "", {"Starting the mesh daemon…"}},
      {MeshRowStatus::Failed, false, "", {"The mesh daemon exited immediately."}},  // never the stopped text
      {MeshRowStatus::Incomplete, false, "", {kStoppedText}},
      {MeshRowStatus::Incomplete, false, "00:00:09", {"Rendezvous unavailable — some peer statuses are unknown."}},
      {MeshRowStatus::Plain, true, "", {}},
      {MeshRowStatus::Plain, false, "", {kStoppedText}},
      {MeshRowStatus::NoPeers, true, "00:00:09", {kAloneHint}},
      {MeshRowStatus::NoPeers, false, "", {kStoppedText}},
  };
  for (const Case& c : cases) {
    workflow::MeshRow row = made_up_mesh("home", "Home");
    row.status = c.status;
    row.healthy = c.healthy;
    row.uptime_text = c.uptime;
    // Set for each case, so the table also shows that the failure's sentence appears for the
    // Failed status and for no other listed here.
    row.failure = "The mesh daemon exited immediately.";
    EXPECT_EQ(status_area_texts(row, std::nullopt, made_up_projection({row})), c.texts)
        << static_cast<int>(c.status) << c.healthy << c.uptime;
  }
}

// Fixes the order from top to bottom: the card, the mesh's own line, then the desktop notice with
// its title and button.
TEST(MeshStatusArea, ThePanelLeadsAndTheDesktopNoticeFollowsTheLine) {
  workflow::MeshRow row = made_up_mesh("home", "Home");
  WorkflowProjection loading = made_up_projection({row});
  loading.lifecycle = workflow::Lifecycle::Starting;
  const std::string notice = "Screen sharing needs your consent.";
  EXPECT_EQ(status_area_texts(row, notice, loading),
            (std::vector<std::string>{"Loading memberships…", kStoppedText, "Remote Desktop", notice,
                                      "Open Settings"}));
  // No projection yet: no panel; the rest follows the row.
  EXPECT_EQ(status_area_texts(row, std::nullopt, std::nullopt), (std::vector<std::string>{kStoppedText}));

  // Mounted a second time because the helper above keeps its receiver to itself, and the action
  // behind Open Settings has to be read from the channel.
  PageFixture page;
  auto [sender, receiver] = vyx::unbounded_channel<UiAction>();
  vyx::Element stack = vyx::column();
  for (vyx::Element& item : mesh_status_area(row, notice, view::theme_palette(), sender, std::nullopt)) {
    stack.child(std::move(item));
  }
  page.mount(std::move(stack));
  ASSERT_TRUE(page.press(page.by_label("Open Settings")));
  std::optional<UiAction> posted = receiver.try_recv();
  ASSERT_TRUE(posted);
  EXPECT_EQ(std::get<ui_action::Navigate>(*posted).page, kSettingsPage);
}

// Looks at the same parts inside the whole mesh page, first with a running mesh and then with no
// mesh at all.
TEST(MeshStatusArea, TheMeshPageShowsItBetweenHeaderAndPeersOrThePanelAlone) {
  workflow::MeshRow home = made_up_mesh("home", "Home");
  // Healthy, running and without peers: this gives the hint about inviting a device, while the
  // idle workflow leaves the card out.
  home.status = workflow::MeshRowStatus::NoPeers;
  home.healthy = true;
  home.uptime_text = "00:00:03";
  PageFixture page;
  page.mount_main_window();
  page.publish(made_up_projection({home}));
  EXPECT_NE(page.by_text(kAloneHint), nullptr);
  EXPECT_EQ(page.by_id("membership-panel"), nullptr);

  // Without meshes: only the panel, and nothing once it has nothing to say.
  WorkflowProjection none = made_up_projection({});
  // With no mesh there is no row to describe, so the loading text can only come from the card, and
  // the hint must be gone.
  none.lifecycle = workflow::Lifecycle::Starting;
  page.publish(none);
  EXPECT_EQ(panel_texts(page), (std::vector<std::string>{"Loading memberships…"}));
  EXPECT_EQ(page.by_text(kAloneHint), nullptr);
  none.lifecycle = workflow::Lifecycle::Ready;
  page.publish(none);
  const TestNode* empty_page = page.by_id("mesh-page");
  ASSERT_NE(empty_page, nullptr);
  // The page's node itself remains and just its content goes, which is why the page is found first
  // and then checked for children.
  EXPECT_TRUE(empty_page->children.empty());
}

}  // namespace
}  // namespace corvanta::app::pages
