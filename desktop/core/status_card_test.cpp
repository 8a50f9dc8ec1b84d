/*
 * Pins the exact texts, symbols, tones and buttons of the status card, and the rules for what
 * covers a window's picture, by comparing the pure functions' results with literals. One table of
 * card-drawing states feeds two tests: the first wraps each row as a current status, the second as
 * an ended one and derives its expected buttons from the same row, so editing a row changes both.
 * The other tests build their own inputs for end reasons, refusals, wording and overlays. Small
 * lambdas and functions play the part of the link's refusals. Nothing is shared and mutable, so
 * the tests can run in any order.
 */
#include "desktop/core/status_card.hpp"

#include <gtest/gtest.h>

#include "desktop/core/handshake.hpp"

namespace corvanta::desktop {
namespace {

using CardState = DesktopStateKind;
using CardStatusKind = ViewerStatus::Kind;
using Labels = std::vector<std::string>;

// The meaning of `code` depends on the kind: with Ended, 7 is an end reason (input rejected); with
// ScreenHidden, 1 is a hidden-screen code (locked); with ScreenPermission, 0x40 is a flags byte.
// Fields not named here keep their defaults.
DesktopState card_state(CardState kind, uint8_t code = 0) { return DesktopState{.kind = kind, .code = code}; }

// Both wrappers leave `local_media` false, so an ended status built this way counts as ended by
// the host's side; a test of the local case sets the flag afterwards.
ViewerStatus current(DesktopState state) { return ViewerStatus{CardStatusKind::Current, std::move(state)}; }
ViewerStatus ended(DesktopState state) { return ViewerStatus{CardStatusKind::Ended, std::move(state)}; }

// Keeps the card's button order, so comparing the result checks order and number as well as
// wording.
Labels labels_of(const StatusCard& card) {
  Labels labels;
  for (const StatusAction& action : card.actions) labels.push_back(action.label);
  return labels;
}

// Refuses what the link always refuses: starting and restarting the mesh.
std::optional<std::string> refuse_mesh_actions(uint8_t code) {
  // 2 is StartMesh and 3 is RestartMesh, the codes that the label test below ties to those
  // buttons. Any other code is usable, including 0, Try Again.
  if (code == 2 || code == 3) return "This app attaches to existing daemons and does not start or restart them.";
  return std::nullopt;
}

// One expected card. The ended test reuses the row but ignores `busy`, skips `message` for two
// kinds and extends `actions` where no button is usable.
struct StateRow {
  DesktopState state;
  std::string title;
  std::string message;
  Labels detail;
  std::optional<std::string> badge;
  uint8_t tone;
  bool busy;   // while current
  Labels actions;
};

// Every state that draws a card, as the Atlas card shows it while current.
std::vector<StateRow> every_card_state() {
  // Two requirements give two detail lines in the same order, while the message stays empty. These
  // two states are built by hand because `card_state` sets only the kind and the code.
  DesktopState not_ready{.kind = CardState::HostNotReady, .requirements = {2, 4}};
  DesktopState consent{.kind = CardState::Consent, .code = 2, .ask = true};
  // Texts are matched byte for byte, including the curly apostrophes and the one-character
  // ellipsis, and they spell out Atlas because the tests pass that host name. A row that spins has
  // no badge, and a row with a badge does not spin.
  return {
      {card_state(CardState::Connecting), "Connecting to Atlas…", "", {}, std::nullopt, 0, true, {}},
      {card_state(CardState::Reconnecting, 1), "Reconnecting to Atlas…", "The connection to Atlas dropped.", {},
       std::nullopt, 0, true, {}},
      {card_state(CardState::Disconnected), "Disconnected", "", {}, "xmark-circle", 0, false, {}},
      {card_state(CardState::MeshStopped), "This mesh is stopped", "Start this mesh to view Atlas.", {}, "pause-circle",
       0, false, {"Start Mesh"}},
      {card_state(CardState::MeshNotRunning), "This mesh isn’t running", "Restart this mesh to view Atlas.", {},
       "restart-circle", 1, false, {"Restart Mesh"}},
      {card_state(CardState::WaitingForMesh), "Waiting for this mesh…",
       "The session resumes when the mesh is running again.", {}, std::nullopt, 0, true, {}},
      {card_state(CardState::DaemonRestartNeeded), "Restart this mesh",
       "This mesh’s daemon can’t open Remote Desktop sessions for this app. Restarting the mesh relaunches the daemon "
       "bundled with Corvanta.",
       {}, "restart-circle", 1, false, {"Restart Mesh"}},
      {card_state(CardState::PeerOffline), "Atlas is offline", "The session opens when Atlas is back online.", {}, "moon",
       0, false, {}},
      {card_state(CardState::NotShared), "Atlas doesn’t share its screen with this device",
       "Remote Desktop is off on Atlas, or this device’s role is below its Remote Desktop level.", {}, "display", 0,
       false, {}},
      {card_state(CardState::WaitingForDirectLink, 0), "Waiting for a direct link to Atlas…",
       "This mesh only uses direct links, and there is no direct link to Atlas yet.", {}, std::nullopt, 0, true,
       {"Try Again"}},
      {card_state(CardState::ThisDevice), "This is this computer", "Choose another device to view.", {}, "laptop", 0,
       false, {}},
      {card_state(CardState::OpenFailed), "Couldn’t open a session with Atlas",
       "Try again. If it keeps failing, restart this mesh.", {}, "triangle", 2, false, {"Try Again"}},
      {card_state(CardState::HostBusy), "Atlas is busy",
       "Atlas is still setting up another session. Try again in a moment.", {}, "people", 0, false, {"Try Again"}},
      {card_state(CardState::Ended, 7), "Input Rejected",
       "Atlas rejected input from this computer and closed the session for safety.", {}, "triangle", 2, false,
       {"Try Again"}},
      {card_state(CardState::Ended, 14), "Session Taken Over", "Another device took over the screen of Atlas.", {},
       "triangle", 2, false, {"Take Over…"}},
      {card_state(CardState::ScreenPermission, 0x40), "Allow Screen Sharing on Atlas",
       "Corvanta needs Screen Recording permission on Atlas before it can show its screen.", {}, "lock-shield", 1, false,
       {"Open Screen Recording on Atlas", "Try Again"}},
      {not_ready, "Atlas isn’t ready for Remote Desktop yet.", "",
       {"Log in to a graphical desktop on Atlas.", "Install PipeWire on Atlas."}, "wrench", 1, false, {"Try Again"}},
      {consent, "Approve screen sharing on Atlas", "Someone must approve the screen-sharing prompt at that machine.",
       {}, "hand", 1, false, {"Ask Again"}},
      {card_state(CardState::HostNotReadyUnknown), "Atlas isn’t ready for Remote Desktop yet.", "", {}, "wrench", 1,
       false, {"Try Again"}},
      {card_state(CardState::NoDisplay), "No Display to Share",
       "Atlas has no active display right now. It will appear here once a display wakes.", {}, "display", 0, false,
       {"Try Again"}},
      {card_state(CardState::ScreenHidden, 1), "Atlas is hiding its screen", "Atlas is locked.", {}, "eye-slash", 0,
       false, {}},
  };
}

TEST(StatusCard, EveryCurrentStateShowsItsTextsSymbolAndActions) {
  for (const StateRow& row : every_card_state()) {
    SCOPED_TRACE(row.title);
    // The mesh actions are refused here too, yet a current card gains no button: MeshStopped still
    // shows just Start Mesh. Adding Try Again belongs to ended cards.
    const std::optional<StatusCard> card = status_card_model(current(row.state), "Atlas", refuse_mesh_actions);
    // An ASSERT leaves the whole test, not just this row, so the dereferences below never touch an
    // empty optional; rows after a failing one go unchecked.
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, row.title);
    EXPECT_EQ(card->message, row.message);
    EXPECT_EQ(card->detail_lines, row.detail);
    EXPECT_EQ(card->badge, row.badge);
    EXPECT_EQ(card->tone, row.tone);
    EXPECT_EQ(card->busy, row.busy);
    EXPECT_EQ(labels_of(*card), row.actions);
    EXPECT_FALSE(card->extra);
    for (size_t i = 0; i < card->actions.size(); ++i) EXPECT_EQ(card->actions[i].primary, i == 0);
  }
}

// Ended, nothing spins, and a card none of whose actions can be used gets
// "Try Again" at its end; only two states change their message.
TEST(StatusCard, EveryEndedStateStopsSpinningAndCanBeTriedAgain) {
  for (const StateRow& row : every_card_state()) {
    SCOPED_TRACE(row.title);
    const std::optional<StatusCard> card = status_card_model(ended(row.state), "Atlas", refuse_mesh_actions);
    ASSERT_TRUE(card);
    // Stopping the spinner does not bring in a symbol: an ended Connecting card has neither, since
    // its badge stays empty as in the row.
    EXPECT_FALSE(card->busy);
    EXPECT_EQ(card->title, row.title);
    EXPECT_EQ(card->badge, row.badge);
    // True when the row has a button that `refuse_mesh_actions` leaves usable. The three kinds
    // named here offer only Start Mesh or Restart Mesh, both refused, so they count as having
    // none. A new row with only refused buttons must be added to this condition.
    const bool usable_before = !row.actions.empty() && row.state.kind != CardState::MeshStopped &&
                               row.state.kind != CardState::MeshNotRunning &&
                               row.state.kind != CardState::DaemonRestartNeeded;
    Labels expected = row.actions;
    // PeerOffline has no buttons and becomes {Try Again}; MeshStopped becomes {Start Mesh, Try
    // Again}, its refused button staying in front.
    if (!usable_before) expected.push_back("Try Again");
    EXPECT_EQ(labels_of(*card), expected);
    // The first button is primary even when refused, as Start Mesh is on an ended MeshStopped
    // card.
    EXPECT_TRUE(card->actions[0].primary);
    // The size alone would not do: ScreenPermission has two buttons of its own, and its second,
    // Try Again, was not added by the ended rule.
    if (expected.size() == 2 && !usable_before) {
      EXPECT_FALSE(card->actions[1].primary) << "the added Try Again is primary only when alone";
      EXPECT_FALSE(card->actions[1].refusal);
      EXPECT_EQ(card->actions[1].code, 0);
    }
    // These two kinds reword their message once ended; the next test holds their texts.
    if (row.state.kind != CardState::NoDisplay && row.state.kind != CardState::ScreenHidden) {
      EXPECT_EQ(card->message, row.message);
    }
  }
}

TEST(StatusCard, EndedNoDisplayAndHiddenScreenSayTheSessionEnded) {
  const struct {
    DesktopState state;
    std::string message;
  } cases[] = {
      {card_state(CardState::NoDisplay),
       "The session ended because Atlas had no active display. Try again once a display wakes."},
      {card_state(CardState::ScreenHidden, 0),
       "The session ended because Atlas hid its screen. Try again once it shows its screen."},
      {card_state(CardState::ScreenHidden, 1), "Atlas is locked. The session ended; try again once it shows its screen."},
      {card_state(CardState::ScreenHidden, 6),
       "Atlas is showing a Windows security prompt. Answer it at the computer to continue. The session ended; try "
       "again once it shows its screen."},
  };
  // Hidden-screen code 0 has no specific cause, so one general sentence explains the end. Codes 1
  // and 6 keep their cause and have the end appended: "Atlas is locked." is followed by "The
  // session ended; try again once it shows its screen."
  for (const auto& c : cases) {
    const std::optional<StatusCard> card = status_card_model(ended(c.state), "Atlas");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->message, c.message);
  }
}

