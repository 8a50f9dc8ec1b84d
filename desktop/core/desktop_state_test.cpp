/*
 * Pins the mapping from phases and reports to states, and from states to texts and actions. Each
 * table row is an input with its full expected result, compared through the defaulted equality, so
 * a stray code, value or ask flag fails a row as well as a wrong kind. Codes are written mostly as
 * plain numbers, so renumbering a constant shows up here. The texts are checked with the host name
 * Desk filled in.
 */
#include "desktop/core/desktop_state.hpp"

#include <gtest/gtest.h>

namespace corvanta::desktop {
namespace {

using K = DesktopStateKind;
using A = DesktopAction;
using P = ConnectPhase::Kind;
using R = HostDesktopReport::Kind;
using Actions = std::vector<A>;
using Codes = std::vector<uint8_t>;

DesktopState of(K kind, uint8_t code = 0) { return DesktopState{.kind = kind, .code = code}; }

// Each row runs through all the functions that present a state. Consent titles come from the
// shared device messages, so rewording those breaks rows here too. Neighbouring rows separate
// close cases: permission flags 0x40 and 0x3F differ in the OpenScreenSettings action, and
// direct-link codes 0 and 13 differ in the message.
TEST(DesktopState, TitlesMessagesAndActions) {
  const struct {
    DesktopState state;
    std::string_view title;
    std::string_view message;
    Actions actions;
  } cases[] = {
      {of(K::Connecting), "Connecting to Desk…", "", {}},
      {of(K::Reconnecting, 2), "Reconnecting to Desk…", "Waiting for Desk to release the previous session.", {}},
      {of(K::Reconnecting, 13), "Reconnecting to Desk…", "Trying another video format.", {}},
      {of(K::Reconnecting, 1), "Reconnecting to Desk…", "The connection to Desk dropped.", {}},
      {of(K::MeshStopped), "This mesh is stopped", "Start this mesh to view Desk.", {A::StartMesh}},
      {of(K::DaemonRestartNeeded), "Restart this mesh",
       "This mesh’s daemon can’t open Remote Desktop sessions for this app. Restarting the mesh relaunches the daemon "
       "bundled with Corvanta.",
       {A::RestartMesh}},
      {of(K::WaitingForDirectLink, 0), "Waiting for a direct link to Desk…",
       "This mesh only uses direct links, and there is no direct link to Desk yet.", {A::TryAgain}},
      {of(K::WaitingForDirectLink, 13), "Waiting for a direct link to Desk…",
       "Desk only accepts direct links, and there is only a relayed path to it so far.", {A::TryAgain}},
      {of(K::ThisDevice), "This is this PC", "Choose another device to view.", {}},
      {of(K::Ended, 5), "Not Allowed", "Desk declined the connection.", {A::TryAgain}},
      {of(K::Ended, 2), "Desk is busy", "Desk is still setting up another session. Try again in a moment.",
       {A::TryAgain}},
      {of(K::Ended, 14), "Session Taken Over", "Another device took over the screen of Desk.", {A::TakeOver}},
      {of(K::ScreenPermission, 0x40), "Allow Screen Sharing on Desk",
       "Corvanta needs Screen Recording permission on Desk before it can show its screen.",
       {A::OpenScreenSettings, A::TryAgain}},
      {of(K::ScreenPermission, 0x3F), "Allow Screen Sharing on Desk",
       "Corvanta needs Screen Recording permission on Desk before it can show its screen.", {A::TryAgain}},
      {DesktopState{.kind = K::Consent, .code = 2}, "Approve screen sharing on Desk",
       "Someone must approve the screen-sharing prompt at that machine.", {}},
      {DesktopState{.kind = K::Consent, .code = 3, .ask = true}, "Sharing was declined on Desk", "", {A::AskAgain}},
      {of(K::ScreenHidden, 6), "Desk is hiding its screen",
       "Desk is showing a Windows security prompt. Answer it at the PC to continue.", {}},
      {of(K::ViewOnly), "View only", "Desk doesn’t allow control right now.", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_state_title(c.state, "Desk"), c.title);
    // The title is streamed because several rows share a kind; it shows which row failed.
    EXPECT_EQ(desktop_state_message(c.state, "Desk"), c.message) << c.title;
    EXPECT_EQ(desktop_state_actions(c.state), c.actions) << c.title;
    // Holds for the whole table because it has no HostNotReady row, the one kind with detail
    // lines; those are checked in the blocker mask test.
    EXPECT_TRUE(desktop_state_detail(c.state, "Desk").empty());
    EXPECT_EQ(desktop_state_is_blocking(c.state), c.state.kind != K::ViewOnly);
  }
}

// Stops at 13 because 14 is the takeover reason, whose TakeOver action the table above covers. The
// title check would catch a row missing from the reason table, since it would read as an empty
// string.
TEST(DesktopState, EveryEndReasonButTakeOverOffersTryAgain) {
  for (uint8_t reason = 0; reason <= 13; ++reason) {
    // Cast to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(desktop_state_actions(of(K::Ended, reason)), Actions{A::TryAgain}) << int(reason);
    EXPECT_FALSE(end_reason_title(reason, "x").empty());
  }
  EXPECT_EQ(end_reason_message(13, "Desk"), "Desk can’t encode a video format this PC can decode.");
}

// The masks cover each rule of the conversion: 0x0040 keeps a lone 6, 0x0050 drops 6 beside 4,
// 0x0400 has just bit 10 and becomes 9, and 0x01FF sets bits 0 to 8 and loses only the 6.
TEST(DesktopState, RequirementsFromTheBlockerMask) {
  const struct {
    uint16_t mask;
    Codes codes;
  } cases[] = {
      {0x0040, {6}},    {0x0050, {4}},    {0x0400, {9}}, {0x0201, {0, 9}},
      {0x0000, {}},     {0x8141, {0, 8, 9}}, {0x01FF, {0, 1, 2, 3, 4, 5, 7, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(host_requirement_codes(c.mask), c.codes) << c.mask;

  // Goes from a report to its text line. Hosting state 2 is required for the mask to be read, and
  // the permission state left at 0 keeps the earlier permission check from answering first.
  DesktopState blocked = *desktop_state_from_report(
      HostDesktopReport{.kind = R::HostingStatus, .blocker_mask = 0x0050, .hosting_state = 2});
  EXPECT_EQ(blocked, (DesktopState{.kind = K::HostNotReady, .requirements = {4}}));
  EXPECT_EQ(desktop_state_detail(blocked, "Desk"), std::vector<std::string>{"Install PipeWire on Desk."});

  // Built by hand to check the joined message: requirement lines follow the order of the vector,
  // with one newline between them.
  DesktopState two{.kind = K::HostNotReady, .requirements = {2, 4}};
  EXPECT_EQ(desktop_state_title(two, "Desk"), "Desk isn’t ready for Remote Desktop yet.");
  EXPECT_EQ(desktop_state_message(two, "Desk"), "Log in to a graphical desktop on Desk.\nInstall PipeWire on Desk.");
  EXPECT_EQ(desktop_state_actions(two), Actions{A::TryAgain});
}

TEST(DesktopState, FromPhase) {
  // Would give ViewOnly if it were consulted, so any row but the live one that let the report
  // through would fail.
  const HostDesktopReport streaming{.kind = R::Streaming, .view_only = 1, .picture_ready = 1};
  // A phase is written as kind, code, detail, value. The connecting row carries code 7 and value 3
  // and expects both dropped, while the reconnecting row expects its 9 and 4 kept. Among the
  // failures, status 8 reads detail as an open failure, 3, 6 and 9 read it as an end reason, and
  // 10 turns into HostBusy.
  const struct {
    ConnectPhase phase;
    std::optional<DesktopState> state;
  } cases[] = {
      {{P::Idle}, std::nullopt},
      {{P::Unavailable, 2}, of(K::Disconnected, 2)},
      {{P::Unavailable, 8}, of(K::Connecting, 8)},
      {{P::Unavailable, 4}, of(K::MeshStopped, 4)},
      {{P::Unavailable, 5}, of(K::MeshNotRunning, 5)},
      {{P::Unavailable, 6}, of(K::WaitingForMesh, 6)},
      {{P::Unavailable, 9}, of(K::DaemonRestartNeeded, 9)},
      {{P::Unavailable, 11}, of(K::PeerOffline, 11)},
      {{P::Unavailable, 12}, of(K::NotShared, 12)},
      {{P::Unavailable, 1}, of(K::WaitingForDirectLink, 1)},
      {{P::Unavailable, 13}, of(K::WaitingForDirectLink, 13)},
      {{P::Connecting, 7, 0, 3}, of(K::Connecting)},
      {{P::Live}, of(K::ViewOnly)},
      {{P::Reconnecting, 9, 0, 4}, DesktopState{.kind = K::Reconnecting, .code = 9, .value = 4}},
      {{P::Failed, 8, 0}, of(K::ThisDevice)},
      {{P::Failed, 8, 1}, of(K::Ended, 5)},
      {{P::Failed, 8, 3}, of(K::OpenFailed, 3)},
      {{P::Failed, 9, 11}, of(K::Ended, 11)},
      {{P::Failed, 3, 13}, of(K::Ended, 13)},
      {{P::Failed, 10, 14}, of(K::HostBusy, 14)},
      {{P::Failed, 6, 14}, of(K::Ended, 14)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_state_from_phase(c.phase, streaming), c.state)
        << int(c.phase.kind) << "/" << int(c.phase.code) << "/" << int(c.phase.detail);
  }
  // Follows a refused open through to its texts: detail 1 under status 8 becomes end reason 5,
  // which reads as declined.
  auto declined = *desktop_state_from_phase({P::Failed, 8, 1}, streaming);
  EXPECT_EQ(desktop_state_title(declined, "Desk"), "Not Allowed");
  EXPECT_EQ(desktop_state_message(declined, "Desk"), "Desk declined the connection.");
}

// The rows follow the order of the checks in desktop_state_from_report. Fields left out of a row
// stay at zero, so each row sets just what its branch needs.
TEST(DesktopState, FromReport) {
  using Report = HostDesktopReport;
  // Consent is tried from both sides: state 2 with the flag and state 3 without it both leave ask
  // false, and state 3 with 0x40 sets it. The view-only stream without a picture expects
  // Connecting, which fixes the order of those two checks.
  const struct {
    Report report;
    std::optional<DesktopState> state;
  } cases[] = {
      {{R::Starting}, of(K::Connecting)},
      {{.kind = R::HostingStatus, .flags = 0x40, .hosting_state = 2, .permission_state = 2},
       of(K::ScreenPermission, 0x40)},
      {{.kind = R::HostingStatus, .flags = 0x01, .hosting_state = 1}, of(K::ScreenPermission, 0x01)},
      {{.kind = R::HostingStatus, .blocker_mask = 0x10, .hosting_state = 0}, of(K::HostNotReadyUnknown)},
      {{.kind = R::HostingStatus, .hosting_state = 2, .consent_state = 2},
       DesktopState{.kind = K::Consent, .code = 2}},
      {{.kind = R::HostingStatus, .flags = 0x40, .hosting_state = 2, .consent_state = 2},
       DesktopState{.kind = K::Consent, .code = 2}},
      {{.kind = R::HostingStatus, .flags = 0x40, .hosting_state = 2, .consent_state = 3},
       DesktopState{.kind = K::Consent, .code = 3, .ask = true}},
      {{.kind = R::HostingStatus, .hosting_state = 2, .consent_state = 3}, DesktopState{.kind = K::Consent, .code = 3}},
      {{R::NoDisplay}, of(K::NoDisplay)},
      {{.kind = R::ScreenHidden, .why = 5}, of(K::ScreenHidden, 5)},
      {{.kind = R::Streaming, .view_only = 1, .picture_ready = 0}, of(K::Connecting)},
      {{.kind = R::Streaming, .view_only = 0, .picture_ready = 1}, std::nullopt},
      {{.kind = R::Streaming, .view_only = 1, .picture_ready = 1}, of(K::ViewOnly)},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_state_from_report(c.report), c.state) << int(c.report.kind);
}

}  // namespace
}  // namespace corvanta::desktop
