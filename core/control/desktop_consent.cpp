/*
 * Maps consent actions to their words and command bytes, and reads a JSON reply into a
 * ConsentReply. parse_consent_reply picks the alternative from `kind` and passes a refusal's
 * `code` to consent_refusal_of_code, which looks it up in one table. consent_reply_awaits_status
 * then splits the results into those that need a newer status and those that don't. Malformed
 * fields are no error here: they end as NoAnswer, an absent message or an Other refusal.
 */
#include "core/control/desktop_consent.hpp"

#include <array>
#include <utility>

#include "core/base/truncate_text.hpp"

namespace corvanta::control {
namespace {

constexpr std::array<std::pair<std::string_view, ConsentRefusal::Kind>, 7> kConsentRefusalCodes = {{
    {"not_host", ConsentRefusal::Kind::NotHost},
    {"backend_changed", ConsentRefusal::Kind::BackendChanged},
    {"stale_rev", ConsentRefusal::Kind::StaleRev},
    {"rate_limited", ConsentRefusal::Kind::RateLimited},
    {"blocked", ConsentRefusal::Kind::Blocked},
    {"nothing_to_revoke", ConsentRefusal::Kind::NothingToRevoke},
    {"unsupported", ConsentRefusal::Kind::Unsupported},
}};

}  // namespace

std::string_view consent_action_word(ConsentAction action) {
  return action == ConsentAction::Revoke ? "revoke" : "ask_again";
}

std::string_view consent_action_label(ConsentAction action) {
  return action == ConsentAction::Revoke ? "Revoke" : "Ask again";
}

std::optional<ConsentAction> consent_action_of_byte(uint8_t byte) {
  if (byte == 0) return ConsentAction::AskAgain;
  if (byte == 1) return ConsentAction::Revoke;
  return std::nullopt;
}

ConsentRefusal consent_refusal_of_code(const json::Value* code) {
  const std::string* word = code ? code->as_string() : nullptr;
  // A missing or non-string code takes the struct's defaults, Kind::Other with empty text.
  if (!word) return {};
  for (const auto& [known, kind] : kConsentRefusalCodes) {
    if (*word == known) return ConsentRefusal{kind, {}};
  }
  // A 70-character code is kept as its first 64 characters and an ellipsis.
  return ConsentRefusal{ConsentRefusal::Kind::Other, truncate_text(*word, kConsentCodeLimit)};
}

ConsentReply parse_consent_reply(const json::Value& reply) {
  if (!reply.is_object()) return consent_reply::NoAnswer{};
  std::optional<std::string> message;
  // A message of the wrong type is dropped without spoiling the reply: an "error" with message 5
  // is still Failed.
  if (const json::Value* text = reply.find("message"); text && text->is_string()) {
    message = truncate_text(*text->as_string(), kConsentMessageLimit);
  }
  const json::Value* kind = reply.find("kind");
  const std::string* word = kind ? kind->as_string() : nullptr;
  if (!word) return consent_reply::NoAnswer{};
  if (*word == "ok") return consent_reply::Ok{std::move(message)};
  if (*word == "error") return consent_reply::Failed{std::move(message)};
  if (*word == "desktop_refused") {
    return consent_reply::Refused{std::move(message), consent_refusal_of_code(reply.find("code"))};
  }
  return consent_reply::NoAnswer{};
}

bool consent_reply_awaits_status(const ConsentReply& reply) {
  if (std::holds_alternative<consent_reply::Ok>(reply) || std::holds_alternative<consent_reply::NoAnswer>(reply)) {
    return true;
  }
  // Failed and NotSent give a null pointer here and so false, as do the other refusal kinds.
  const auto* refused = std::get_if<consent_reply::Refused>(&reply);
  return refused && (refused->code.kind == ConsentRefusal::Kind::BackendChanged ||
                     refused->code.kind == ConsentRefusal::Kind::StaleRev);
}

}  // namespace corvanta::control
