#pragma once
// What the uninstall window shows for each state of the uninstall: its
// lines, the listed blockers, its buttons and whether it may be closed. The
// window only turns this into widgets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/uninstall_model.hpp"

namespace corvanta::update {

inline constexpr std::string_view kUninstallWindowTitle = "Uninstall Corvanta";
inline constexpr std::string_view kUninstallMenuLabel = "Uninstall Corvanta…";
inline constexpr std::string_view kDataKeptLine = "Your Corvanta data in ~/.corvanta was kept.";
inline constexpr std::string_view kRemovePackageLine =
    "Quit Corvanta, then remove the corvanta-linux package with your package manager.";

// The lines that say what became of the agent helper's integrations on the
// finished screen, in order.
std::vector<std::string> integration_lines(bool integrations_removed, bool removed_some_before_failure,
                                           bool integrations_skipped, bool removed_earlier);

// Why an agent helper of that version (or of no readable version) cannot
// remove the integrations, and what to do about it.
std::string outdated_helper_text(std::optional<uint32_t> version);

// The finished screen's title.
std::string_view finished_title(bool integrations_removed, bool has_login_error);

// "• id", then " (detail)" when there is one.
std::string blocker_line(const Blocker& blocker);

enum class ScreenTextStyle : uint8_t { Plain, Title, Secondary };

struct ScreenText {
  std::string text;
  ScreenTextStyle style = ScreenTextStyle::Plain;
  friend bool operator==(const ScreenText&, const ScreenText&) = default;
};

struct ScreenButton {
  std::string label;
  // What the button sends; none for the button that quits the application.
  std::optional<UninstallAction> action;
  bool suggested = false;
  friend bool operator==(const ScreenButton&, const ScreenButton&) = default;
};

struct UninstallScreen {
  // A running step: its line beside a spinner, before everything else.
  std::optional<std::string> spinner;
  std::vector<ScreenText> lines;
  // The blockers, one line each, in a list of their own below the lines.
  std::vector<std::string> listed;
  std::vector<ScreenButton> buttons;
  // False while the helper or the login item is being removed.
  bool closable = true;
  friend bool operator==(const UninstallScreen&, const UninstallScreen&) = default;
};

// None for Idle: no window then.
std::optional<UninstallScreen> uninstall_screen(const UninstallState& state);

}  // namespace corvanta::update
