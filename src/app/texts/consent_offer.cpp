/*
 * Decides which consent action a decoded HostingStatus permits and builds the JSON request for it.
 * consent_buttons asks consent_action_available for each action, and that in turn ends by building
 * the request, so a button appears only when a request can be made. The request repeats the
 * backend, revision and session from the status, which ties the decision to what was displayed.
 * Refusals that come back are turned into sentences separately.
 */
#include "src/app/texts/consent_offer.hpp"

#include <algorithm>

namespace corvanta::app::texts {
namespace {

bool consent_backend_known(const HostingStatus& status) {
  return status.backend.kind == BackendKind::Wayland || status.backend.kind == BackendKind::X11;
}

// Only the audio blocker leaves sharing possible. A blocker this app cannot
// name is never harmless: no request is built from a status it cannot read.
bool consent_blockers_harmless(const HostingStatus& status) {
  // An empty blocker list passes, since all_of is true for no elements.
  return std::ranges::all_of(status.blockers,
                             [](const HostBlocker& blocker) { return blocker.kind == BlockerKind::AudioUnavailable; });
}

bool consent_can_be_asked_again(ConsentKind kind) {
  return kind == ConsentKind::Unanswered || kind == ConsentKind::Declined || kind == ConsentKind::Stopped ||
         kind == ConsentKind::Lapsed;
}

}  // namespace

// Only the AskAgain branch looks at blockers here; consent_action_available applies that test to
// both actions. With an X11 status, consent Declined, can_ask_again set and revision 7, AskAgain
// expects backend "x11" and consent_rev 7.
std::optional<json::Value> consent_request(const HostingStatus& status, ConsentAction action) {
  if (!status.desktop || !status.desktop_hosting || !consent_backend_known(status)) return std::nullopt;
  if (action == ConsentAction::AskAgain) {
    if (!status.can_ask_again || !consent_blockers_harmless(status) || !consent_can_be_asked_again(status.consent.kind)) {
      return std::nullopt;
    }
  } else if (!status.can_revoke || status.consent.kind != ConsentKind::Approved) {
    return std::nullopt;
  }
  // An absent session is acceptable and is simply left out of the request, but an invalid one or a
  // missing revision stops it, because the expectation could not be stated faithfully.
  if (status.session.kind == SessionKind::Invalid || !status.consent_rev) return std::nullopt;
  json::Value expect = json::Value::object({
      {"backend", json::Value(status.backend.kind == BackendKind::Wayland ? "wayland" : "x11")},
      {"consent_rev", json::Value(*status.consent_rev)},
  });
  if (status.session.kind == SessionKind::Value) expect.set("session", json::Value(status.session.other));
  return json::Value::object({
      {"action", json::Value(control::consent_action_word(action))},
      {"expect", std::move(expect)},
      {"method", json::Value("desktop_consent")},
  });
}

bool consent_action_available(const HostingStatus& status, ConsentAction action) {
  if (!status.desktop || !status.desktop_hosting || !consent_blockers_harmless(status) ||
      !consent_backend_known(status)) {
    return false;
  }
  // Each consent kind admits at most one action, which is why the two buttons never appear
  // together. There is no default, so a compiler can warn when a new kind is not handled.
  switch (status.consent.kind) {
    case ConsentKind::Approved:
      // Offering Revoke also needs desktop_screen_recording, a condition consent_request does not
      // check itself.
      if (action != ConsentAction::Revoke || !status.desktop_screen_recording || !status.can_revoke) return false;
      break;
    case ConsentKind::Unanswered:
    case ConsentKind::Declined:
    case ConsentKind::Stopped:
    case ConsentKind::Lapsed:
      if (action != ConsentAction::AskAgain || !status.can_ask_again) return false;
      break;
    case ConsentKind::WillPrompt:
    case ConsentKind::Absent:
    case ConsentKind::Unrecognized: return false;
  }
  return consent_request(status, action).has_value();
}

std::vector<ConsentButton> consent_buttons(const HostingStatus& status, const std::string& mesh_id,
                                           const std::optional<std::string>& pending) {
  std::vector<ConsentButton> buttons;
  for (const ConsentAction action : {ConsentAction::AskAgain, ConsentAction::Revoke}) {
    if (!consent_action_available(status, action)) continue;
    ConsentButton button{std::nullopt, std::string(control::consent_action_label(action)), pending, mesh_id};
    // While a request is pending the action stays empty, and the pending text already stored as
    // disabled_reason explains why.
    if (!pending) button.action = action;
    buttons.push_back(std::move(button));
  }
  return buttons;
}

std::string_view consent_refusal_text(const ConsentRefusal& refusal) {
  switch (refusal.kind) {
    case ConsentRefusal::Kind::NotHost: return "This daemon is not the desktop host on this computer.";
    case ConsentRefusal::Kind::BackendChanged:
    case ConsentRefusal::Kind::StaleRev: return "Status changed \u2014 refresh and decide again.";
    case ConsentRefusal::Kind::RateLimited: return "Too many requests. Wait a moment, then refresh and try again.";
    case ConsentRefusal::Kind::Blocked: return "Sharing is blocked on this computer. Resolve the host blockers first.";
    case ConsentRefusal::Kind::NothingToRevoke: return "No approval is currently held, so there is nothing to revoke.";
    case ConsentRefusal::Kind::Unsupported: return "This daemon does not support that consent action.";
    case ConsentRefusal::Kind::Other: break;
  }
  // Reached for Other, so an unfamiliar refusal still yields a sentence.
  return "The daemon refused the request.";
}

}  // namespace corvanta::app::texts
