/*
 * Feeds the /proc parsers with constructed text, and the file reader with real files in a
 * temporary directory. Two builders produce a plausible "stat" line and "status" text, in which
 * each test changes one detail, so a failure points at a single rule. Only the boot id is also
 * compared with the running kernel's value.
 */
#include "src/helper/identity/proc_text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace corvanta::helper::identity {
namespace {

using protocol::HelperErrorKind;

// 52 fields as the kernel writes them; `name` goes between the parentheses.
std::string stat_line(std::string_view name, int fields_after_name = 50) {
  std::string text = "4242 (";
  text += name;
  text += ") S 77";
  // The state and the parent are already written as fields 3 and 4. With 50 fields the loop runs
  // from 5 to 52; with 20 it ends at 22, and with 19 at 21, which leaves out the start time.
  for (int field = 5; field < fields_after_name + 3; ++field) {
    text += ' ';
    // The other fields hold their own number, so a parser that is off by one returns a
    // recognisable wrong value.
    text += field == 22 ? std::string("987654321") : std::to_string(field);
  }
  text += '\n';
  return text;
}

TEST(ProcStat, FieldsAfterTheLastParenthesis) {
  // These names contain the very ") " that ends the name, so searching from the front would take
  // fields from inside the name.
  for (std::string_view name : {"corvanta", "evil) S 1 2 3 (x", "a) b", ") "}) {
    auto stat = parse_proc_stat(stat_line(name));
    ASSERT_TRUE(stat) << name;
    EXPECT_EQ(stat->start_ticks, 987654321u) << name;
    EXPECT_EQ(stat->parent_pid, 77u) << name;
  }
  // 20 fields after the name is the least that holds field 22.
  EXPECT_TRUE(parse_proc_stat(stat_line("x", 20)));
  EXPECT_EQ(failure_kind(parse_proc_stat(stat_line("x", 19))), HelperErrorKind::StaleProcess);
  // No closing parenthesis at all, so there is no point to count from.
  EXPECT_EQ(failure_kind(parse_proc_stat("4242 (x S 77")), HelperErrorKind::StaleProcess);
  std::string plus = stat_line("x");
  plus.replace(plus.find(" 77"), 3, " +77");
  EXPECT_EQ(parse_proc_stat(plus)->parent_pid, 77u);
  // A negative number, 2^32 as the first value too large for a 32-bit pid, and digits followed by
  // a letter.
  for (std::string_view bad : {" -77", " 4294967296", " 7x"}) {
    std::string text = stat_line("x");
    text.replace(text.find(" 77"), 3, bad);
    EXPECT_FALSE(parse_proc_stat(text)) << bad;
  }
}

// The caller supplies whole lines including the line feed, so an empty string leaves the line out
// altogether.
std::string status_text(std::string_view uid_line, std::string_view amb = "CapAmb:\t0000000000000000\n") {
  return "Name:\tcorvanta\nUmask:\t0022\nState:\tS (sleeping)\n" + std::string(uid_line) +
         "Gid:\t100\t100\t100\t100\nCapInh:\t0000000000000000\nCapPrm:\t0000000000000000\n"
         "CapEff:\t0000000000000000\nCapBnd:\t000001ffffffffff\n" +
         std::string(amb);
}

TEST(ProcStatus, UidsAndCapabilities) {
  using K = HelperErrorKind;
  struct Case {
    std::string text;
    // Empty means that the text must be accepted.
    std::optional<K> error;
  };
  // The accepted cases fix the tolerated forms: a carriage return at the line end and a plus sign
  // before a number. The case with uid 1000 followed by zeros has an ordinary real uid but root as
  // its effective one. In the last case a nonzero CapEff precedes the zero one and decides the
  // result.
  const Case cases[] = {
      {status_text("Uid:\t1000\t1000\t1000\t1000\n"), std::nullopt},
      {status_text("Uid:\t1000\t1000\t1000\t1000\r\n"), std::nullopt},
      {status_text("Uid:\t1000\t0\t0\t0\n"), K::PrivilegedProcess},
      {status_text("Uid:\t1000\t1000\t1000\n"), K::PrivilegedProcess},
      {status_text("Uid:\t1000\t1000\t1000\t1000\t1000\n"), K::PrivilegedProcess},
      {status_text("Uid:\t1000\t1000\t1000\t01000x\n"), K::PrivilegedProcess},
      {status_text(""), K::InvalidSubject},
      {status_text("Uid:\t1000\t1000\t1000\t1000\n", "CapAmb:\t0000000000000001\n"), K::PrivilegedProcess},
      {status_text("Uid:\t1000\t1000\t1000\t1000\n", ""), K::PrivilegedProcess},
      {status_text("Uid:\t1000\t1000\t1000\t1000\n", "CapAmb:\tzz\n"), K::PrivilegedProcess},
      {status_text("Uid:\t1000\t1000\t1000\t1000\n", "CapAmb:\t+0\n"), std::nullopt},
      // Only the first line with a prefix counts.
      {status_text("Uid:\t1000\t1000\t1000\t1000\nUid:\t0\t0\t0\t0\n"), std::nullopt},
      {"CapEff:\t0000000000000010\n" + status_text("Uid:\t1000\t1000\t1000\t1000\n"), K::PrivilegedProcess},
  };
  for (const Case& c : cases) {
    auto result = check_status_text(c.text, 1000);
    if (c.error) {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().kind, *c.error) << c.text;
    } else {
      EXPECT_TRUE(result) << c.text;
    }
  }
}

