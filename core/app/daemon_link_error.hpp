#pragma once
// Every failure of attaching to, launching, stopping or cancelling a mesh's
// daemon, each with the one text the user reads.

#include <cstdint>
#include <string>
#include <variant>

namespace corvanta::app {

struct DaemonLinkError {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct RetryLater {
    std::string text;
    uint64_t retry_after_secs = 0;
    friend bool operator==(const RetryLater&, const RetryLater&) = default;
  };
  struct LegacyPrivileged {
    friend bool operator==(const LegacyPrivileged&, const LegacyPrivileged&) = default;
  };
  // An empty text reads "The mesh daemon exited immediately."
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct PreviousStillStopping {
    friend bool operator==(const PreviousStillStopping&, const PreviousStillStopping&) = default;
  };
  struct ProtocolMismatch {
    uint32_t version = 0;
    friend bool operator==(const ProtocolMismatch&, const ProtocolMismatch&) = default;
  };
  struct Unresponsive {
    std::string detail;
    friend bool operator==(const Unresponsive&, const Unresponsive&) = default;
  };
  struct TunMismatch {
    bool running_uses_tun = false;
    friend bool operator==(const TunMismatch&, const TunMismatch&) = default;
  };
  struct NotOwned {
    std::string detail;
    friend bool operator==(const NotOwned&, const NotOwned&) = default;
  };

  using Kind = std::variant<Text, RetryLater, LegacyPrivileged, Failed, PreviousStillStopping, ProtocolMismatch,
                            Unresponsive, TunMismatch, NotOwned>;
  Kind kind;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  friend bool operator==(const DaemonLinkError&, const DaemonLinkError&) = default;
};

// The delay the link asks for whenever it answers RetryLater.
inline constexpr uint64_t kDaemonRetryLaterSecs = 5;

std::string daemon_launch_error_text(const DaemonLinkError& error);

// Failed("The daemon operation was cancelled."): a stale generation, a
// caller that no longer wants the result, or a cancelled operation.
DaemonLinkError daemon_cancelled_error();

}  // namespace corvanta::app
