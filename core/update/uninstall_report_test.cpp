/*
 * Feeds made-up helper runs to agent_helper_outcome, so no helper process is started. Failures are
 * compared by their user text, which checks the classification and agent_helper_failure_text in
 * one step; completed and blocked runs are compared by their contents. Malformed reports also go
 * straight to parse_uninstall_report, where an exit code cannot be what caused the rejection.
 */
#include "core/update/uninstall_report.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

// The defaults describe a run that ended by exit with its output inside the cap, so a case names
// the last two flags when one of them is what it tests.
AgentHelperRun exited(uint8_t code, std::string out, bool normally = true, bool overflowed = false) {
  return helper_run::Exited{std::move(out), normally, code, overflowed};
}

// A completed or blocked outcome gives a marker that equals none of the expected texts, so a
// misclassified run shows up as a text mismatch.
std::string text_of(const UninstallOutcome& outcome) {
  const auto* failed = std::get_if<uninstall_outcome::Failed>(&outcome);
  return failed ? agent_helper_failure_text(failed->failure) : "<not failed>";
}

constexpr std::string_view kUnreadable = "The agent helper returned a result Corvanta could not read.";

// Exit code 2 gives the unknown command text whether or not the output parses, while an overflowed
// run is unreadable even with exit 0 and a valid report. Elsewhere the exit code and the report
// must agree: ok false with exit 0, or exit 3 with an empty blocker list, is unreadable.
TEST(UninstallReport, ClassifiesRunsInOrder) {
  const std::string valid = R"({"ok":true})";
  struct Case {
    AgentHelperRun run;
    std::string_view text;
  } cases[] = {
      {helper_run::TimedOut{}, "The agent helper did not finish in time."},
      {helper_run::NotStarted{}, "The agent helper could not be started."},
      {helper_run::Stopped{}, "The agent helper stopped before it reported a result."},
      {exited(0, valid, true, true), kUnreadable},
      {exited(2, valid), "The agent helper did not recognize the uninstall command."},
      {exited(2, "garbage"), "The agent helper did not recognize the uninstall command."},
      {exited(0, valid + "{}"), kUnreadable},
      {exited(0, R"({"ok":false,"error":{"step":"pi","message":"x"}})"), kUnreadable},
      {exited(1, R"({"ok":false,"error":{"step":"codex","message":""}})"), "Removing the Codex integration failed."},
      {exited(1, R"({"ok":false,"error":{"step":"timers","message":"busy"}})"),
       "Removing the scheduled tasks failed: busy"},
      {exited(1, R"({"ok":false,"error":{"step":"pi"}})"), "Removing the pi integration failed."},
      {exited(1, R"({"ok":false,"error":{"step":"environment","message":"m"}})"),
       "The agent helper could not read its environment: m"},
      {exited(1, R"({"ok":false,"error":{"step":"Codex","message":"m"}})"), "The agent helper failed: m"},
      {exited(1, R"({"ok":false,"error":null})"), kUnreadable},
      {exited(3, R"({"ok":false,"blockers":[]})"), kUnreadable},
      {exited(4, valid), kUnreadable},
      {exited(0, valid, false), kUnreadable},
      {exited(1, R"({"error":{"step":"pi","message":"m"}})"), kUnreadable},
  };
  // On a mismatch the variant index tells the kind of run: 0 exited, 1 timed out, 2 not started, 3
  // stopped.
  for (const auto& c : cases) EXPECT_EQ(text_of(agent_helper_outcome(c.run)), c.text) << c.run.index();
}

TEST(UninstallReport, CompletedKeepsNotesAndToleratesOnlyJsonWhiteSpace) {
  auto outcome = agent_helper_outcome(exited(0, " \t\r\n{\"ok\":true,\"notes\":[\"a\",\"b\"],\"extra\":5}\r\n"));
  ASSERT_TRUE(std::holds_alternative<uninstall_outcome::Completed>(outcome));
  EXPECT_EQ(std::get<uninstall_outcome::Completed>(outcome).report.notes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(agent_helper_outcome(exited(0, R"({"ok":true})")),
            UninstallOutcome(uninstall_outcome::Completed{RawReport{true, false, {}, {}, std::nullopt}}));
  // Form feed and vertical tab are here because isspace accepts them but JSON does not. A null
  // check is a wrong type, not a missing member.
  for (std::string bad : {"\xEF\xBB\xBF{\"ok\":true}", "{\"ok\":true}\f", "{\"ok\":true}\v", "[{\"ok\":true}]",
                          "{\"ok\":\"true\"}", "{\"ok\":true,\"notes\":[1]}", "{\"ok\":true,\"check\":null}",
                          "{\"ok\":true,\"ok\":false}", "{\"ok\":true,\"error\":\"x\"}", "{\"ok\":true}\xff"}) {
    EXPECT_EQ(parse_uninstall_report(bad), std::nullopt) << bad;
  }
}

// A missing or empty id falls back to the raw kind, and an empty detail becomes none. Kinds match
// by exact case, and an overridable of "true" or 1 counts as false without spoiling the report.
TEST(UninstallReport, BlockersAreConverted) {
  auto outcome = agent_helper_outcome(exited(3, R"({"ok":false,"blockers":[
      {"kind":"piSession","id":"","detail":""},
      {"kind":"codexBackend","id":"c1","detail":"running","overridable":true},
      {"kind":"PISESSION","overridable":"true"},
      {"kind":"","overridable":1,"detail":null}],"notes":["dropped"]})"));
  ASSERT_TRUE(std::holds_alternative<uninstall_outcome::Blocked>(outcome));
  const auto& blockers = std::get<uninstall_outcome::Blocked>(outcome).blockers;
  ASSERT_EQ(blockers.size(), 4u);
  EXPECT_EQ(blockers[0], (Blocker{"piSession", std::nullopt, {BlockerKindCode::PiSession, {}}, false}));
  EXPECT_EQ(blockers[1], (Blocker{"c1", "running", {BlockerKindCode::CodexBackend, {}}, true}));
  EXPECT_EQ(blockers[2], (Blocker{"PISESSION", std::nullopt, {BlockerKindCode::Other, "PISESSION"}, false}));
  EXPECT_EQ(blockers[3], (Blocker{"", std::nullopt, {BlockerKindCode::Other, ""}, false}));
  // A blocker without a kind spoils the whole report.
  EXPECT_EQ(text_of(agent_helper_outcome(exited(3, R"({"ok":false,"blockers":[{"id":"x"}]})"))), kUnreadable);
}

}  // namespace
}  // namespace corvanta::update
