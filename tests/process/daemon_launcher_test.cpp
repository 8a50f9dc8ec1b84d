// Launching the mesh daemon: its exact command line and environment, the
// watcher that keeps a redacted output log and ends the whole group, and the
// TUN lease path against a scripted helper.

#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>
#include <mutex>
#include <set>

#include "src/helper/client/testing/fake_helper.hpp"
#include "src/platform/process/daemon_launcher.hpp"
#include "tests/support/process_fixture.hpp"

namespace corvanta::platform {
namespace {

using corvanta::testing::eventually;
using testing::group_gone;
using testing::read_text;
using testing::read_pid;
using corvanta::testing::TempDir;
using helper::client::TunClient;
using helper::client::TunClientError;
using helper::client::testing::FakeHelper;
using helper::client::testing::frame;
using helper::protocol::Reply;

// The open request is later compared as text with this string spliced in, so key order and spacing
// matter. The scripts wrap it in single quotes, so it must contain none.
const std::string kParams = R"({"ip":"10.77.0.5","cidr":"10.77.0.0/16","mtu":1280})";

// Where the descriptor named by --tun-fd leads in the daemon, into `record`/tunfd.
std::string record_tun_fd(const std::filesystem::path& record) {
  // Walks the daemon's own arguments: `--tun-fd=7` leaves n=7, and the link read is
  // /proc/<pid>/fd/7. Without that argument n stays empty and no tunfd file is written.
  return "for a; do case $a in --tun-fd=*) n=${a#--tun-fd=};; esac; done\n"
         "[ -n \"$n\" ] && readlink /proc/$$/fd/$n > " + (record / "tunfd").string() + "\n";
}

// Collects the launch ids of ended daemons. Tests poll `saw` while the notifier may be adding an
// id, so both take the mutex before touching `ids`.
struct EndedDaemons {
  std::mutex mutex;
  std::vector<uint32_t> ids;
  // The returned callback holds a bare `this`, so this object has to outlive every launcher and
  // child that may still report an end. As a fixture member it outlives the locals of a test body.
  DaemonExitNotifier notifier() {
    return [this](uint32_t id) {
      std::lock_guard lock(mutex);
      ids.push_back(id);
    };
  }
  bool saw(uint32_t id) {
    std::lock_guard lock(mutex);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

class DaemonLauncherTest : public ::testing::Test {
 protected:
  // The mode is set explicitly because create_directory applies the umask, while the launcher
  // refuses a home with a mode such as 0775.
  DaemonLauncherTest() {
    home = dir.path() / "home";
    std::filesystem::create_directory(home);
    ::chmod(home.c_str(), 0700);
  }

  // The program answers `mesh tun-params` with `tun_params_body` and runs
  // `body` for `mesh start`, after recording its arguments, HOME and pid.
  std::unique_ptr<LinuxDaemonLauncher> launcher(const std::string& body,
                                                const std::string& tun_params_body = "exit 1") {
    auto record = dir.path();
    // One script plays both roles. For `mesh tun-params`, $2 matches and the script leaves with
    // the status of the body's last command, before any record is written. A pid file therefore
    // means that `mesh start` ran.
    std::string script = "if [ \"$2\" = tun-params ]; then\n" + tun_params_body +
                         "\nexit $?\nfi\n"
                         "printf '%s\\n' \"$@\" > " + (record / "args").string() + "\n" +
                         "echo \"$HOME\" > " + (record / "home.txt").string() + "\n" + record_tun_fd(record) +
                         // The pid comes last: once a test has read it, every other record is there.
                         "echo $$ > " + (record / "pid").string() + "\n" + body;
    LauncherDependencies deps;
    deps.daemon_home = home;
    deps.program = testing::write_program(dir.path() / "corvanta", script);
    // Runs once per connection and reads `helper_replies` at that moment, so a test can change the
    // replies up until it launches. The FakeHelper is kept so that its requests can be examined
    // afterwards.
    deps.connect_tun_helper = [this]() -> Expected<TunClient, TunClientError> {
      helpers.push_back(std::make_unique<FakeHelper>(helper_replies));
      return helpers.back()->client();
    };
    deps.clock = &clock;
    return std::make_unique<LinuxDaemonLauncher>(std::move(deps));
  }

  // Failures as the user reads them.
  Expected<std::shared_ptr<DaemonChild>, std::string> launch(LinuxDaemonLauncher& l, std::string_view instance,
                                                                   bool uses_tun = false) {
    // The ticket lives until this function returns, so the whole launch counts as one operation
    // admitted by `gate`.
    auto ticket = gate.try_begin_operation();
    auto launched = l.launch_daemon(*ticket, instance, uses_tun, ended.notifier());
    if (!launched) return std::unexpected(launched.error().text());
    return *launched;
  }

  pid_t daemon_pid() { return read_pid(dir.path() / "pid"); }

  // Declared first and so destroyed last among these members: the files are still there while the
  // helpers and the other members go away.
  TempDir dir;
  std::filesystem::path home;
  app::ExitPreparation gate;
  EndedDaemons ended;
  // Every connection has ended, so the helper has dropped whatever lease it held.
  bool helper_connections_closed() {
    // Waits on each connection in turn. With no connection made the loop has nothing to check and
    // the answer is true, so tests that need a connection check `helpers` as well.
    for (auto& helper : helpers)
      if (!helper->wait_closed()) return false;
    return true;
  }

  // Handed to the launcher by address. A test that wants a timeout to pass advances this clock
  // instead of waiting for real.
  ManualClock clock;
  // The answers for a successful lease, in the order of the requests: the first, sent with a
  // descriptor, answers the open, the second answers the hand-off. Tests of a refusal replace one
  // or both.
  std::vector<helper::client::testing::Packet> helper_replies = {
      frame(helper::client::testing::opened_reply(), 1), frame(Reply{Reply::HandoffPending{}})};
  std::vector<std::unique_ptr<FakeHelper>> helpers;  // one per connection
};

TEST_F(DaemonLauncherTest, StartsMeshStartWithExactArgumentsAndHomeAndStopEndsTheGroup) {
  // Two processes share the group, a background sleep and the script's own. Killing only the
  // script's shell would leave a sleep behind and fail the group_gone check.
  auto l = launcher("sleep 1000 & sleep 1000");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value()) << child.error();
  // Reading the pid comes before reading args and home.txt, because the script writes it after
  // them.
  pid_t pid = daemon_pid();
  EXPECT_EQ(read_text(dir.path() / "args"), "mesh\nstart\n--instance=alpha\n");
  EXPECT_EQ(read_text(dir.path() / "home.txt"), home.string() + "\n");
  EXPECT_TRUE((*child)->is_running());
  EXPECT_EQ((*child)->native_handle(), std::nullopt);

  (*child)->kill_daemon_child();
  uint32_t id = (*child)->launch_id();
  // The end is reported through the notifier, so the test waits for it before it asks is_running.
  EXPECT_TRUE(eventually([&] { return ended.saw(id); }));
  EXPECT_FALSE((*child)->is_running());
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(DaemonLauncherTest, SessionLauncherUsesTheSessionsHomeAndProgram) {
  CliSession session;
  // $3 is the third argument of `mesh start --instance=beta`, which is `--instance=beta`.
  session.program = testing::write_program(dir / "corvanta", "echo \"$3 $HOME\"");
  // A session without a daemon home yields no launcher at all, rather than one that fails at
  // launch.
  EXPECT_EQ(LinuxDaemonLauncher::for_session(session), nullptr);
  session.daemon_home = home;
  auto l = LinuxDaemonLauncher::for_session(session);
  ASSERT_NE(l, nullptr);
  auto child = launch(*l, "beta");
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(eventually([&] { return ended.saw((*child)->launch_id()); }));
  EXPECT_EQ(l->daemon_output("beta"), "--instance=beta " + home.string() + "\n");
  // The session's launcher reaches the system helper, which is not installed here.
  if (!std::filesystem::exists("/run/corvanta-tun")) {
    // This program prints no TUN parameters either, yet the error is the one from connecting: a
    // missing helper is reported ahead of bad parameters.
    EXPECT_EQ(launch(*l, "beta", true).error(), "TUN helper: TUN helper I/O: No such file or directory (os error 2)");
  }
}

TEST_F(DaemonLauncherTest, OutputLogIsRedactedLineByLine) {
  auto l = launcher(
      "echo 'peer up'\n"
      "echo 'loaded Mesh_Key' >&2\n"
      "echo 'TOKENS refreshed'\n"
      "echo 'join corvanta://mesh/abc'\n"
      "printf 'bad \\377 byte\\n'\n"
      "head -c 5000 /dev/zero | tr '\\0' y; echo\n"
      "printf 'last words'");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value());
  uint32_t id = (*child)->launch_id();
  ASSERT_TRUE(eventually([&] { return ended.saw(id); }));
  std::string log = l->daemon_output("alpha");
  // A multiset, because lines from stdout and stderr may be logged in a different order than they
  // were written, while the number of redacted lines still counts.
  std::multiset<std::string> lines;
  // Splits at the newline that ends every stored line. The last one, `last words`, was printed
  // without a newline, so the log has to supply it for this loop to reach its end.
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    lines.insert(log.substr(start, end - start));
    start = end + 1;
  }
  std::multiset<std::string> expected{"peer up",
                                      "[redacted daemon log line]",
                                      "[redacted daemon log line]",
                                      "[redacted daemon log line]",
                                      "bad \xEF\xBF\xBD byte",
                                      "[redacted daemon log line]",
                                      "last words"};
  EXPECT_EQ(lines, expected) << log;
  // Asking for an instance that was never launched gives an empty log, not an error.
  EXPECT_EQ(l->daemon_output("never"), "");
}

TEST_F(DaemonLauncherTest, SecondLaunchReplacesTheLogAndIdsIncrease) {
  // Each run prints its own pid, which ties the log text to one particular launch.
  auto l = launcher("echo \"run $$\"");
  auto first = launch(*l, "alpha");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return ended.saw((*first)->launch_id()); }));
  pid_t first_pid = daemon_pid();
  // Removes the first run's record, so that a later daemon_pid cannot return the old pid.
  std::filesystem::remove(dir.path() / "pid");
  auto second = launch(*l, "alpha");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(eventually([&] { return ended.saw((*second)->launch_id()); }));
  EXPECT_EQ((*second)->launch_id(), (*first)->launch_id() + 1);
  EXPECT_EQ(l->daemon_output("alpha"), "run " + std::to_string(daemon_pid()) + "\n");
  EXPECT_NE(daemon_pid(), first_pid);
}

