/*
 * Checks the timestamps, the entry text, redaction and the file handling of the command log. Each
 * entry gets a fixed time through at(), so whole files can be compared exactly. The tests that
 * write files each work in their own temporary directory.
 */
#include "core/config/command_log.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::mode_of;
using corvanta::testing::read_file;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

Clock::WallTime at(int64_t seconds) { return Clock::WallTime{} + std::chrono::seconds(seconds); }

TEST(CommandLog, TimestampsAreUtc) {
  EXPECT_EQ(command_log_timestamp(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(command_log_timestamp(at(-5)), "1970-01-01T00:00:00Z");
  // A leap day in a century year, which has one only because 2000 is divisible by 400.
  EXPECT_EQ(command_log_timestamp(at(951'782'400)), "2000-02-29T00:00:00Z");
  // The 999 milliseconds are cut off; rounding to the nearest second would give :21.
  EXPECT_EQ(command_log_timestamp(at(1'700'000'000) + std::chrono::milliseconds(999)), "2023-11-14T22:13:20Z");
}

TEST(CommandLog, EntryFormat) {
  EXPECT_EQ(command_log_entry("work", -1, "", "", at(0)), "=== 1970-01-01T00:00:00Z instance=work exit=-1\n");
  EXPECT_EQ(command_log_entry("work", 0, "  \n", "\n", at(0)), "=== 1970-01-01T00:00:00Z instance=work exit=0\n");
  // Only the ends of a stream are trimmed, so the indent of the inner line "  peer 3" stays.
  EXPECT_EQ(command_log_entry("w", 2, "\n joined\n  peer 3\n", " failed \n", at(0)),
            "=== 1970-01-01T00:00:00Z instance=w exit=2\n"
            "--- stdout\njoined\n  peer 3\n"
            "--- stderr\nfailed\n");
}

TEST(CommandLog, SecretBearingLinesAreRedacted) {
  std::string entry =
      command_log_entry("w", 0, "joined mesh\ninvite corvanta://r.example/abc\nPassword: hunter2", "", at(0));
  // A matching line is replaced as a whole, while the harmless line before it is kept.
  EXPECT_EQ(entry,
            "=== 1970-01-01T00:00:00Z instance=w exit=0\n"
            "--- stdout\njoined mesh\n[redacted daemon log line]\n[redacted daemon log line]\n");
}

TEST(CommandLog, CreatesAPrivateDirectoryAndAppends) {
  TempDir tmp;
  // Neither folder level exists yet, so the first write has to create both.
  CommandLog log = command_log_in(tmp / "state/corvanta");
  write_command_log_entry(log, "a", 0, "one", "", at(0));
  write_command_log_entry(log, "b", 1, "", "two", at(60));
  EXPECT_EQ(mode_of(tmp / "state/corvanta"), 0700u);
  EXPECT_EQ(mode_of(log.path), 0600u);
  EXPECT_EQ(read_file(log.path),
            "=== 1970-01-01T00:00:00Z instance=a exit=0\n--- stdout\none\n"
            "=== 1970-01-01T00:01:00Z instance=b exit=1\n--- stderr\ntwo\n");
}

TEST(CommandLog, RotatesPastTheCapKeepingOnlyTheNewEntry) {
  TempDir tmp;
  CommandLog log = command_log_in(tmp.path());
  write_file(log.path, std::string(600'000, 'x'));
  // Rotation has to replace this older generation; the size checked below is that of the
  // 600'000-byte log moved into its place.
  write_file(tmp / "join.log.1", "older generation");
  write_command_log_entry(log, "a", 0, "", "", at(0));
  EXPECT_EQ(read_file(log.path), "=== 1970-01-01T00:00:00Z instance=a exit=0\n");
  EXPECT_EQ(read_file(tmp / "join.log.1")->size(), 600'000u);

  // Exactly at the cap is not yet past it.
  write_file(log.path, std::string(kCommandLogCap, 'y'));
  // The file holds exactly 524'288 bytes and rotation needs more than that, so the entry lands
  // behind the existing content.
  write_command_log_entry(log, "b", 0, "", "", at(0));
  EXPECT_EQ(fs::file_size(log.path), kCommandLogCap + command_log_entry("b", 0, "", "", at(0)).size());
}

TEST(CommandLog, FailuresAreSwallowed) {
  TempDir tmp;
  write_file(tmp / "file", "");
  // The log's parent is a regular file here, so join.log cannot be created below it. The call
  // still has to return normally and leave that file empty.
  write_command_log_entry(command_log_in(tmp / "file"), "a", 0, "", "", at(0));
  EXPECT_EQ(read_file(tmp / "file"), "");
}

}  // namespace
}  // namespace corvanta::config
