/*
 * Turns each kind of daemon link failure into the sentence the user reads. The error is a variant,
 * and a compile-time branch per alternative either passes its stored text through or builds the
 * sentence from its fields. Cancellation is no alternative of its own: it is a Failed with a fixed
 * text, so two cancellations compare equal.
 */
#include "core/app/daemon_link_error.hpp"

#include <type_traits>

namespace corvanta::app {

std::string daemon_launch_error_text(const DaemonLinkError& error) {
  using E = DaemonLinkError;
  return std::visit(
      [](const auto& kind) -> std::string {
        using T = std::decay_t<decltype(kind)>;
        // The delay of RetryLater is not part of the text; it stays in retry_after_secs.
        if constexpr (std::is_same_v<T, E::Text> || std::is_same_v<T, E::RetryLater>) {
          return kind.text;
        } else if constexpr (std::is_same_v<T, E::LegacyPrivileged>) {
          return "A legacy privileged daemon is running. Stop it with its matching administrator CLI before "
                 "starting this mesh.";
        } else if constexpr (std::is_same_v<T, E::Failed>) {
          return kind.text.empty() ? "The mesh daemon exited immediately." : kind.text;
        } else if constexpr (std::is_same_v<T, E::PreviousStillStopping>) {
          return "The previous daemon is still shutting down.";
        } else if constexpr (std::is_same_v<T, E::ProtocolMismatch>) {
          return "A mesh daemon using control protocol v" + std::to_string(kind.version) +
                 " is already running. Stop it with its matching CLI, then try again.";
        } else if constexpr (std::is_same_v<T, E::Unresponsive>) {
          // A full stop is appended here, so the detail has to come without one.
          return "A mesh daemon owns this instance but isn't responding correctly: " + kind.detail + ".";
        } else if constexpr (std::is_same_v<T, E::TunMismatch>) {
          return kind.running_uses_tun
                     ? "A daemon using routable overlay IPs (TUN) is already running for this mesh. Stop it "
                       "before starting the non-TUN configuration."
                     : "A daemon without routable overlay IPs is already running for this mesh. Stop it before "
                       "enabling TUN.";
        } else {
          // Takes whatever the branches above left, so a new alternative in Kind without a text
          // stops the build here.
          static_assert(std::is_same_v<T, E::NotOwned>);
          return "The mesh daemon was not started by Corvanta and could not be ended: " + kind.detail;
        }
      },
      error.kind);
}

DaemonLinkError daemon_cancelled_error() {
  return {DaemonLinkError::Failed{"The daemon operation was cancelled."}};
}

}  // namespace corvanta::app