TEST_F(DaemonLauncherTest, GrandchildIsKilledWhenTheDaemonExits) {
  // The script exits by itself and leaves the sleep in its group. Nothing here calls
  // kill_daemon_child, so the launcher has to end the group on its own.
  auto l = launcher("sleep 1000 & exit 0");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value());
  pid_t pid = daemon_pid();
  ASSERT_TRUE(eventually([&] { return ended.saw((*child)->launch_id()); }));
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(DaemonLauncherTest, DaemonThatClosesItsOutputIsWatchedUntilItEnds) {
  // Closing both streams gives the log reader end-of-file while the process lives on for 0.4
  // seconds. End-of-file alone must not count as the daemon's end, which the check after 150 ms
  // shows.
  auto l = launcher("exec >&- 2>&-; sleep 0.4");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE((*child)->is_running());
  EXPECT_TRUE(eventually([&] { return ended.saw((*child)->launch_id()); }));
  EXPECT_FALSE((*child)->is_running());
}

// What the application itself inherited without close-on-exec (a caller's
// pipe, say) stays out of a daemon that may outlive it: the caller's reader
// sees the pipe end as soon as the application lets go of it.
TEST_F(DaemonLauncherTest, ADescriptorTheApplicationInheritedDoesNotReachTheDaemon) {
  // Plain pipe() sets no close-on-exec flag, so both ends would pass into a started program unless
  // the launcher keeps them out.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  OwnedFd reader(ends[0]), writer(ends[1]);
  auto l = launcher("sleep 1000");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value()) << child.error();
  // Waiting for the recorded pid makes sure the script itself is running, so the descriptors
  // listed below are those left after exec.
  const pid_t pid = daemon_pid();
  std::error_code error;
  // Both ends of a pipe have the same link text, `pipe:[inode]`, so this one comparison also
  // catches a leaked read end.
  const std::filesystem::path ours = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(writer.get()));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // The error_code form does not throw if an entry vanishes between listing and reading. It then
    // returns an empty path, which differs from `ours`.
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), error), ours) << "the daemon holds it as " << entry.path();
  }
  writer.reset();
  pollfd hung_up{reader.get(), POLLIN, 0};
  // With the last write end closed, poll reports POLLHUP at once, even with a timeout of 0. A copy
  // held by the daemon would make it return 0.
  EXPECT_EQ(::poll(&hung_up, 1, 0), 1);
  EXPECT_TRUE(hung_up.revents & POLLHUP);
  (*child)->kill_daemon_child();
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(DaemonLauncherTest, ReleasingTheLastHandleKillsTheDaemon) {
  auto l = launcher("sleep 1000");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value());
  pid_t pid = daemon_pid();
  // Taken before the reset, since the handle is gone afterwards.
  uint32_t id = (*child)->launch_id();
  child->reset();
  EXPECT_TRUE(eventually([&] { return ended.saw(id); }));
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(DaemonLauncherTest, RefusesBeforeStartingAnything) {
  auto l = launcher("sleep 1000");
  EXPECT_EQ(launch(*l, "a/b").error(), "invalid instance");
  EXPECT_EQ(launch(*l, "..").error(), "invalid instance");

  ::chmod(home.c_str(), 0775);
  EXPECT_EQ(launch(*l, "alpha", true).error(), "unsafe daemon HOME owner or mode");
  // These launches ask for TUN, so an empty list shows that the home is checked before the helper
  // is contacted.
  EXPECT_TRUE(helpers.empty());
  ::chmod(home.c_str(), 0700);
  if (corvanta::testing::give_to_other_user(home)) {
    EXPECT_EQ(launch(*l, "alpha", true).error(), "unsafe daemon HOME owner or mode");
    // Gives the home back to this user, or the checks below would fail on its owner instead of on
    // their own cause.
    ASSERT_EQ(::chown(home.c_str(), ::geteuid(), ::getegid()), 0);
  }

  // A separate gate, so that the fixture's own stays open for the launches that follow. The ticket
  // was granted before the exit began, and the launch is refused all the same.
  app::ExitPreparation closing;
  auto admitted = closing.try_begin_operation();
  closing.start_exit_preparation();
  EXPECT_EQ(l->launch_daemon(*admitted, "alpha", false, ended.notifier()).error().kind,
            DaemonLaunchError::Kind::Quitting);

  ::chmod((dir.path() / "corvanta").c_str(), 0500);
  // The owner may still run a file of mode 0500, so it is the change since the launcher was made
  // that is refused, not a lack of permission.
  EXPECT_EQ(launch(*l, "alpha").error(), "selected executable changed");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pid"));

  std::filesystem::remove_all(home);
  // The executable is still changed here, yet the home is what gets reported: its check comes
  // first.
  EXPECT_EQ(launch(*l, "alpha").error(), "unsafe daemon HOME");
}

