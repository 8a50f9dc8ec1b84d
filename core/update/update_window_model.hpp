#pragma once
// What the update window shows for each view: its title, size and close
// button, its buttons and which one is the default, the options shown but
// unavailable on this platform, the page texts, what each button does, and
// the download caption. Pure tables; the window only builds widgets from
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/update_view_state.hpp"

namespace corvanta::update {

inline constexpr std::string_view kDontCheckLabel = "Don\u2019t Check";
inline constexpr std::string_view kCheckAutomaticallyLabel = "Check Automatically";
inline constexpr std::string_view kCancelLabel = "Cancel";
inline constexpr std::string_view kOkLabel = "OK";
inline constexpr std::string_view kSkipVersionLabel = "Skip This Version";
inline constexpr std::string_view kRemindLaterLabel = "Remind Me Later";
inline constexpr std::string_view kInstallUpdateLabel = "Install Update";
inline constexpr std::string_view kInstallRelaunchLabel = "Install and Relaunch";

inline constexpr std::string_view kSavingPreferencesText = "Saving update preferences\u2026";

inline constexpr std::string_view kAskChecksTitle = "Check for updates automatically?";
inline constexpr std::string_view kAskChecksText =
    "Should Corvanta automatically check for updates? You can always check for updates manually from the "
    "Corvanta menu.";
inline constexpr std::string_view kCheckingTitle = "Checking for updates\u2026";
inline constexpr std::string_view kUpToDateTitle = "You\u2019re up to date!";
inline constexpr std::string_view kAvailableTitle = "A new version of Corvanta is available!";
inline constexpr std::string_view kDownloadingTitle = "Downloading update\u2026";
inline constexpr std::string_view kReadyToInstallTitle = "Ready to Install";
inline constexpr std::string_view kInstallingTitle = "Installing update\u2026";
inline constexpr std::string_view kFailedTitle = "Update Error!";

struct UpdateWindowProps {
  std::string_view title;
  bool resizable = false;
  bool close_button = false;
  // Absent: the content's natural size.
  std::optional<std::pair<int, int>> default_size;
  friend bool operator==(const UpdateWindowProps&, const UpdateWindowProps&) = default;
};

// Idle has no window; it reads as an untitled fixed one.
UpdateWindowProps update_window_props(const UpdateViewState& view);

struct UpdateButtons {
  std::vector<std::string_view> labels;
  // The button that carries the default class, takes Enter and the focus.
  std::optional<std::string_view> default_label;
  friend bool operator==(const UpdateButtons&, const UpdateButtons&) = default;
};

UpdateButtons update_buttons(const UpdateViewState& view);

// An option shown greyed, with the reason as its tooltip and description.
struct UnavailableOption {
  std::string_view label;
  std::string_view reason;
  friend bool operator==(const UnavailableOption&, const UnavailableOption&) = default;
};

std::vector<UnavailableOption> unavailable_options(const UpdateViewState& view);

// The reason of `label` among the view's unavailable options.
std::optional<std::string_view> unavailable_reason(const UpdateViewState& view, std::string_view label);

enum class UpdateButtonEffect : uint8_t {
  None,
  ClearResult,
  CancelJob,
  StartDownload,
  StartInstall,
  EnableAutomaticChecks,
  DisableAutomaticChecks,
};

UpdateButtonEffect update_button_effect(std::string_view label);

// Whether a click on `label` answers the automatic-checks question, whose
// buttons wait greyed while the answer is saved.
bool is_answer_label(std::string_view label);

// "3 KB of 3.4 MB": kilobytes rounded up below a megabyte, else megabytes
// with one decimal.
std::string format_transfer_progress(uint64_t received, uint64_t total);

std::string up_to_date_text(std::string_view installed);
std::string available_text(std::string_view version, std::string_view installed);

}  // namespace corvanta::update
