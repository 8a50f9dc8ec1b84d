/*
 * Turns a state of the uninstall into plain data for the window to draw. uninstall_screen visits
 * the state variant, and overload resolution picks the builder for the state it holds; Idle gives
 * no screen. The builders combine fixed texts with the fields of their state and leave wording
 * that depends on several flags to the free functions further down. Nothing is kept between calls,
 * so equal states give equal screens.
 */
#include "core/update/uninstall_screen.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <variant>

namespace corvanta::update {

namespace {

// Takes a definite action, so a button without one has to be built as a ScreenButton directly.
ScreenButton uninstall_screen_button(std::string_view label, UninstallAction action, bool suggested = false) {
  return ScreenButton{std::string(label), action, suggested};
}

// Copies the text, so the finished screen does not depend on the lifetime of the state it was
// built from.
ScreenText uninstall_screen_text(std::string_view text, ScreenTextStyle style = ScreenTextStyle::Plain) {
  return ScreenText{std::string(text), style};
}

// Members left out keep their defaults: no lines, nothing listed, and a window that may be closed.
// The named members must follow the declaration order of UninstallScreen, or the initializer does
// not compile.
UninstallScreen uninstall_screen_of(const uninstall_state::Checking&) {
  return UninstallScreen{.spinner = "Checking what needs to be removed…",
                         .buttons = {uninstall_screen_button("Cancel", UninstallAction::Cancel)}};
}

UninstallScreen uninstall_screen_of(const uninstall_state::Outdated& outdated) {
  return UninstallScreen{
      .lines = {uninstall_screen_text("The agent helper is out of date", ScreenTextStyle::Title),
                uninstall_screen_text(outdated_helper_text(outdated.version)),
                uninstall_screen_text(
                    "Uninstall Anyway leaves those integrations in place and removes only Corvanta’s own login "
                    "item.",
                    ScreenTextStyle::Secondary)},
      .buttons = {uninstall_screen_button("Cancel", UninstallAction::Cancel),
                  uninstall_screen_button("Uninstall Anyway", UninstallAction::UninstallAnyway, true)},
  };
}

// all_overridable is taken from the state and not worked out again from the blockers. It decides
// the advice line, which button is suggested and whether Uninstall Anyway exists, and these three
// have to change together.
UninstallScreen uninstall_screen_of(const uninstall_state::Blocked& blocked) {
  UninstallScreen screen{
      .lines = {uninstall_screen_text("Corvanta can’t be uninstalled yet", ScreenTextStyle::Title),
                uninstall_screen_text(blocked.all_overridable
                                          ? "Close what is listed below and try again, or uninstall anyway."
                                          : "Resolve what is listed below, then try again.")},
      .buttons = {uninstall_screen_button("Cancel", UninstallAction::Cancel),
                  uninstall_screen_button("Try Again", UninstallAction::TryAgain, !blocked.all_overridable)},
  };
  // Keeps the order of the blockers and gives each its own line, even when two have the same text.
  std::ranges::transform(blocked.blockers, std::back_inserter(screen.listed), blocker_line);
  if (blocked.all_overridable) {
    // Try Again is not suggested in this case, so the screen still has exactly one suggested
    // button.
    screen.buttons.push_back(uninstall_screen_button("Uninstall Anyway", UninstallAction::UninstallAnyway, true));
  }
  return screen;
}

// helper_present changes the wording and not the buttons: without a helper, the text promises no
// removal of integrations.
UninstallScreen uninstall_screen_of(const uninstall_state::Confirm& confirm) {
  return UninstallScreen{
      .lines = {uninstall_screen_text("Uninstall Corvanta?", ScreenTextStyle::Title),
                uninstall_screen_text(
                    confirm.helper_present
                        ? "Corvanta will remove the pi, Codex and scheduler integrations that its agent helper "
                          "installed, and stop starting at login. Your meshes, identity and other data in "
                          "~/.corvanta are kept."
                        : "Corvanta will stop starting at login. Your meshes, identity and other data in "
                          "~/.corvanta are kept.")},
      .buttons = {uninstall_screen_button("Cancel", UninstallAction::Cancel),
                  uninstall_screen_button("Uninstall", UninstallAction::Uninstall, true)},
  };
}

// The failure text is shown as it comes. "Nothing else was changed" may appear only when the
// helper cannot have acted, because a helper that failed midway may already have removed
// something.
UninstallScreen uninstall_screen_of(const uninstall_state::Failed& failed) {
  return UninstallScreen{
      .lines = {uninstall_screen_text("Corvanta couldn’t be uninstalled", ScreenTextStyle::Title),
                uninstall_screen_text(failed.text),
                uninstall_screen_text(
                    failed.helper_may_have_acted
                        ? "The agent helper may have removed some of its integrations. Corvanta still starts "
                          "at login; try again to finish uninstalling."
                        : "Nothing else was changed.",
                    ScreenTextStyle::Secondary)},
      .buttons = {uninstall_screen_button("Cancel", UninstallAction::Cancel),
                  uninstall_screen_button("Try Again", UninstallAction::TryAgain, true)},
  };
}

// The one builder that clears closable. With no buttons either, this screen gives the user nothing
// to press until the state changes.
UninstallScreen uninstall_screen_of(const uninstall_state::Removing&) {
  return UninstallScreen{.spinner = "Removing Corvanta’s integrations…", .closable = false};
}

// The order of the pushes is the order on screen: title, the helper's notes, what became of the
// integrations, the login error, then the two closing lines.
UninstallScreen uninstall_screen_of(const uninstall_state::Finished& finished) {
  UninstallScreen screen;
  screen.lines.push_back(uninstall_screen_text(
      finished_title(finished.integrations_removed, finished.login_error.has_value()), ScreenTextStyle::Title));
  for (const std::string& note : finished.notes) screen.lines.push_back(uninstall_screen_text(note));
  // The returned vector is a temporary that lives for the whole loop, so its strings can be moved
  // out. The notes above belong to the const state and are copied.
  for (std::string& line : integration_lines(finished.integrations_removed, finished.removed_some_before_failure,
                                             finished.integrations_skipped, finished.removed_earlier)) {
    screen.lines.push_back(ScreenText{std::move(line), ScreenTextStyle::Plain});
  }
  if (finished.login_error) screen.lines.push_back(uninstall_screen_text(*finished.login_error));
  screen.lines.push_back(uninstall_screen_text(kDataKeptLine));
  screen.lines.push_back(uninstall_screen_text(kRemovePackageLine));
  // Built directly because it has no action to send.
  screen.buttons.push_back(ScreenButton{"Quit Corvanta", std::nullopt, true});
  return screen;
}

}  // namespace

// A full removal needs no line here, since the title already tells of it. Otherwise the lines add
// up: with removed_earlier, removed_some_before_failure and integrations_skipped all set, the
// result is the earlier line, the before-failure line and the left-in-place line.
std::vector<std::string> integration_lines(bool integrations_removed, bool removed_some_before_failure,
                                           bool integrations_skipped, bool removed_earlier) {
  std::vector<std::string> lines;
  if (integrations_removed) return lines;
  if (removed_earlier) {
    lines.emplace_back("The agent helper’s pi, Codex and scheduler integrations were already removed earlier.");
  }
  if (removed_some_before_failure) {
    lines.emplace_back(
        "The agent helper may have removed some of its pi, Codex and scheduler integrations before it failed.");
    // "It" is the helper named in the line before, so this text makes sense only right after that
    // one.
    if (integrations_skipped) lines.emplace_back("Any integrations it did not remove were left in place.");
  }
  // An earlier removal accounts for the skipped integrations, and a partial failure has its own
  // wording above. Saying "not removed" next to either would contradict it.
  if (!removed_earlier && !removed_some_before_failure && integrations_skipped) {
    lines.emplace_back("The agent helper’s pi, Codex and scheduler integrations were not removed.");
  }
  return lines;
}

std::string outdated_helper_text(std::optional<uint32_t> version) {
  // Tests whether a version is present, not its value, so version 0 would still be printed as a
  // number.
  const std::string what = version ? "on this computer (version " + std::to_string(*version) + ") is too old"
                                   : std::string("on this computer couldn’t be used or is too old");
  return "The agent helper " + what +
         " to remove Corvanta’s pi/Codex/scheduler integrations; open an agent session from the Corvanta iPhone app "
         "to update it, then try again.";
}

// The results view string literals, so they stay valid after the call.
std::string_view finished_title(bool integrations_removed, bool has_login_error) {
  if (integrations_removed) {
    return has_login_error ? "Corvanta was only partly uninstalled" : "Corvanta’s integrations were removed";
  }
  return has_login_error ? "Corvanta couldn’t be removed from login" : "Corvanta no longer starts at login";
}

// An id "x" with the detail "busy" gives "• x (busy)", and an id "y" without a detail gives "• y".
std::string blocker_line(const Blocker& blocker) {
  std::string line = "• " + blocker.id;
  if (blocker.detail) line += " (" + *blocker.detail + ")";
  return line;
}

std::optional<UninstallScreen> uninstall_screen(const UninstallState& state) {
  return std::visit(
      [](const auto& shown) -> std::optional<UninstallScreen> {
        // Must be if constexpr: uninstall_screen_of has no overload for Idle, so with a plain if
        // the other branch would not compile. A new state without an overload also fails to
        // compile here, which keeps it from going unshown. The decay strips const and the
        // reference, without which the comparison would never match.
        if constexpr (std::is_same_v<std::decay_t<decltype(shown)>, uninstall_state::Idle>) {
          return std::nullopt;
        } else {
          return uninstall_screen_of(shown);
        }
      },
      state);
}

}  // namespace corvanta::update
