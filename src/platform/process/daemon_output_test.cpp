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

  log->append_line(std::string(9000, 'z'));  // longer than the whole log by itself
  EXPECT_EQ(log->text(), "");
}

TEST(DaemonOutput, LinesAreRedactedWhenSecretOrCutShort) {
  auto log = std::make_shared<OutputLog>();
  LineAssembler lines(log);
  lines.push("ok\nMESH_KEY=1\nserved corvanta://x\n");
  lines.push(std::string(5000, 'a'));
  EXPECT_TRUE(lines.has_pending());
  lines.emit_line();
  lines.push("bad \xC3(\n");
  EXPECT_FALSE(lines.has_pending());
  EXPECT_EQ(log->text(),
            "ok\n[redacted daemon log line]\n[redacted daemon log line]\n[redacted daemon log line]\n"
            "bad \xEF\xBF\xBD(\n");
}

TEST(DaemonOutput, LineOfExactlyTheLimitIsKept) {
  auto log = std::make_shared<OutputLog>();
  LineAssembler lines(log);
  lines.push(std::string(kLogLineLimit, 'b') + "\n");
  EXPECT_EQ(log->text(), std::string(kLogLineLimit, 'b') + "\n");
}

TEST(TunParamsOutput, WorkflowsReadTheFirstNonEmptyLine) {
  auto is_object = [](std::string_view text) { return text.starts_with("{") && text.ends_with("}"); };
  EXPECT_EQ(parse_tun_params_output("\n{\"a\":1}\n{\"b\":2}\n", is_object), "{\"a\":1}");
  EXPECT_EQ(parse_tun_params_output("{\"a\":1} \r\n", is_object), "{\"a\":1}");
  EXPECT_EQ(parse_tun_params_output("junk\n{\"a\":1}\n", is_object), std::nullopt);
  EXPECT_EQ(parse_tun_params_output("\n\n", is_object), std::nullopt);
  EXPECT_EQ(parse_tun_params_output("", is_object), std::nullopt);
}

}  // namespace
}  // namespace corvanta::platform