TEST_F(DaemonLauncherTest, OtherOperationsAnswerAsOnLinux) {
  auto l = launcher("exit 0");
  EXPECT_TRUE(l->supports_owned_daemons() && l->stops_owned_daemon_first() && l->launches_when_unreachable());
  std::atomic<bool> cancelled{false};
  EXPECT_EQ(l->prepare_daemon_launch("alpha", gate, cancelled, 0), std::nullopt);
  EXPECT_EQ(l->stop_adopted_daemon("alpha").error(),
            "Linux never signals an adopted process; use its verified control endpoint for an explicit stop");
  EXPECT_EQ(l->take_over_daemon("alpha", ended.notifier()).error(), "taking over a daemon is supported only on Windows");
}

TEST_F(DaemonLauncherTest, TunLaunchPassesTheDescriptorAndOneLeaseLine) {
  if (::geteuid() == 0) GTEST_SKIP() << "the helper takes no root daemon";
  auto stdin_copy = dir.path() / "stdin";
  // The cat ends only when the daemon's stdin is closed, so the copy shows all that was sent. The
  // parameters are followed by an extra empty line, which the launcher accepts.
  auto l = launcher("cat > " + stdin_copy.string() + "; sleep 1000", "printf '%s\\n\\n' '" + kParams + "'");
  auto child = launch(*l, "alpha", true);
  ASSERT_TRUE(child.has_value()) << child.error();
  pid_t pid = daemon_pid();
  std::string args = read_text(dir.path() / "args");
  ASSERT_TRUE(args.starts_with("mesh\nstart\n--instance=alpha\n--tun-fd=")) << args;
  EXPECT_TRUE(args.ends_with("\n--tun-lease\n"));
  // `--tun-fd=` is 9 characters long, and stoi stops at the newline after the number.
  int fd = std::stoi(args.substr(args.find("--tun-fd=") + 9));
  EXPECT_GE(fd, 3);
  // The daemon holds the descriptor the helper sent, under that number.
  EXPECT_TRUE(eventually([&] { return read_text(dir.path() / "tunfd").starts_with("pipe:"); }));
  auto token = helper::client::testing::test_token();
  EXPECT_TRUE(eventually([&] { return read_text(stdin_copy) == helper::client::format_lease_line(42, token); }));

  ASSERT_EQ(helpers.size(), 1u);
  auto requests = helpers[0]->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The parameters reach the helper exactly as the program printed them, without the trailing
  // newlines.
  EXPECT_EQ(requests[0], R"({"version":2,"request":{"op":"open","instance":"alpha","params":)" + kParams + "}}");
  auto handoff = helper::protocol::decode_request_json(requests[1]);
  ASSERT_TRUE(handoff.has_value());
  // The pid handed over is the one the script recorded, so the daemon has been started before its
  // lease is handed to it.
  EXPECT_EQ(std::get<helper::protocol::Request::Handoff>(handoff->request.body).daemon.pid,
            static_cast<uint32_t>(pid));
  // The connection stays open while the daemon runs: it keeps the lease alive.
  EXPECT_FALSE(helpers[0]->closed());

  (*child)->kill_daemon_child();
  EXPECT_TRUE(eventually([&] { return !(*child)->is_running(); }));
  EXPECT_TRUE(group_gone(pid));
  EXPECT_TRUE(helper_connections_closed());
}