TEST(BootId, Forms) {
  const protocol::BootId expected = {0x6f, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70,
                                     0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8};
  EXPECT_EQ(parse_boot_id("6f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8\n"), expected);
  EXPECT_EQ(parse_boot_id("6F1A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8"), expected);
  EXPECT_EQ(parse_boot_id(" 6f1a2b3c4d5e6f708192a3b4c5d6e7f8 "), expected);
  // These have 31 digits, 33 digits, a letter that isn't hexadecimal, and a leading plus sign. The
  // last has the right length of 32, so only the check of its first pair can refuse it.
  for (std::string_view bad : {"6f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7f", "6f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7f80",
                               "6f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7fg", "+f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8"})
    EXPECT_EQ(failure_kind(parse_boot_id(bad)), HelperErrorKind::StaleProcess) << bad;

  // The kernel keeps this value until the next boot, so two separate reads must agree.
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string text;
  std::getline(file, text);
  EXPECT_EQ(read_boot_id(), parse_boot_id(text));
}

TEST(ProcFile, BoundsAndEncoding) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char directory_template[] = "/tmp/proc-file-XXXXXX";
  ASSERT_NE(::mkdtemp(directory_template), nullptr);
  std::string directory = directory_template;
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before it is read.
  auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(directory + "/" + name, std::ios::binary) << bytes;
  };
  write("exact", std::string(16, 'a'));
  write("over", std::string(17, 'a'));
  // E9 announces a three-byte sequence, but the text ends there.
  write("latin1", "caf\xe9");
  write("utf8", "caf\xc3\xa9");
  // A slash encoded in two bytes where one is enough.
  write("overlong", "\xc0\xaf");
  ::symlink((directory + "/utf8").c_str(), (directory + "/link").c_str());
  int fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_proc_file(fd, "exact", 16), std::string(16, 'a'));
  EXPECT_EQ(read_proc_file(fd, "utf8", 16), "caf\xc3\xa9");
  // Each name fails for its own reason: length, a cut-off sequence, an overlong one, a symbolic
  // link whose target is itself readable, and a file that doesn't exist.
  for (const char* bad : {"over", "latin1", "overlong", "link", "missing"})
    EXPECT_EQ(failure_kind(read_proc_file(fd, bad, 16)), HelperErrorKind::StaleProcess) << bad;
  ::close(fd);
  // rmdir removes only an empty directory, so every entry goes first, the link included.
  for (const char* name : {"exact", "over", "latin1", "utf8", "overlong", "link"})
    ::unlink((directory + "/" + name).c_str());
  ::rmdir(directory.c_str());
}

TEST(Cgroup, UserManagerPlacement) {
  const std::string unit = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/corvanta.service\n";
  EXPECT_TRUE(cgroup_under_user_manager(unit, 1000));
  // Lines of other hierarchies may precede the unified one and are skipped.
  EXPECT_TRUE(cgroup_under_user_manager("12:cpu:/x\n" + unit, 1000));
  EXPECT_FALSE(cgroup_under_user_manager(unit, 1001));
  EXPECT_FALSE(cgroup_under_user_manager(unit + unit, 1000));
  // The prefix matches here, but the path climbs out of the service again, so only the search for
  // "/../" refuses it.
  EXPECT_FALSE(cgroup_under_user_manager("0::/user.slice/user-1000.slice/user@1000.service/../../user-1001.slice/x\n",
                                         1000));
  // Same user, but in a login session's scope beside the service manager rather than below it.
  EXPECT_FALSE(cgroup_under_user_manager("0::/user.slice/user-1000.slice/session-2.scope\n", 1000));
  EXPECT_FALSE(cgroup_under_user_manager("1:name=systemd:/user.slice\n", 1000));
}

}  // namespace
}  // namespace corvanta::helper::identity