// End reason 11 from the host asks for corvanta to be restarted there; the
// same reason given by this computer's media path says the video stopped here
// (its "this PC", like every card text's, read as "this computer").
TEST(StatusCard, ASessionThisComputersVideoEndedSaysSoInsteadOfBlamingTheHost) {
  const std::optional<StatusCard> host = status_card_model(ended(card_state(CardState::Ended, 11)), "Atlas");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->title, "Restart Needed");
  EXPECT_EQ(host->message, "Restart corvanta on Atlas.");
  ViewerStatus local = ended(card_state(CardState::Ended, 11));
  // The only difference from the host case above: same kind, same reason 11, so the changed title
  // and message come from this flag alone.
  local.local_media = true;
  const std::optional<StatusCard> card = status_card_model(local, "Atlas");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title, "Video Stopped");
  EXPECT_EQ(card->message, "The video decoder on this computer stopped. Try again.");
  // Guards the point of the local wording: the message must not name the host for a failure on
  // this computer.
  EXPECT_EQ(card->message.find("Atlas"), std::string::npos);
  EXPECT_EQ(labels_of(*card), Labels{"Try Again"});
  EXPECT_EQ(card->tone, host->tone);
  // While "Try Again" itself is refused (the decoder has not acknowledged its
  // clear) the card still has the one button, dimmed.
  auto refuse_all = [](uint8_t) -> std::optional<std::string> { return "blocked"; };
  // Code 0 is refused as well, so no button is usable, yet a second Try Again must not be appended
  // beside the first. The card is a temporary that lives until the end of the full expression,
  // long enough for `labels_of` to copy its labels.
  EXPECT_EQ(labels_of(*status_card_model(local, "Atlas", refuse_all)), Labels{"Try Again"});
}

