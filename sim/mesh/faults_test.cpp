/*
 * Parses fault scripts from inline JSON and asks ReplyFaults which rule meets each request in a
 * fixed order, with no daemon running.
 */
#include "sim/mesh/faults.hpp"

#include <gtest/gtest.h>

namespace corvanta::sim {
namespace {

TEST(FaultScript, ParsesEverySection) {
  auto script = parse_fault_script(R"({
    "protocol_version": 4, "journal": "/tmp/j",
    "replies": [{"method": "status", "nth": 2, "action": "split", "pieces": 3, "gap_ms": 5}],
    "commands": {"start": {"exit_after_ms": 10, "exit_code": 4, "socket_mode": 432}},
    "invite": {"device": false, "expires_secs": 0}})");
  // Stops the test on a refusal, since the lines below dereference the script.
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->protocol_version, 4u);
  ASSERT_EQ(script->replies.size(), 1u);
  EXPECT_EQ(script->replies[0].pieces, 3u);
  // JSON has no octal numbers, so a mode is given in decimal: 432 is 0660.
  EXPECT_EQ(script->commands.at("start").socket_mode, 432u);
  EXPECT_FALSE(script->invite.device);
  // Zero has to arrive as a set value, distinct from an absent override.
  EXPECT_EQ(script->invite.expires_secs, 0u);
}

TEST(FaultScript, RefusesMistakes) {
  for (const char* bad : {R"({"replies":[{"action":"delay"}]})", R"({"replies":[{"method":"x","action":"boom"}]})",
                          R"({"replies":[{"method":"x","action":"delay","delay":5}]})",
                          R"({"commands":{"stop":{}}})", R"({"journal":"relative"})",
                          R"({"commands":{"join":{"pending_stage":"attempt"}}})", R"([])"}) {
    EXPECT_FALSE(parse_fault_script(bad)) << bad;
  }
}

TEST(ReplyFaults, NthCountsPerMethodAndStarCountsEveryRequest) {
  ReplyFaults faults({{.method = "status", .nth = 2, .action = "hang"}, {.method = "*", .nth = 4, .action = "exit"}});
  EXPECT_FALSE(faults.take("status"));
  EXPECT_EQ(faults.take("status")->action, "hang");
  EXPECT_FALSE(faults.take("members"));
  // The calls before were status, status and members, so this is the third status and the fourth
  // request: only the star rule fits.
  EXPECT_EQ(faults.take("status")->action, "exit") << "fourth request of any method";
  EXPECT_FALSE(faults.take("status"));
}

}  // namespace
}  // namespace corvanta::sim