TEST_F(DaemonLauncherTest, TunParametersAreReadStrictly) {
  struct Case {
    std::string instance;
    std::string tun_params;
    std::string error;
  };
  auto printed = [](size_t length) {
    // Pads with spaces, which JSON ignores, so the length is the only thing that can be wrong with
    // the output.
    return "printf '%s' '" + kParams + std::string(length - kParams.size(), ' ') + "'";
  };
  // In order: two objects instead of one, good output with a failing exit status, one byte over
  // the limit, missing fields, and an instance name that is refused although the parameters are
  // good.
  for (const auto& c :
       {Case{"alpha", "printf '%s\\n%s\\n' '" + kParams + "' '" + kParams + "'",
             "could not read the instance's TUN parameters"},
        Case{"alpha", "echo '" + kParams + "'; exit 2", "could not read the instance's TUN parameters"},
        Case{"alpha", printed(1025), "could not read the instance's TUN parameters"},
        Case{"alpha", "echo '{\"ip\":\"10.77.0.5\"}'", "could not read the instance's TUN parameters"},
        Case{"a.b", "echo '" + kParams + "'", "invalid instance"}}) {
    auto l = launcher("sleep 1000", c.tun_params);
    EXPECT_EQ(launch(*l, c.instance, true).error(), c.error) << c.tun_params;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pid"));
    EXPECT_TRUE(helper_connections_closed());
    // The parameters are settled before anything is asked of the helper, so a bad answer leaves no
    // lease to undo.
    EXPECT_TRUE(helpers.back()->requests().empty());
  }
  // Exactly 1024 bytes are read; the launch then goes as far as the hand-off.
  auto l = launcher("sleep 1000", printed(1024));
  auto accepted = launch(*l, "alpha", true);
  // For root the client refuses the hand-off itself, so only the open request is sent. Otherwise
  // both are.
  EXPECT_EQ(helpers.back()->requests().size(), ::geteuid() == 0 ? 1u : 2u);
  if (accepted) {
    pid_t pid = daemon_pid();
    accepted->reset();
    EXPECT_TRUE(group_gone(pid));
  }
}