TEST(StatusCard, RefusedTakeOverGetsAUsableTryAgainThatIsNotPrimary) {
  // Refuses only code 1, Take Over, and so leaves the added Try Again usable.
  auto refuse_take_over = [](uint8_t code) -> std::optional<std::string> {
    if (code == 1) return "The current session does not offer this action.";
    return std::nullopt;
  };
  const std::optional<StatusCard> card =
      status_card_model(ended(card_state(CardState::Ended, 14)), "Atlas", refuse_take_over);
  ASSERT_TRUE(card);
  // Must be an ASSERT, since both elements are indexed below.
  ASSERT_EQ(card->actions.size(), 2u);
  EXPECT_EQ(card->actions[0].refusal, "The current session does not offer this action.");
  EXPECT_TRUE(card->actions[0].primary);
  // Compares all four fields: label, no refusal, not primary, code 0. A field added to
  // `StatusAction` joins this comparison through its defaulted operator.
  EXPECT_EQ(card->actions[1], (StatusAction{"Try Again", std::nullopt, false, 0}));
  // Usable, it stays alone.
  EXPECT_EQ(labels_of(*status_card_model(ended(card_state(CardState::Ended, 14)), "Atlas")), Labels{"Take Over…"});
}

TEST(StatusCard, ViewOnlyNothingToShowAndConnectingStatuses) {
  // View-only does not block the picture, so it draws no card, whether current or ended.
  EXPECT_FALSE(status_card_model(current(card_state(CardState::ViewOnly)), "Atlas"));
  EXPECT_FALSE(status_card_model(ended(card_state(CardState::ViewOnly)), "Atlas"));
  EXPECT_FALSE(status_card_model(ViewerStatus{CardStatusKind::NothingToShow, {}}, "Atlas"));
  const std::optional<StatusCard> connecting = status_card_model(ViewerStatus{CardStatusKind::Connecting, {}}, "Atlas");
  ASSERT_TRUE(connecting);
  EXPECT_EQ(connecting->title, "Connecting to Atlas…");
  EXPECT_TRUE(connecting->busy);
  // A Connecting status ignores the state it carries: Ended with code 3 goes in, plain Connecting
  // with code 0 comes out.
  EXPECT_EQ(viewer_status_state(ViewerStatus{CardStatusKind::Connecting, card_state(CardState::Ended, 3)}),
            card_state(CardState::Connecting));
}

