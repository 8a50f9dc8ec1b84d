#pragma once
// A failed join's record, as the daemon program prints it among its output
// lines, and the headline, advice and follow-ups the join page shows for it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/cli_run.hpp"
#include "core/app/enrollment_contract.hpp"

namespace corvanta::app {

namespace join_pending {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Cleared {
  friend bool operator==(const Cleared&, const Cleared&) = default;
};
struct Kept {
  std::string stage;      // "attempt", "identity_bound" or "verified"
  std::string operation;  // "join" or "owner_create"
  friend bool operator==(const Kept&, const Kept&) = default;
};
struct Unrecognized {
  friend bool operator==(const Unrecognized&, const Unrecognized&) = default;
};
}  // namespace join_pending
using JoinPending = std::variant<join_pending::None, join_pending::Cleared, join_pending::Kept, join_pending::Unrecognized>;

struct JoinErrorKind {
  enum class Code {
    DuplicateName,
    Removed,
    InviteInvalid,
    Denied,
    HostBusy,
    RendezvousUnreachable,
    HostUnreachable,
    TimedOut,
    Cancelled,
    Pending,
    Other,
    Unknown,
  };
  Code code = Code::Unknown;
  std::string unknown_text;  // the kind as printed, for Unknown
  friend bool operator==(const JoinErrorKind&, const JoinErrorKind&) = default;
};

struct JoinOutcome {
  std::string message;
  std::string instance;
  std::string name;
  std::string detail;
  std::optional<std::string> next;
  std::optional<std::string> suggested_name;
  JoinPending pending;
  JoinErrorKind kind;
  friend bool operator==(const JoinOutcome&, const JoinOutcome&) = default;
};

namespace join_action {
struct UseName {
  std::string name;
  friend bool operator==(const UseName&, const UseName&) = default;
};
struct TryAgain {
  friend bool operator==(const TryAgain&, const TryAgain&) = default;
};
struct StartOver {
  friend bool operator==(const StartOver&, const StartOver&) = default;
};
struct FinishJoining {
  friend bool operator==(const FinishJoining&, const FinishJoining&) = default;
};
struct CopyDetails {
  friend bool operator==(const CopyDetails&, const CopyDetails&) = default;
};
}  // namespace join_action
using JoinAction = std::variant<join_action::UseName, join_action::TryAgain, join_action::StartOver,
                                join_action::FinishJoining, join_action::CopyDetails>;

enum class JoinRemedy : uint8_t { NewInviteLink = 0, NewName = 1, Neither = 2 };

struct JoinFailureText {
  std::string title;
  std::vector<JoinAction> actions;
  std::optional<std::string> advice;
  JoinRemedy remedy = JoinRemedy::Neither;
  friend bool operator==(const JoinFailureText&, const JoinFailureText&) = default;
};

JoinErrorKind parse_join_error_kind(std::string_view text);
// The first failure record among the output's lines.
std::optional<JoinOutcome> parse_join_output(std::string_view output);
// The failure of a join run that exited non-zero and left nothing pending.
std::optional<JoinOutcome> parse_join_outcome(const EnrollmentArgs& request, const CliOutcome& run);
JoinFailureText join_failure_text(const JoinOutcome& outcome, std::string_view mesh_name, std::string_view noun);

}  // namespace corvanta::app
