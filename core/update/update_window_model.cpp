/*
 * Maps each update view to the window's properties, buttons, greyed options and texts, and maps a
 * button label back to its effect. Labels act as the keys between these tables: the same constants
 * name a button, find its unavailability reason and select its effect. Changing a label through
 * its shared constant keeps the tables in step, while a separate literal would break the match.
 * Nothing here holds state, so results depend only on the arguments.
 */
#include "core/update/update_window_model.hpp"

#include <cstdio>
#include <type_traits>

namespace corvanta::update {
namespace {

constexpr std::string_view kUpdatingTitle = "Updating Corvanta";
constexpr std::string_view kSoftwareUpdateTitle = "Software Update";
constexpr std::pair<int, int> kAvailableWindowSize = {532, 370};

constexpr std::string_view kAutomaticInstallReason = "Automatic installation is not available on Linux yet.";
constexpr UnavailableOption kAskAutomaticInstall = {"Automatically download and install updates",
                                                    kAutomaticInstallReason};
// Reuses the button's own label constant so that unavailable_reason can find this entry when asked
// about the button; kNoPackageManager does the same for the install button.
constexpr UnavailableOption kSkipVersion = {kSkipVersionLabel, "Skipping a version is not available on Linux yet."};
constexpr UnavailableOption kNoPackageManager = {
    kInstallUpdateLabel, "This system has no package manager Corvanta can install updates through."};
constexpr UnavailableOption kAvailableAutomaticInstall = {"Automatically download and install updates in the future",
                                                          kAutomaticInstallReason};

std::string transfer_size(uint64_t bytes) {
  char text[32];
  if (bytes < 1'000'000) {
    // Rounding up keeps a small nonzero transfer from showing as 0 KB: 1 byte gives 1 KB and 2500
    // bytes give 3 KB, while 0 stays 0 KB. The largest value in this branch, 999999 bytes, prints
    // 1000 KB. The cast matches %llu, since uint64_t may be a different type of the same width.
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 999) / 1000));
  } else {
    // Units are decimal, so 3400000 bytes print 3.4 MB.
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1'000'000.0);
  }
  return text;
}

}  // namespace

UpdateWindowProps update_window_props(const UpdateViewState& view) {
  using namespace update_view;
  return std::visit(
      [](const auto& shown) -> UpdateWindowProps {
        using V = std::decay_t<decltype(shown)>;
        if constexpr (std::is_same_v<V, Available>) return {kSoftwareUpdateTitle, true, true, kAvailableWindowSize};
        if constexpr (std::is_same_v<V, UpToDate> || std::is_same_v<V, Failed>) return {"", false, true, {}};
        if constexpr (std::is_same_v<V, ReadyToInstall>) return {kUpdatingTitle, false, true, {}};
        if constexpr (std::is_same_v<V, Checking> || std::is_same_v<V, Downloading> || std::is_same_v<V, Installing>)
          return {kUpdatingTitle, false, false, {}};
        // Idle and AskAutomaticChecks end up here.
        return {"", false, false, {}};
      },
      view);
}

UpdateButtons update_buttons(const UpdateViewState& view) {
  using namespace update_view;
  return std::visit(
      [](const auto& shown) -> UpdateButtons {
        using V = std::decay_t<decltype(shown)>;
        // The compile-time branches are needed because the lambda is instantiated for each view
        // type, and shown.installable below exists only in Available.
        if constexpr (std::is_same_v<V, AskAutomaticChecks>)
          return {{kDontCheckLabel, kCheckAutomaticallyLabel}, kCheckAutomaticallyLabel};
        if constexpr (std::is_same_v<V, Checking> || std::is_same_v<V, Downloading>) return {{kCancelLabel}, {}};
        if constexpr (std::is_same_v<V, UpToDate> || std::is_same_v<V, Failed>) return {{kOkLabel}, kOkLabel};
        if constexpr (std::is_same_v<V, Available>) {
          std::optional<std::string_view> default_label;
          // When the package cannot be installed, the install button is still listed but no
          // default is set, so Enter does not land on it.
          if (shown.installable) default_label = kInstallUpdateLabel;
          return {{kSkipVersionLabel, kRemindLaterLabel, kInstallUpdateLabel}, default_label};
        }
        if constexpr (std::is_same_v<V, ReadyToInstall>) return {{kInstallRelaunchLabel}, kInstallRelaunchLabel};
        // Idle and Installing have no buttons; a running installation offers no Cancel.
        return {};
      },
      view);
}

std::vector<UnavailableOption> unavailable_options(const UpdateViewState& view) {
  if (view_is<update_view::AskAutomaticChecks>(view)) return {kAskAutomaticInstall};
  if (const auto* available = std::get_if<update_view::Available>(&view)) {
    if (available->installable) return {kSkipVersion, kAvailableAutomaticInstall};
    // The extra entry gives the install button a reason exactly when installable is false.
    return {kSkipVersion, kNoPackageManager, kAvailableAutomaticInstall};
  }
  return {};
}

std::optional<std::string_view> unavailable_reason(const UpdateViewState& view, std::string_view label) {
  for (const UnavailableOption& option : unavailable_options(view)) {
    // The returned view outlives the temporary vector because the reasons refer to string
    // literals.
    if (option.label == label) return option.reason;
  }
  return std::nullopt;
}

// Depends on the label alone, not on whether the option is available in the current view.
// kSkipVersionLabel and unknown labels fall through to None.
UpdateButtonEffect update_button_effect(std::string_view label) {
  if (label == kOkLabel || label == kRemindLaterLabel) return UpdateButtonEffect::ClearResult;
  if (label == kCancelLabel) return UpdateButtonEffect::CancelJob;
  if (label == kInstallUpdateLabel) return UpdateButtonEffect::StartDownload;
  if (label == kInstallRelaunchLabel) return UpdateButtonEffect::StartInstall;
  if (label == kCheckAutomaticallyLabel) return UpdateButtonEffect::EnableAutomaticChecks;
  if (label == kDontCheckLabel) return UpdateButtonEffect::DisableAutomaticChecks;
  return UpdateButtonEffect::None;
}

bool is_answer_label(std::string_view label) { return label == kCheckAutomaticallyLabel || label == kDontCheckLabel; }

std::string format_transfer_progress(uint64_t received, uint64_t total) {
  // Each side picks its own unit, so 3000 and 3400000 bytes read "3 KB of 3.4 MB".
  return transfer_size(received) + " of " + transfer_size(total);
}

std::string up_to_date_text(std::string_view installed) {
  return "Corvanta " + std::string(installed) + " is currently the newest version available.";
}

std::string available_text(std::string_view version, std::string_view installed) {
  return "Corvanta " + std::string(version) + " is now available\u2014you have " + std::string(installed) +
         ". Would you like to download it now?";
}

}  // namespace corvanta::update
