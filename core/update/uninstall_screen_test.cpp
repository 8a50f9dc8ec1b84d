/*
 * Pins the wording and layout of the uninstall screens. The text functions are checked on their
 * own first, then whole screens are compared with ==, so a changed line, style, button order or
 * suggested mark fails a case. The outdated screen takes its expected text from
 * outdated_helper_text itself, whose wording an earlier test already pins, and the finished
 * screens reuse the constants for their closing lines.
 */
#include "core/update/uninstall_screen.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

using namespace uninstall_state;

// The four lines are spelled out again here because integration_lines holds them as literals of
// its own. A change of wording there has to be repeated here.
const std::string kEarlierLine =
    "The agent helper’s pi, Codex and scheduler integrations were already removed earlier.";
const std::string kBeforeFailureLine =
    "The agent helper may have removed some of its pi, Codex and scheduler integrations before it failed.";
const std::string kLeftInPlaceLine = "Any integrations it did not remove were left in place.";
const std::string kNotRemovedLine = "The agent helper’s pi, Codex and scheduler integrations were not removed.";

// Follows the precedence in integration_lines. The row (false, true, true, true) passes the early
// return, adds the earlier line and the before-failure line and, because something was skipped,
// the left-in-place line; the not-removed line stays out since it requires the other two flags to
// be false.
TEST(UninstallScreenText, IntegrationLinesFollowWhatTheHelperDid) {
  struct Case {
    // Same order as the parameters of integration_lines. All four are bool, so swapped values
    // would compile without complaint.
    bool removed, some_before_failure, skipped, earlier;
    std::vector<std::string> lines;
  };
  // The first row sets all the flags and expects no lines, which shows that a full removal
  // outranks the rest.
  const Case cases[] = {
      {true, true, true, true, {}},
      {false, false, false, false, {}},
      {false, false, false, true, {kEarlierLine}},
      // An earlier removal covers the skipped integrations: no "not removed".
      {false, false, true, true, {kEarlierLine}},
      {false, true, false, false, {kBeforeFailureLine}},
      {false, true, true, false, {kBeforeFailureLine, kLeftInPlaceLine}},
      {false, true, true, true, {kEarlierLine, kBeforeFailureLine, kLeftInPlaceLine}},
      {false, false, true, false, {kNotRemovedLine}},
  };
  for (const Case& c : cases) {
    // GoogleTest writes a bool in a message as a word, so the row (false, true, true, false) is
    // reported as "falsetruetruefalse". The lines are compared in order, so the right texts in the
    // wrong sequence fail too.
    EXPECT_EQ(integration_lines(c.removed, c.some_before_failure, c.skipped, c.earlier), c.lines)
        << c.removed << c.some_before_failure << c.skipped << c.earlier;
  }
}

// 4294967295 is the largest uint32_t; formatting it through a signed 32-bit type would print -1.
TEST(UninstallScreenText, OutdatedHelperTextNamesTheVersionInDecimal) {
  // The advice after the reason is the same with and without a version, so one tail serves all
  // three checks.
  const std::string tail =
      " to remove Corvanta’s pi/Codex/scheduler integrations; open an agent session from the Corvanta iPhone app to "
      "update it, then try again.";
  EXPECT_EQ(outdated_helper_text(271u), "The agent helper on this computer (version 271) is too old" + tail);
  EXPECT_EQ(outdated_helper_text(4294967295u),
            "The agent helper on this computer (version 4294967295) is too old" + tail);
  EXPECT_EQ(outdated_helper_text(std::nullopt),
            "The agent helper on this computer couldn’t be used or is too old" + tail);
}

// Covers all four combinations of the two flags, so no title can change unnoticed.
TEST(UninstallScreenText, FinishedTitleByIntegrationsAndLoginError) {
  EXPECT_EQ(finished_title(false, false), "Corvanta no longer starts at login");
  EXPECT_EQ(finished_title(false, true), "Corvanta couldn’t be removed from login");
  EXPECT_EQ(finished_title(true, false), "Corvanta’s integrations were removed");
  EXPECT_EQ(finished_title(true, true), "Corvanta was only partly uninstalled");
}

ScreenText shown_title(std::string text) { return {std::move(text), ScreenTextStyle::Title}; }
// Takes a std::string, and a string_view does not convert to one implicitly. That is why the cases
// below wrap kDataKeptLine and kRemovePackageLine in std::string.
ScreenText shown_plain(std::string text) { return {std::move(text), ScreenTextStyle::Plain}; }
ScreenText shown_secondary(std::string text) { return {std::move(text), ScreenTextStyle::Secondary}; }
ScreenButton shown_button(std::string label, UninstallAction action, bool suggested = false) {
  return {std::move(label), action, suggested};
}
const ScreenButton kShownCancel = shown_button("Cancel", UninstallAction::Cancel);
// Has no action, unlike what shown_button can build, so a quit button that started sending one
// would fail the finished cases.
const ScreenButton kShownQuit{"Quit Corvanta", std::nullopt, true};
// The kind stays at its default because the screen shows the id and detail of a blocker but not
// its kind. The screen does not read the overridable flag of a single blocker either; what counts
// is the second member of Blocked.
Blocker shown_blocker(std::string id, std::optional<std::string> detail, bool overridable) {
  return Blocker{std::move(id), std::move(detail), BlockerKind{}, overridable};
}

