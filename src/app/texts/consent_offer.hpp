#pragma once
// When "Ask again" and "Revoke" are offered for this computer's desktop
// sharing, the buttons that offer them, and the `desktop_consent` request
// built from the status the user saw.

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/control/desktop_consent.hpp"
#include "src/app/texts/hosting_status.hpp"

namespace corvanta::app::texts {

using control::ConsentAction;
using control::ConsentRefusal;
using control::ConsentReply;
using control::parse_consent_reply;

// One consent button. The page turns an enabled one into the workflow's
// DesktopConsent command for `mesh_id`; a disabled one has no action and
// says why.
struct ConsentButton {
  std::optional<ConsentAction> action;
  std::string label;
  std::optional<std::string> disabled_reason;
  std::string mesh_id;
  friend bool operator==(const ConsentButton&, const ConsentButton&) = default;
};

// {"action", "expect": {"backend", "consent_rev", "session"?}, "method": "desktop_consent"};
// none when this status does not allow the action.
std::optional<json::Value> consent_request(const HostingStatus& status, ConsentAction action);

bool consent_action_available(const HostingStatus& status, ConsentAction action);

// "Ask again" before "Revoke"; at most one is ever offered. With a pending
// text the button is disabled and the text is its reason.
std::vector<ConsentButton> consent_buttons(const HostingStatus& status, const std::string& mesh_id,
                                           const std::optional<std::string>& pending);

// The sentence shown for a refusal code.
std::string_view consent_refusal_text(const ConsentRefusal& refusal);

}  // namespace corvanta::app::texts
