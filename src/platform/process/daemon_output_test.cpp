/*
 * Checks the daemon log from pushed bytes to stored text, and the parsing of TUN parameter output,
 * without starting a process.
 */
#include "src/platform/process/daemon_output.hpp"

#include <gtest/gtest.h>

#include "src/platform/process/daemon_launcher.hpp"

namespace corvanta::platform {
namespace {

TEST(DaemonOutput, LogKeepsTheNewestWholeLinesWithinItsLimit) {
  auto log = std::make_shared<OutputLog>();
  LineAssembler lines(log);
  std::string burst;
  for (int i = 0; i < 900; ++i) burst += "line " + std::to_string(1000 + i) + "\n";  // 9900 bytes
  lines.push(burst);
  std::string text = log->text();
  EXPECT_LE(text.size(), kOutputLogLimit);
  EXPECT_TRUE(text.starts_with("line "));
  EXPECT_TRUE(text.ends_with("line 1899\n"));

  // Only whole lines are dropped, so after the older ones this line's own 9001 bytes go too.
  log->append_line(std::string(9000, 'z'));  // longer than the whole log by itself
  EXPECT_EQ(log->text(), "");
}

TEST(DaemonOutput, LinesAreRedactedWhenSecretOrCutShort) {
  auto log = std::make_shared<OutputLog>();
  LineAssembler lines(log);
  lines.push("ok\nMESH_KEY=1\nserved corvanta://x\n");
  // With no line feed, 4096 bytes are held and 904 dropped; the cut alone gets this harmless line
  // redacted.
  lines.push(std::string(5000, 'a'));
  EXPECT_TRUE(lines.has_pending());
  lines.emit_line();
  // 0xC3 opens a two-byte UTF-8 sequence that "(" cannot continue, so that byte becomes U+FFFD and
  // the parenthesis stays.
  lines.push("bad \xC3(\n");
  EXPECT_FALSE(lines.has_pending());
  EXPECT_EQ(log->text(),
            "ok\n[redacted daemon log line]\n[redacted daemon log line]\n[redacted daemon log line]\n"
            "bad \xEF\xBF\xBD(\n");
}

TEST(DaemonOutput, LineOfExactlyTheLimitIsKept) {
  auto log = std::make_shared<OutputLog>();
  LineAssembler lines(log);
  // The 4096th byte still fits, and the line feed is handled before the length check, so the line
  // does not count as cut.
  lines.push(std::string(kLogLineLimit, 'b') + "\n");
  EXPECT_EQ(log->text(), std::string(kLogLineLimit, 'b') + "\n");
}

TEST(TunParamsOutput, WorkflowsReadTheFirstNonEmptyLine) {
  const std::string params = R"({"ip":"10.77.0.5","cidr":"10.77.0.0/16","mtu":1280})";
  const helper::protocol::TunParams expected{"10.77.0.5", "10.77.0.0/16", 1280};
  EXPECT_EQ(parse_tun_params_output("\n" + params + "\n" + params + "\n"), expected);
  EXPECT_EQ(parse_tun_params_output(params + " \r\n"), expected);
  // A first line that does not parse ends the search, even with a good one below it.
  EXPECT_EQ(parse_tun_params_output("junk\n" + params + "\n"), std::nullopt);
  EXPECT_EQ(parse_tun_params_output(params + " {}\n"), std::nullopt);
  EXPECT_EQ(parse_tun_params_output("\n\n"), std::nullopt);
  EXPECT_EQ(parse_tun_params_output(""), std::nullopt);
}

}  // namespace
}  // namespace corvanta::platform