// Holds at least one case for each state that has a window, and more where a flag or an optional
// field changes the screen. States are built directly, so no model has to be driven into them.
TEST(UninstallScreen, EachStateHasItsLinesAndButtons) {
  struct Case {
    // Printed when a case fails, since the table rows have no other label.
    const char* name;
    UninstallState state;
    UninstallScreen screen;
  };
  // Stands for any login error: the screen must show the text unchanged, system message included.
  const std::string gone = "Corvanta could not stop starting at login: Permission denied (os error 13)";
  // Members that a case leaves out are still compared, at their defaults. The checking case
  // therefore also demands no lines, nothing listed and a closable window, and the removing case
  // demands that there are no buttons.
  const Case cases[] = {
      {"checking", Checking{}, {.spinner = "Checking what needs to be removed…", .buttons = {kShownCancel}}},
      {"removing", Removing{}, {.spinner = "Removing Corvanta’s integrations…", .closable = false}},
      {"outdated",
       Outdated{271},
       {.lines = {shown_title("The agent helper is out of date"), shown_plain(outdated_helper_text(271u)),
                  shown_secondary("Uninstall Anyway leaves those integrations in place and removes only Corvanta’s own "
                                  "login item.")},
        .buttons = {kShownCancel, shown_button("Uninstall Anyway", UninstallAction::UninstallAnyway, true)}}},
      {"blocked, all overridable",
       Blocked{{shown_blocker("session 12", "open in a terminal", true), shown_blocker("y", std::nullopt, true)}, true},
       {.lines = {shown_title("Corvanta can’t be uninstalled yet"),
                  shown_plain("Close what is listed below and try again, or uninstall anyway.")},
        .listed = {"• session 12 (open in a terminal)", "• y"},
        .buttons = {kShownCancel, shown_button("Try Again", UninstallAction::TryAgain),
                    shown_button("Uninstall Anyway", UninstallAction::UninstallAnyway, true)}}},
      {"blocked, one not overridable",
       Blocked{{shown_blocker("session 12", std::nullopt, true), shown_blocker("x", "busy", false)}, false},
       {.lines = {shown_title("Corvanta can’t be uninstalled yet"),
                  shown_plain("Resolve what is listed below, then try again.")},
        .listed = {"• session 12", "• x (busy)"},
        .buttons = {kShownCancel, shown_button("Try Again", UninstallAction::TryAgain, true)}}},
      {"confirm with helper",
       Confirm{true},
       {.lines = {shown_title("Uninstall Corvanta?"),
                  shown_plain(
                      "Corvanta will remove the pi, Codex and scheduler integrations that its agent helper "
                      "installed, and stop starting at login. Your meshes, identity and other data in ~/.corvanta "
                      "are kept.")},
        .buttons = {kShownCancel, shown_button("Uninstall", UninstallAction::Uninstall, true)}}},
      {"confirm without helper",
       Confirm{false},
       {.lines = {shown_title("Uninstall Corvanta?"),
                  shown_plain(
                      "Corvanta will stop starting at login. Your meshes, identity and other data in ~/.corvanta "
                      "are kept.")},
        .buttons = {kShownCancel, shown_button("Uninstall", UninstallAction::Uninstall, true)}}},
      {"failed, nothing changed",
       Failed{"Removing the scheduled tasks failed: busy", false},
       {.lines = {shown_title("Corvanta couldn’t be uninstalled"),
                  shown_plain("Removing the scheduled tasks failed: busy"),
                  shown_secondary("Nothing else was changed.")},
        .buttons = {kShownCancel, shown_button("Try Again", UninstallAction::TryAgain, true)}}},
      {"failed after the helper ran",
       Failed{"The agent helper returned a result Corvanta could not read.", true},
       {.lines = {shown_title("Corvanta couldn’t be uninstalled"),
                  shown_plain("The agent helper returned a result Corvanta could not read."),
                  shown_secondary(
                      "The agent helper may have removed some of its integrations. Corvanta still starts at "
                      "login; try again to finish uninstalling.")},
        .buttons = {kShownCancel, shown_button("Try Again", UninstallAction::TryAgain, true)}}},
      {"finished with notes",
       Finished{.notes = {"Removed the pi extension.", "Stopped 2 timers."}, .integrations_removed = true},
       {.lines = {shown_title("Corvanta’s integrations were removed"), shown_plain("Removed the pi extension."),
                  shown_plain("Stopped 2 timers."), shown_plain(std::string(kDataKeptLine)),
                  shown_plain(std::string(kRemovePackageLine))},
        .buttons = {kShownQuit}}},
      {"finished, login item kept",
       Finished{.login_error = gone, .integrations_removed = true},
       {.lines = {shown_title("Corvanta was only partly uninstalled"), shown_plain(gone),
                  shown_plain(std::string(kDataKeptLine)), shown_plain(std::string(kRemovePackageLine))},
        .buttons = {kShownQuit}}},
      {"finished after a skipped helper",
       Finished{.integrations_skipped = true},
       {.lines = {shown_title("Corvanta no longer starts at login"), shown_plain(kNotRemovedLine),
                  shown_plain(std::string(kDataKeptLine)), shown_plain(std::string(kRemovePackageLine))},
        .buttons = {kShownQuit}}},
  };
  for (const Case& c : cases) {
    std::optional<UninstallScreen> screen = uninstall_screen(c.state);
    // Must be fatal, because the next line dereferences the optional. A missing screen ends the
    // whole test, while a mere difference lets the remaining cases run.
    ASSERT_TRUE(screen) << c.name;
    EXPECT_EQ(*screen, c.screen) << c.name;
  }
  // Kept out of the table because a Case holds a screen and cannot express that there is none.
  EXPECT_EQ(uninstall_screen(Idle{}), std::nullopt);
}

}  // namespace
}  // namespace corvanta::update