TEST(StatusCard, ActionLabelsAndTheirOrder) {
  using A = DesktopAction;
  // The actions are listed in the order of their code values, 0 to 5, which is what lets the loop
  // below compare each code with its index.
  const std::vector<StatusAction> actions =
      status_actions({A::TryAgain, A::TakeOver, A::StartMesh, A::RestartMesh, A::AskAgain, A::OpenScreenSettings},
                     "Atlas");
  // The card is only a wrapper so that `labels_of` can be reused. Of the six labels, just the last
  // contains the host name.
  EXPECT_EQ(labels_of(StatusCard{.actions = actions}),
            (Labels{"Try Again", "Take Over…", "Start Mesh", "Restart Mesh", "Ask Again",
                    "Open Screen Recording on Atlas"}));
  for (size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].code, i);
    EXPECT_EQ(actions[i].primary, i == 0);
  }
}

TEST(StatusCard, HostWordsAreRewrittenEverywhereWithoutRescanning) {
  // Matches need no word boundary: "this PCthe PC" first becomes "this computerthe PC", then "this
  // computerthe computer". What follows a match is kept, as in "the computer’s", and empty or
  // unmatched strings come back unchanged at their own positions.
  EXPECT_EQ(rewrite_host_words({"Restart this PC and the PC’s fan.", "Nothing here.", "this PCthe PC", "",
                                "the PC is this PC"}),
            (std::vector<std::string>{"Restart this computer and the computer’s fan.", "Nothing here.",
                                      "this computerthe computer", "", "the computer is this computer"}));
  EXPECT_EQ(linux_wording("this PC this PC"), "this computer this computer");
  // Matching is exact in spacing and case, so neither "thePC" nor "this pc" is touched.
  EXPECT_EQ(linux_wording("thePC, this pc"), "thePC, this pc");
}

