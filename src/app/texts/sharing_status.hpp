#pragma once
// Sharing this computer's desktop with one mesh, worded: the status
// sentence, the consent buttons, what became of the last request and a
// command to run when one helps. Recomputed at every projection.

#include <optional>
#include <string>
#include <vector>

#include "src/app/texts/consent_offer.hpp"
#include "src/app/texts/hosting_status.hpp"

namespace corvanta::app::texts {

struct SharingStatus {
  std::string status_text;
  std::vector<ConsentButton> buttons;
  std::optional<std::string> outcome_text;
  bool outcome_is_error = false;
  std::optional<std::string> command;
  bool daemon_is_root = false;
  // The status text again when it needs the user's attention.
  std::optional<std::string> desktop_notice;
  friend bool operator==(const SharingStatus&, const SharingStatus&) = default;
};

// What the workflow keeps for a mesh, seen by the texts; the pointers are
// read during the call only.
struct DesktopHostState {
  const HostingStatus* status = nullptr;
  const std::string* read_error = nullptr;
  const ConsentReply* last_outcome = nullptr;
  bool awaiting_confirmation = false;
  std::optional<ConsentAction> in_flight;
};

inline constexpr const char* kSendingConsentText = "Sending the request to the daemon.";
inline constexpr const char* kAwaitingConsentStatusText = "Waiting for the daemon's status before anything else is sent.";

// None when `show` is false (the mesh's desktop access is off), without a
// state, or when nothing is worth saying.
std::optional<SharingStatus> sharing_status(const std::string& mesh_id, bool show, const DesktopHostState* state);

}  // namespace corvanta::app::texts
