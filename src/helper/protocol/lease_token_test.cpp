/*
 * Checks the token's text form, its parser, both comparisons, the lease key match and the buffer
 * wipe. One fixed sample token serves the token tests, so expected digits can be worked out by
 * hand.
 */
#include "src/helper/protocol/lease_token.hpp"

#include <gtest/gtest.h>

namespace corvanta::helper::protocol {
namespace {

LeaseToken sample_token() {
  LeaseToken token;
  // Gives 0x0a, 0x12, 0x1a and so on, hence the prefix "0a121a"; the last sum, 31 * 8 + 10 = 258,
  // wraps to 0x02.
  for (size_t i = 0; i < token.bytes.size(); ++i) token.bytes[i] = static_cast<uint8_t>(i * 8 + 0x0A);
  return token;
}

TEST(LeaseToken, TextFormRoundTrip) {
  LeaseToken token = sample_token();
  std::string text = token_text(token);
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 6), "0a121a");
  auto parsed = parse_lease_token(json::Value(text));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->bytes, token.bytes);
}

TEST(LeaseToken, RefusesOtherForms) {
  std::string text = token_text(sample_token());
  std::string upper = text;
  // Index 1 is the low digit of 0x0a, so only its case changes.
  upper[1] = 'A';
  for (const json::Value& bad : {json::Value(upper), json::Value(text.substr(0, 62)), json::Value(text + "0"),
                                 json::Value(text.substr(0, 63) + "g"), json::Value(42), json::Value()}) {
    auto parsed = parse_lease_token(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "invalid lease token");
  }
}

TEST(LeaseToken, ConstantTimeEquality) {
  LeaseToken token = sample_token();
  std::string text = token_text(token);
  EXPECT_TRUE(tokens_equal(token, text));
  std::string last_differs = text;
  // The last digit is '2' and becomes '0'; a comparison that stopped short of the end would miss
  // it.
  last_differs[63] = last_differs[63] == '0' ? '1' : '0';
  EXPECT_FALSE(tokens_equal(token, last_differs));
  EXPECT_FALSE(tokens_equal(token, text.substr(0, 63)));
  EXPECT_FALSE(tokens_equal(token, ""));

  LeaseToken other = token;
  other.bytes[31] ^= 1;
  EXPECT_TRUE(ack_tokens_equal(token, token));
  EXPECT_FALSE(ack_tokens_equal(token, other));
}

TEST(LeaseToken, LeaseConflictMatchesUidAndExactName) {
  std::vector<LeaseKey> keys = {{"default", 1000}, {"work", 1001}};
  EXPECT_TRUE(lease_conflict({"default", 1000}, keys));
  EXPECT_FALSE(lease_conflict({"default", 1001}, keys));
  EXPECT_FALSE(lease_conflict({"Default", 1000}, keys));
  EXPECT_FALSE(lease_conflict({"defaul", 1000}, keys));
  EXPECT_FALSE(lease_conflict({"default", 1000}, {}));
}

TEST(LeaseToken, WipeClearsTheBuffer) {
  std::string secret = "lease secret";
  wipe(secret);
  // The length stays 12, since wiping overwrites the characters without shortening the string.
  EXPECT_EQ(secret, std::string(12, '\0'));
}

}  // namespace
}  // namespace corvanta::helper::protocol