TEST_F(DaemonLauncherTest, HungTunParametersCommandIsBoundedAndLeavesNothing) {
  auto tun_pid = dir.path() / "tun-pid";
  // exec keeps the pid, so the number written by the shell is also that of the sleep that hangs.
  auto l = launcher("sleep 1000", "echo $$ > " + tun_pid.string() + "; exec sleep 1000");
  Expected<std::shared_ptr<DaemonChild>, std::string> result;
  // The launch blocks until the clock moves, so it runs on a thread of its own while the test
  // advances the time.
  std::thread launching([&] { result = launch(*l, "alpha", true); });
  // Reading the pid first proves that the command has started. Advancing the clock earlier could
  // move it before the wait began, and the timeout might then never be reached.
  pid_t pid = read_pid(tun_pid);
  clock.advance(std::chrono::seconds(kTunParamsTimeoutSeconds));
  launching.join();
  EXPECT_EQ(result.error(), "could not read the instance's TUN parameters");
  EXPECT_TRUE(group_gone(pid));
  EXPECT_TRUE(helper_connections_closed());
}

TEST_F(DaemonLauncherTest, RefusedLeaseStartsNoDaemon) {
  helper_replies = {frame(R"({"version":2,"reply":{"result":"refused","code":"authorization_denied"}})")};
  auto l = launcher("sleep 1000", "echo '" + kParams + "'");
  EXPECT_EQ(launch(*l, "alpha", true).error(), "TUN helper: TUN helper refused: AuthorizationDenied");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pid"));
  EXPECT_TRUE(helper_connections_closed());
}

