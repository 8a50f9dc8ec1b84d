/*
 * Checks the reading of consent replies, refusal codes and action bytes. Reply cases go in as JSON
 * text and are compared as whole variants, so both the alternative and its contents have to match.
 * The known codes are handed straight to consent_refusal_of_code, with no reply around them.
 */
#include "core/control/desktop_consent.hpp"

#include <gtest/gtest.h>

namespace corvanta::control {
namespace {

using namespace consent_reply;
using RefusalKind = ConsentRefusal::Kind;

// The parse result is dereferenced at once, so every text given here has to be valid JSON.
ConsentReply consent_reply_of(std::string_view text) { return parse_consent_reply(*json::parse(text)); }

TEST(ParseConsentReply, ReadsEachKindAndDropsTheRest) {
  // Both texts exceed their limits, 512 for a message and 64 for a code, so the expected values
  // hold exactly that many characters and then an ellipsis.
  const std::string long_message(600, 'm');
  const std::string long_code(70, 'c');
  // Codes match with their case: "Stale_rev" is kept as the text of an Other refusal, while a
  // missing code and the number 7 both leave that text empty.
  const std::vector<std::pair<std::string, ConsentReply>> cases = {
      {R"({"kind":"ok"})", Ok{}},
      {R"({"kind":"ok","message":"done"})", Ok{"done"}},
      {R"({"kind":"error","message":"boom"})", Failed{"boom"}},
      {R"({"kind":"error","message":5})", Failed{}},
      {R"({"kind":"desktop_refused","code":"stale_rev"})", Refused{std::nullopt, {RefusalKind::StaleRev, {}}}},
      {R"({"kind":"desktop_refused","code":"rate_limited","message":"slow down"})",
       Refused{"slow down", {RefusalKind::RateLimited, {}}}},
      {R"({"kind":"desktop_refused"})", Refused{std::nullopt, {RefusalKind::Other, ""}}},
      {R"({"kind":"desktop_refused","code":7})", Refused{std::nullopt, {RefusalKind::Other, ""}}},
      {R"({"kind":"desktop_refused","code":"Stale_rev"})", Refused{std::nullopt, {RefusalKind::Other, "Stale_rev"}}},
      {R"({"kind":"desktop_refused","code":")" + long_code + R"("})",
       Refused{std::nullopt, {RefusalKind::Other, std::string(64, 'c') + "\u2026"}}},
      {R"({"kind":"ok","message":")" + long_message + R"("})", Ok{std::string(512, 'm') + "\u2026"}},
      // Any other kind, or none, may have been applied: its message goes.
      {R"({"kind":"accepted","message":"x"})", NoAnswer{}},
      {R"({"message":"x"})", NoAnswer{}},
      {R"({"kind":1})", NoAnswer{}},
      {R"([1])", NoAnswer{}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(consent_reply_of(text), expected) << text;
}

TEST(ParseConsentReply, EveryKnownCodeIsComparedWhole) {
  const std::vector<std::pair<std::string_view, RefusalKind>> codes = {
      {"not_host", RefusalKind::NotHost},         {"backend_changed", RefusalKind::BackendChanged},
      {"stale_rev", RefusalKind::StaleRev},       {"rate_limited", RefusalKind::RateLimited},
      {"blocked", RefusalKind::Blocked},          {"nothing_to_revoke", RefusalKind::NothingToRevoke},
      {"unsupported", RefusalKind::Unsupported},
  };
  for (const auto& [word, kind] : codes) {
    const json::Value code(word);
    // The empty second member matters: a known code must not also be kept as text.
    EXPECT_EQ(consent_refusal_of_code(&code), (ConsentRefusal{kind, {}})) << word;
  }
}

TEST(ConsentActionBytes, OnlyZeroAndOneNameAnAction) {
  EXPECT_EQ(consent_action_of_byte(0), ConsentAction::AskAgain);
  EXPECT_EQ(consent_action_of_byte(1), ConsentAction::Revoke);
  // 2 is the first byte past the enumerators.
  EXPECT_EQ(consent_action_of_byte(2), std::nullopt);
  EXPECT_EQ(consent_action_word(ConsentAction::AskAgain), "ask_again");
  EXPECT_EQ(consent_action_label(ConsentAction::Revoke), "Revoke");
}

}  // namespace
}  // namespace corvanta::control
