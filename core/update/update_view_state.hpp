#pragma once
// What the update window shows, the fixed failure texts, and how a finished
// check reads as a view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/update/update_platform.hpp"

namespace corvanta::update {

inline constexpr std::string_view kFeedRetrievalFailed =
    "An error occurred in retrieving update information. Please try again later.";
inline constexpr std::string_view kFeedParseFailed = "An error occurred while parsing the update feed.";
inline constexpr std::string_view kUpdaterFailed = "An error occurred while running the updater. Please try again later.";
inline constexpr std::string_view kDownloadFailed =
    "An error occurred while downloading the update. Please try again later.";
inline constexpr std::string_view kInstallFailed =
    "An error occurred while installing the update. Please try again later.";
inline constexpr std::string_view kNoUpdateFeed = "No signed update feed is configured.";

namespace update_view {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct AskAutomaticChecks {
  friend bool operator==(const AskAutomaticChecks&, const AskAutomaticChecks&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {
  std::string installed;
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Available {
  std::string version;
  std::string installed;
  std::string notes;
  bool installable = false;
  friend bool operator==(const Available&, const Available&) = default;
};
struct Downloading {
  uint64_t received = 0;
  uint64_t total = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct ReadyToInstall {
  std::string version;
  friend bool operator==(const ReadyToInstall&, const ReadyToInstall&) = default;
};
struct Installing {
  friend bool operator==(const Installing&, const Installing&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace update_view

// The variant order is fixed: the window names a shown state by its index.
using UpdateViewState =
    std::variant<update_view::Idle, update_view::AskAutomaticChecks, update_view::Checking, update_view::UpToDate,
                 update_view::Available, update_view::Downloading, update_view::ReadyToInstall,
                 update_view::Installing, update_view::Failed>;

template <typename T>
bool view_is(const UpdateViewState& view) {
  return std::holds_alternative<T>(view);
}

// The view a finished check offers, or none for a quiet or stale one.
std::optional<UpdateViewState> check_candidate_view(const CheckOutcome& outcome, const std::string& installed,
                                                    bool installable);

// The line a check prints on standard error whether or not its result is shown.
std::optional<std::string> check_outcome_log_line(const CheckOutcome& outcome);

}  // namespace corvanta::update