TEST(StatusCard, OverlayFromTheHostsStatus) {
  const DesktopState reconnecting = card_state(CardState::Reconnecting, 1);
  // A blocking state wins over everything else. Without one, a hint needs a nonzero word, control
  // state 4 and a frame on show together; the rows {3, 4} without a frame, {0, 4} and {3, 3} each
  // drop one of these and give Nothing.
  const struct {
    HostViewStatus status;
    bool frame;
    WindowOverlay::Kind kind;
  } cases[] = {
      {{reconnecting, 3, 4}, true, WindowOverlay::Kind::SessionState},
      {{card_state(CardState::ViewOnly), 3, 4}, true, WindowOverlay::Kind::Hint},
      {{std::nullopt, 3, 4}, true, WindowOverlay::Kind::Hint},
      {{std::nullopt, 3, 4}, false, WindowOverlay::Kind::Nothing},
      {{std::nullopt, 0, 4}, true, WindowOverlay::Kind::Nothing},
      {{std::nullopt, 3, 3}, true, WindowOverlay::Kind::Nothing},
      {{card_state(CardState::ViewOnly), 0, 3}, true, WindowOverlay::Kind::Nothing},
  };
  for (const auto& c : cases) {
    const WindowOverlay overlay = overlay_from_status(c.status, c.frame);
    EXPECT_EQ(overlay.kind, c.kind);
    // An overlay carries a state exactly when it shows a card, so the view-only row must yield a
    // hint with its state dropped.
    EXPECT_EQ(overlay.state.has_value(), overlay.shows_card());
  }
  // With word 0 and no frame the session state still covers the picture, and it is handed on
  // unchanged, code included.
  EXPECT_EQ(overlay_from_status({reconnecting, 0, 4}, false).state, reconnecting);
}