TEST_F(DaemonLauncherTest, LeaseWithoutDescriptorStartsNoDaemon) {
  // The same opened reply as in the default list, but framed without a descriptor.
  helper_replies = {frame(helper::client::testing::opened_reply())};
  auto l = launcher("sleep 1000", "echo '" + kParams + "'");
  EXPECT_EQ(launch(*l, "alpha", true).error(), "TUN helper: TUN contract refused: DeviceKind");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pid"));
  EXPECT_TRUE(helper_connections_closed());
}

TEST_F(DaemonLauncherTest, FailedHandOffKillsTheStartedDaemon) {
  // A root caller's daemon is refused by the client itself; another user's
  // hand-off is refused by the helper.
  helper_replies[1] = frame(R"({"version":2,"reply":{"result":"refused","code":"expired"}})");
  auto l = launcher("sleep 1000", "echo '" + kParams + "'");
  EXPECT_EQ(launch(*l, "alpha", true).error(), ::geteuid() == 0 ? "TUN helper: TUN contract refused: RootDaemon"
                                                                 : "TUN helper: TUN helper refused: Expired");
  ASSERT_EQ(helpers.size(), 1u);
  auto requests = helpers[0]->requests();
  if (::geteuid() != 0) {
    ASSERT_EQ(requests.size(), 2u);
    auto handoff = helper::protocol::decode_request_json(requests[1]);
    ASSERT_TRUE(handoff.has_value());
    // The pid comes from the request, because the daemon may be killed before its script has
    // written the pid file.
    auto pid = static_cast<pid_t>(std::get<helper::protocol::Request::Handoff>(handoff->request.body).daemon.pid);
    EXPECT_TRUE(group_gone(pid));
  } else {
    EXPECT_EQ(requests.size(), 1u);
    // Killed at once, perhaps before it could record itself.
    if (std::filesystem::exists(dir.path() / "pid")) {
      EXPECT_TRUE(group_gone(daemon_pid()));
    }
  }
  EXPECT_TRUE(helper_connections_closed());
  EXPECT_EQ(l->daemon_output("alpha"), "");
}

}  // namespace
}  // namespace corvanta::platform
