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
  Command command;
  command.program = "/nonexistent/corvanta";
  auto child = spawn(command);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().code, ENOENT);
}

TEST(Spawn, ChildLeadsItsGroupAndInheritsOnlyWhatItIsGiven) {
  testing::TempDir dir;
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
  EXPECT_TRUE(testing::eventually([&] { return pinned_daemon_current(*pinned) == false; }));
  // An ended process has no namespace left to pin.
  EXPECT_FALSE(pin_daemon(child->pid()).has_value());
  child->kill_and_reap();
  EXPECT_FALSE(child->unreaped());
}

}  // namespace
}  // namespace corvanta::platform
