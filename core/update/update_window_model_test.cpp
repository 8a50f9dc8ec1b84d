/*
 * Checks the functions that turn an update view or a button label into what the update window
 * shows and does. Views go into update_window_props, update_buttons and unavailable_options, and
 * labels go into update_button_effect and is_answer_label. The exact label text ties the two
 * halves together, so a wording change has to be made on both sides.
 */
#include "core/update/update_window_model.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

// These two views differ only in the last member, which decides whether Install Update can be
// used.
const UpdateViewState kWindowInstallable = update_view::Available{"0.3.5", "0.3.4", "Notes", true};
const UpdateViewState kWindowNotInstallable = update_view::Available{"0.3.5", "0.3.4", "Notes", false};

// Each row holds the complete expected result for one view. Only the two Available rows expect a
// size, 532 by 370. They list the same three buttons, but the second member of UpdateButtons is
// empty when the update cannot be installed.
TEST(UpdateWindowModel, EveryViewHasItsTitleSizeCloseButtonAndButtons) {
  struct Case {
    UpdateViewState view;
    UpdateWindowProps props;
    UpdateButtons buttons;
  } cases[] = {
      {update_view::Idle{}, {"", false, false, {}}, {}},
      {update_view::AskAutomaticChecks{}, {"", false, false, {}}, {{"Don’t Check", "Check Automatically"}, "Check Automatically"}},
      {update_view::Checking{}, {"Updating Corvanta", false, false, {}}, {{"Cancel"}, {}}},
      {update_view::UpToDate{"0.3.4"}, {"", false, true, {}}, {{"OK"}, "OK"}},
      {kWindowInstallable,
       {"Software Update", true, true, std::pair{532, 370}},
       {{"Skip This Version", "Remind Me Later", "Install Update"}, "Install Update"}},
      {kWindowNotInstallable,
       {"Software Update", true, true, std::pair{532, 370}},
       {{"Skip This Version", "Remind Me Later", "Install Update"}, {}}},
      {update_view::Downloading{1, 2}, {"Updating Corvanta", false, false, {}}, {{"Cancel"}, {}}},
      {update_view::ReadyToInstall{"0.3.5"}, {"Updating Corvanta", false, true, {}}, {{"Install and Relaunch"}, "Install and Relaunch"}},
      {update_view::Installing{}, {"Updating Corvanta", false, false, {}}, {}},
      {update_view::Failed{"x"}, {"", false, true, {}}, {{"OK"}, "OK"}},
  };
  for (const Case& c : cases) {
    // The index tells which kind of view failed; both Available rows print the same one.
    EXPECT_EQ(update_window_props(c.view), c.props) << c.view.index();
    EXPECT_EQ(update_buttons(c.view), c.buttons) << c.view.index();
  }
}

TEST(UpdateWindowModel, UnavailableOptionsInTheirOrder) {
  const UnavailableOption skip{"Skip This Version", "Skipping a version is not available on Linux yet."};
  const UnavailableOption future{"Automatically download and install updates in the future",
                                 "Automatic installation is not available on Linux yet."};
  EXPECT_EQ(unavailable_options(update_view::AskAutomaticChecks{}),
            (std::vector<UnavailableOption>{{"Automatically download and install updates",
                                             "Automatic installation is not available on Linux yet."}}));
  EXPECT_EQ(unavailable_options(kWindowInstallable), (std::vector<UnavailableOption>{skip, future}));
  // The comparison includes order: Install Update comes between the other two entries, not after
  // them.
  EXPECT_EQ(unavailable_options(kWindowNotInstallable),
            (std::vector<UnavailableOption>{
                skip, {"Install Update", "This system has no package manager Corvanta can install updates through."},
                future}));
  for (const UpdateViewState& view :
       {UpdateViewState{update_view::Idle{}}, UpdateViewState{update_view::Checking{}}, UpdateViewState{update_view::Failed{"x"}}}) {
    EXPECT_TRUE(unavailable_options(view).empty()) << view.index();
  }
  // A reason is expected only for a label that the view lists as unavailable; for others the
  // answer is nullopt.
  EXPECT_EQ(unavailable_reason(kWindowInstallable, "Install Update"), std::nullopt);
  EXPECT_EQ(unavailable_reason(kWindowNotInstallable, "Remind Me Later"), std::nullopt);
  EXPECT_EQ(unavailable_reason(kWindowInstallable, "Skip This Version"), skip.reason);
}

// The label with the curly apostrophe has an effect and the one with the straight apostrophe has
// none, so matching is by exact text. Skip This Version maps to None although the window lists it,
// in line with its entry among the unavailable options.
TEST(UpdateWindowModel, EachLabelHasItsEffect) {
  struct Case {
    std::string_view label;
    UpdateButtonEffect effect;
    bool answers;
  } cases[] = {
      {"OK", UpdateButtonEffect::ClearResult, false},
      {"Remind Me Later", UpdateButtonEffect::ClearResult, false},
      {"Cancel", UpdateButtonEffect::CancelJob, false},
      {"Install Update", UpdateButtonEffect::StartDownload, false},
      {"Install and Relaunch", UpdateButtonEffect::StartInstall, false},
      {"Check Automatically", UpdateButtonEffect::EnableAutomaticChecks, true},
      {"Don’t Check", UpdateButtonEffect::DisableAutomaticChecks, true},
      {"Don't Check", UpdateButtonEffect::None, false},
      {"Skip This Version", UpdateButtonEffect::None, false},
      {"", UpdateButtonEffect::None, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_button_effect(c.label), c.effect) << c.label;
    EXPECT_EQ(is_answer_label(c.label), c.answers) << c.label;
  }
}

// The byte count picks the unit, not the rounded value: 999'999 bytes print as 1000 KB and
// 1'000'000 as 1.0 MB. Each side picks its own unit, as in 3 KB of 3.4 MB. The last row is the
// largest uint64_t, where adding to the value before dividing would wrap around.
TEST(UpdateWindowModel, TransferProgressInKilobytesRoundedUpThenMegabytes) {
  struct Case {
    uint64_t received, total;
    std::string_view text;
  } cases[] = {
      {2500, 3'400'000, "3 KB of 3.4 MB"},
      {0, 0, "0 KB of 0 KB"},
      {1, 1000, "1 KB of 1 KB"},
      {1001, 999'999, "2 KB of 1000 KB"},
      {1'000'000, 12'345'678, "1.0 MB of 12.3 MB"},
      {18'446'744'073'709'551'615u, 18'446'744'073'709'551'615u, "18446744073709.6 MB of 18446744073709.6 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_transfer_progress(c.received, c.total), c.text);
}

}  // namespace
}  // namespace corvanta::update