TEST(StatusCard, OverlayFromAWindowCondition) {
  using O = DesktopOpenOutcome;
  // `enabled` is what makes the type and detail count; word and flag stay at zero and false. What
  // the detail means depends on the type.
  auto condition = [](uint8_t type, uint8_t detail) {
    return WindowCondition{.enabled = true, .type = type, .detail = detail};
  };
  // Type 4 carries a `DesktopOpenOutcome` as its detail byte.
  auto outcome = [&](O o) { return condition(4, static_cast<uint8_t>(o)); };
  // Types 2 and 3 pass their detail on as the state's code: {2, 5} is a hidden screen with code 5,
  // {3, 7} an end with reason 7. Types 0 and 1 ignore it, hence the stray 9. Even outcome Open
  // reads as a lost connection, end reason 1, which is also the result for an unknown type such as
  // 200.
  const struct {
    WindowCondition condition;
    DesktopState state;
  } cases[] = {
      {condition(0, 9), card_state(CardState::Disconnected)},
      {condition(1, 9), card_state(CardState::Ended, 0)},
      {condition(2, 5), card_state(CardState::ScreenHidden, 5)},
      {condition(3, 7), card_state(CardState::Ended, 7)},
      {outcome(O::Open), card_state(CardState::Ended, 1)},
      {outcome(O::NoSession), card_state(CardState::Ended, 1)},
      {outcome(O::Unreachable), card_state(CardState::Ended, 1)},
      {outcome(O::TransportLost), card_state(CardState::Ended, 1)},
      {outcome(O::SelfPeer), card_state(CardState::ThisDevice)},
      {outcome(O::DirectOnlyLocal), card_state(CardState::WaitingForDirectLink, 0)},
      {outcome(O::DirectOnlyRemote), card_state(CardState::WaitingForDirectLink, 1)},
      {outcome(O::Refused), card_state(CardState::Ended, 5)},
      {outcome(O::ProtocolViolation), card_state(CardState::OpenFailed, 0)},
      {outcome(O::Pairing), card_state(CardState::OpenFailed, 0)},
      {outcome(O::Unrecognized), card_state(CardState::OpenFailed, 0)},
      {outcome(O::DaemonIncompatible), card_state(CardState::DaemonRestartNeeded)},
      {condition(5, 0), card_state(CardState::NoDisplay)},
      {condition(7, 0), card_state(CardState::Ended, 13)},
      {condition(8, 0), card_state(CardState::Ended, 1)},
      {condition(200, 0), card_state(CardState::Ended, 1)},
  };
  for (const auto& c : cases) {
    const WindowOverlay overlay = overlay_from_window_condition(c.condition);
    // The kind tells who raised the card: a window's condition gives WindowCondition, where the
    // same state from the host's status would give SessionState.
    EXPECT_EQ(overlay.kind, WindowOverlay::Kind::WindowCondition);
    // The casts print the bytes as numbers; a `uint8_t` would be streamed as a character.
    EXPECT_EQ(overlay.state, c.state) << int(c.condition.type) << " " << int(c.condition.detail);
  }
  // A hosting status report: the detail is its flags.
  WindowCondition report = condition(6, 0x40);
  // Kept out of the table because the `condition` helper cannot fill the report. The flags 0x40
  // come back as the state's code.
  report.report.permission_state = 2;
  EXPECT_EQ(overlay_from_window_condition(report).state, card_state(CardState::ScreenPermission, 0x40));

  // Not enabled, a condition never shows a card here; it gives a hint only when word is nonzero
  // and flag is set. The two lines below show that either one alone gives Nothing.
  EXPECT_EQ(overlay_from_window_condition({.word = 1, .flag = true}).kind, WindowOverlay::Kind::Hint);
  EXPECT_EQ(overlay_from_window_condition({.word = 1}).kind, WindowOverlay::Kind::Nothing);
  EXPECT_EQ(overlay_from_window_condition({.flag = true}).kind, WindowOverlay::Kind::Nothing);
}

}  // namespace
}  // namespace corvanta::desktop
