#pragma once
// The agent helper's uninstall run as the uninstaller sees it: the run's raw
// result, the JSON report the helper prints, and the classification of a
// whole run into an outcome with a user text for every failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanta::update {

// One run of the helper.
namespace helper_run {
struct Exited {
  std::string stdout_bytes;     // at most the run's cap
  bool exited_normally = false;  // ended by exit and its status was collected
  uint8_t exit_code = 0;
  bool overflowed = false;      // the helper wrote more than the cap
  friend bool operator==(const Exited&, const Exited&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
struct NotStarted {
  friend bool operator==(const NotStarted&, const NotStarted&) = default;
};
// Its status could not be observed, or its output could not be read.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
}  // namespace helper_run
using AgentHelperRun = std::variant<helper_run::Exited, helper_run::TimedOut, helper_run::NotStarted, helper_run::Stopped>;

enum class BlockerKindCode : uint8_t {
  CodexBackend,
  CodexUnknown,
  PiSession,
  PiInstallRunning,
  PiUnremovable,
  PiSettingsUnreadable,
  Other,
};
struct BlockerKind {
  BlockerKindCode code = BlockerKindCode::Other;
  std::string other;  // the raw text, for Other only
  friend bool operator==(const BlockerKind&, const BlockerKind&) = default;
};

struct Blocker {
  std::string id;
  std::optional<std::string> detail;
  BlockerKind kind;
  bool overridable = false;
  friend bool operator==(const Blocker&, const Blocker&) = default;
};

struct RawError {
  std::string step;
  std::string message;
  friend bool operator==(const RawError&, const RawError&) = default;
};

struct RawReport {
  bool ok = false;
  bool check = false;
  std::vector<Blocker> blockers;
  std::vector<std::string> notes;
  std::optional<RawError> error;
  friend bool operator==(const RawReport&, const RawReport&) = default;
};

namespace helper_failure {
struct UnknownCommand {
  friend bool operator==(const UnknownCommand&, const UnknownCommand&) = default;
};
struct Unreadable {
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
struct NotStarted {
  friend bool operator==(const NotStarted&, const NotStarted&) = default;
};
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Reported {
  std::string step;
  std::string message;
  friend bool operator==(const Reported&, const Reported&) = default;
};
}  // namespace helper_failure
using AgentHelperFailure = std::variant<helper_failure::UnknownCommand, helper_failure::Unreadable,
                                        helper_failure::TimedOut, helper_failure::NotStarted,
                                        helper_failure::Stopped, helper_failure::Reported>;

namespace uninstall_outcome {
struct Completed {
  RawReport report;
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct Blocked {
  std::vector<Blocker> blockers;  // never empty
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct Failed {
  AgentHelperFailure failure;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace uninstall_outcome
using UninstallOutcome = std::variant<uninstall_outcome::Completed, uninstall_outcome::Blocked, uninstall_outcome::Failed>;

BlockerKind parse_blocker_kind(std::string_view text);

// The report, or nullopt when it is unreadable: invalid JSON, a listed member
// of the wrong type or given twice, a missing `ok` or blocker `kind`, or
// anything but space, tab, LF or CR around the object.
std::optional<RawReport> parse_uninstall_report(std::string_view stdout_bytes);

UninstallOutcome agent_helper_outcome(const AgentHelperRun& run);
std::string agent_helper_failure_text(const AgentHelperFailure& failure);

}  // namespace corvanta::update
