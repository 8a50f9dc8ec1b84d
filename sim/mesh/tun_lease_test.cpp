/*
 * Checks the text and byte formats of the lease protocol without a socket: parsing the line,
 * building the request and its frame, and judging replies. The cases sit at the edges of what the
 * parser accepts.
 */
#include "sim/mesh/tun_lease.hpp"

#include <gtest/gtest.h>

namespace corvanta::sim {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(LeaseLine, ReadsIdAndTokenAndRefusesEverythingElse) {
  auto lease = parse_lease_line("42 " + kToken + "\n");
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->lease_id, 42u);
  EXPECT_EQ(lease->token, kToken);
  // The largest 64-bit id still passes; the first bad case below is one higher and overflows.
  EXPECT_TRUE(parse_lease_line("18446744073709551615 " + kToken + "\n"));
  // Each line breaks one rule: overflow, id zero, no line feed, two spaces, a 63-digit token, a
  // letter in the id, an upper-case digit, a carriage return, an empty line.
  for (std::string bad : {"18446744073709551616 " + kToken + "\n", "0 " + kToken + "\n", "42 " + kToken,
                          "42  " + kToken + "\n", "42 " + kToken.substr(1) + "\n", "x42 " + kToken + "\n",
                          "42 " + std::string(63, 'a') + "F\n", "42 " + kToken + "\r\n", std::string("\n")}) {
    EXPECT_FALSE(parse_lease_line(bad)) << bad;
  }
}

TEST(HelperFrame, AcknowledgementPayloadAndFrame) {
  LeaseLine lease;
  lease.lease_id = 7;
  lease.token = kToken;
  std::string payload = acknowledge_payload(lease);
  EXPECT_EQ(payload, R"({"version":2,"request":{"op":"acknowledge","lease_id":7,"token":")" + kToken + "\"}}");
  std::string frame = helper_frame(payload);
  ASSERT_EQ(frame.size(), payload.size() + 4);
  // The payload is 132 bytes, so its length fits the last byte and the other three are zero.
  EXPECT_EQ(frame.substr(0, 4), std::string("\0\0\0", 3) + static_cast<char>(payload.size()));
}

TEST(HelperFrame, ReplyReading) {
  // An unknown member and another member order must not matter.
  EXPECT_TRUE(check_acknowledge_reply(R"({"reply":{"result":"attached","x":1},"version":2})"));
  EXPECT_EQ(check_acknowledge_reply(R"({"version":2,"reply":{"result":"refused","code":"in_use"}})").error(),
            "the TUN helper refused the lease: in_use");
  EXPECT_FALSE(check_acknowledge_reply(R"({"version":3,"reply":{"result":"attached"}})"));
  EXPECT_FALSE(check_acknowledge_reply(R"({"version":2,"reply":{"result":"handoff_pending"}})"));
  EXPECT_FALSE(check_acknowledge_reply("{"));
}

}  // namespace
}  // namespace corvanta::sim
