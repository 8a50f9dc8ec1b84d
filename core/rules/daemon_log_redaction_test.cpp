/*
 * Checks which lines count as secret-bearing and what replaces them, for single lines and for
 * whole texts.
 */
#include "core/rules/daemon_log_redaction.hpp"

#include <gtest/gtest.h>

namespace corvanta::rules {
namespace {

// Matches inside longer words count, as in `TOKENS`. `mesh key` with a space does not match
// `mesh_key`, so that line stays.
TEST(DaemonLogRedaction, SecretWordsAreFoundIgnoringAsciiCase) {
  struct Case {
    std::string_view line;
    bool secret;
  };
  for (auto [line, secret] : std::initializer_list<Case>{
           {"peer 7 connected", false},
           {"loaded Mesh_Key from disk", true},
           {"TOKENS refreshed", true},
           {"password=hunter2", true},
           {"shared secret ok", true},
           {"Invite accepted", true},
           {"private key loaded", true},
           {"join corvanta://mesh.example/abc", true},
           {"CORVANTA://x", true},
           {"mesh key rotated", false},
       }) {
    EXPECT_EQ(is_secret_bearing_line(line), secret) << line;
  }
}

TEST(DaemonLogRedaction, RedactsWholeLinesOnly) {
  EXPECT_EQ(redact_daemon_line("token=abc"), "[redacted daemon log line]");
  // The byte 0xFF is never valid UTF-8 and comes back as U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(redact_daemon_line("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  // A line cut short may have lost the word that marks it.
  EXPECT_EQ(redact_daemon_line("harmless", /*truncated=*/true), "[redacted daemon log line]");
  // Only the middle line is replaced; its neighbours and the line feeds stay.
  EXPECT_EQ(redact_daemon_text("starting\nsecret: x\ndone"),
            "starting\n[redacted daemon log line]\ndone");
}

}  // namespace
}  // namespace corvanta::rules
