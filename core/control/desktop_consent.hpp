#pragma once
// The `desktop_consent` request's actions and the reading of its reply: what
// the daemon answered when asked to prompt again for, or to withdraw, the
// approval to share this computer's desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/json.hpp"

namespace corvanta::control {

enum class ConsentAction : uint8_t { AskAgain = 0, Revoke = 1 };

// "ask_again" or "revoke".
std::string_view consent_action_word(ConsentAction action);
// "Ask again" or "Revoke".
std::string_view consent_action_label(ConsentAction action);
// The action of a command's byte; none for any other byte.
std::optional<ConsentAction> consent_action_of_byte(uint8_t byte);

struct ConsentRefusal {
  enum class Kind : uint8_t { NotHost, BackendChanged, StaleRev, RateLimited, Blocked, NothingToRevoke, Unsupported, Other };
  Kind kind = Kind::Other;
  std::string other;  // the unknown code, cut to 64 bytes; empty for a known one
  friend bool operator==(const ConsentRefusal&, const ConsentRefusal&) = default;
};

ConsentRefusal consent_refusal_of_code(const json::Value* code);

namespace consent_reply {
struct Ok {
  std::optional<std::string> message;
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Refused {
  std::optional<std::string> message;
  ConsentRefusal code;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Failed {
  std::optional<std::string> message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// Nothing reached the daemon.
struct NotSent {
  std::string error;
  friend bool operator==(const NotSent&, const NotSent&) = default;
};
// The request went out but no usable answer came back: it may have been applied.
struct NoAnswer {
  friend bool operator==(const NoAnswer&, const NoAnswer&) = default;
};
}  // namespace consent_reply

using ConsentReply = std::variant<consent_reply::Ok, consent_reply::Refused, consent_reply::Failed,
                                  consent_reply::NotSent, consent_reply::NoAnswer>;

inline constexpr size_t kConsentMessageLimit = 512;
inline constexpr size_t kConsentCodeLimit = 64;

// Any kind but "ok", "error" and "desktop_refused" (or none) is no answer.
ConsentReply parse_consent_reply(const json::Value& reply);

// Whether the reply says the request was taken, or that the daemon's sharing
// state moved on since the status it was built from: either way only a newer
// status tells what holds now.
bool consent_reply_awaits_status(const ConsentReply& reply);

}  // namespace corvanta::control
