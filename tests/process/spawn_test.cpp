// Starting programs and pinning a started daemon.

#include <gtest/gtest.h>

#include <csignal>

#include "src/helper/client/pinned_daemon.hpp"
#include "src/platform/process/spawn.hpp"
#include "tests/support/process_fixture.hpp"

namespace corvanta::platform {
namespace {

using helper::client::pin_daemon;
using helper::client::pinned_daemon_current;

TEST(Spawn, ReportsWhyTheProgramCouldNotRun) {
  for (bool reaper : {false, true}) {
    Command command;
    command.program = "/nonexistent/corvanta";
    command.reap_leftovers = reaper;
    auto child = spawn(command);
    ASSERT_FALSE(child.has_value()) << reaper;
    EXPECT_EQ(child.error().code, ENOENT) << reaper;
  }
}

// The first line of the child's output.
std::string first_output_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

bool process_exists(const std::string& pid) { return std::filesystem::exists("/proc/" + pid); }

// A program that leaves a process in a session of its own: that process is
// gone once the program ended or was killed, and the program's own end
// (exit code or signal) is what its owner sees.
TEST(Spawn, BelowALeftoverReaperNothingOutlivesTheProgram) {
  struct Case {
    const char* script;
    bool kill_it;
    int wait_status;
  } cases[] = {
      {"setsid sleep 300 & echo $!; exit 3", false, 3 << 8},
      {"setsid sleep 300 & echo $!; kill -TERM $$", false, SIGTERM},
      {"setsid sleep 300 & echo $!; exec sleep 300", true, 0},
  };
  for (const auto& c : cases) {
    Command command;
    command.program = "/bin/sh";
    command.args = {"-c", c.script};
    command.reap_leftovers = true;
    auto child = spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    OwnedFd out = child->take_stdout();
    std::string left = first_output_line(out.get());
    ASSERT_FALSE(left.empty()) << c.script;
    if (c.kill_it) {
      // The program still runs, so its leftover must too. (Where the program
      // ends at once, the reaper may already have taken the leftover.)
      ASSERT_TRUE(process_exists(left)) << c.script;
      child->kill_and_reap();
      EXPECT_FALSE(process_exists(left)) << c.script;
      continue;
    }
    // The left process holds the output too: it ends only with it.
    char byte;
    EXPECT_EQ(::read(out.get(), &byte, 1), 0) << c.script;
    IoResult<ReapResult> ended;
    EXPECT_TRUE(testing::eventually([&] {
      ended = child->reap_child();
      return !ended || std::holds_alternative<Ended>(*ended);
    }));
    ASSERT_TRUE(ended.has_value()) << c.script;
    EXPECT_EQ(std::get<Ended>(*ended).wait_status & 0xffff, c.wait_status) << c.script;
    EXPECT_FALSE(process_exists(left)) << c.script;
  }
}

TEST(Spawn, ChildLeadsItsGroupAndInheritsOnlyWhatItIsGiven) {
  corvanta::testing::TempDir dir;
  OwnedFd handed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  OwnedFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto prog = testing::write_program(dir / "prog", "ps -o pgid= -p $$ | tr -d ' '; echo $$; "
                                                   "[ -e /proc/$$/fd/$1 ] && echo handed; "
                                                   "[ -e /proc/$$/fd/$2 ] && echo kept; echo \"$FOO\"");
  auto command = *verify_selected_executable(*prog, {std::to_string(handed.get()), std::to_string(kept.get())});
  command.inherit_fds.push_back(handed.get());
  command.set_env.emplace_back("FOO", "bar");
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value());
  OwnedFd out = child->take_stdout();
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(out.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  std::string pid = std::to_string(child->pid());
  EXPECT_EQ(text, pid + "\n" + pid + "\nhanded\nbar\n");
  auto ended = child->reap_child();
  while (ended && std::holds_alternative<StillRunning>(*ended)) ended = child->reap_child();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code_of(std::get<Ended>(*ended).wait_status), 0);
}

TEST(PinnedDaemon, FollowsTheProcessUntilItEnds) {
  Command command;
  command.program = "/bin/sleep";
  command.args = {"1000"};
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value());
  auto pinned = pin_daemon(child->pid());
  ASSERT_TRUE(pinned.has_value()) << pinned.error().text();
  EXPECT_EQ(pinned_daemon_current(*pinned), true);
  ::kill(child->pid(), SIGKILL);
  EXPECT_TRUE(corvanta::testing::eventually([&] { return pinned_daemon_current(*pinned) == false; }));
  // An ended process has no namespace left to pin.
  EXPECT_FALSE(pin_daemon(child->pid()).has_value());
  child->kill_and_reap();
  EXPECT_FALSE(child->unreaped());
}

}  // namespace
}  // namespace corvanta::platform
