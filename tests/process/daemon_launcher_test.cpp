// Launching the mesh daemon: its exact command line and environment, the
// watcher that keeps a redacted output log and ends the whole group, and the
// TUN lease path through a stand-in helper client.

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <set>

#include "src/platform/process/daemon_launcher.hpp"
#include "tests/process/process_fixture.hpp"

namespace corvanta::platform {
namespace {

using testing::eventually;
using testing::group_gone;
using testing::read_text;
using testing::read_pid;
using testing::TempDir;

struct Ended {
  std::mutex mutex;
  std::vector<uint32_t> ids;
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

// A stand-in helper client: records what the launcher asked and hands out a
// TUN descriptor (any open file serves for the daemon's side).
struct FakeTunClient final : TunLeaseClient {
  struct Connection final : TunHelperConnection {
    explicit Connection(std::shared_ptr<std::atomic<int>> open) : open(std::move(open)) { ++*this->open; }
    ~Connection() override { --*open; }
    std::shared_ptr<std::atomic<int>> open;
  };
  struct Lease final : TunLease {
    Lease(std::unique_ptr<TunHelperConnection> connection, OwnedFd device, FakeTunClient* client)
        : connection(std::move(connection)), device(std::move(device)), client(client) {}
    OwnedFd take_device() override { return std::move(device); }
    std::expected<void, std::string> hand_off(const PinnedDaemon& daemon) override {
      client->handed_to = daemon.pid;
      if (client->refuse_hand_off) return std::unexpected(std::string("TUN contract refused: StaleProcess"));
      return {};
    }
    std::string lease_line() const override { return "7 " + std::string(64, 'a') + "\n"; }
    std::unique_ptr<TunHelperConnection> connection;
    OwnedFd device;
    FakeTunClient* client;
  };

  std::expected<std::unique_ptr<TunHelperConnection>, std::string> connect_tun_helper() override {
    return std::make_unique<Connection>(open_connections);
  }
  bool is_tun_params(std::string_view text) const override {
    return text.starts_with("{") && text.ends_with("}") && text.find('\n') == std::string_view::npos;
  }
  bool helper_instance_name(std::string_view instance) const override {
    return instance.find('.') == std::string_view::npos;
  }
  std::expected<std::unique_ptr<TunLease>, std::string> open_tun_lease(std::unique_ptr<TunHelperConnection> connection,
                                                                       std::string_view,
                                                                       std::string_view params) override {
    opened_with = std::string(params);
    return std::make_unique<Lease>(std::move(connection), OwnedFd(::open("/dev/null", O_RDWR | O_CLOEXEC)), this);
  }

  std::shared_ptr<std::atomic<int>> open_connections = std::make_shared<std::atomic<int>>(0);
  std::string opened_with;
  pid_t handed_to = 0;
  bool refuse_hand_off = false;
};

class DaemonLauncherTest : public ::testing::Test {
 protected:
  DaemonLauncherTest() {
    home = dir.path() / "home";
    std::filesystem::create_directory(home);
    ::chmod(home.c_str(), 0700);
  }

  // The program answers `mesh tun-params` with `tun_params_body` and runs
  // `body` for `mesh start`, after recording its pid, arguments and HOME.
  std::unique_ptr<LinuxDaemonLauncher> launcher(const std::string& body,
                                                const std::string& tun_params_body = "exit 1") {
    auto record = dir.path();
    std::string script = "if [ \"$2\" = tun-params ]; then\n" + tun_params_body +
                         "\nexit $?\nfi\n"
                         "echo $$ > " + (record / "pid").string() + "\n" +
                         "printf '%s\\n' \"$@\" > " + (record / "args").string() + "\n" +
                         "echo \"$HOME\" > " + (record / "home.txt").string() + "\n" + body;
    LauncherDependencies deps;
    deps.daemon_home = home;
    deps.program = testing::write_program(dir.path() / "corvanta", script);
    deps.tun_client = tun;
    deps.clock = &clock;
    return std::make_unique<LinuxDaemonLauncher>(std::move(deps));
  }

  std::expected<std::shared_ptr<DaemonChild>, std::string> launch(LinuxDaemonLauncher& l, std::string_view instance,
                                                                   bool uses_tun = false) {
    auto ticket = gate.try_begin_operation();
    return l.launch_daemon(*ticket, instance, uses_tun, ended.notifier());
  }

  pid_t daemon_pid() { return read_pid(dir.path() / "pid"); }

  TempDir dir;
  std::filesystem::path home;
  rules::ExitPreparation gate;
  Ended ended;
  ManualClock clock;
  std::shared_ptr<FakeTunClient> tun = std::make_shared<FakeTunClient>();
};

TEST_F(DaemonLauncherTest, StartsMeshStartWithExactArgumentsAndHomeAndStopEndsTheGroup) {
  auto l = launcher("sleep 1000 & sleep 1000");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value()) << child.error();
  pid_t pid = daemon_pid();
  EXPECT_EQ(read_text(dir.path() / "args"), "mesh\nstart\n--instance=alpha\n");
  EXPECT_EQ(read_text(dir.path() / "home.txt"), home.string() + "\n");
  EXPECT_TRUE((*child)->is_running());
  EXPECT_EQ((*child)->native_handle(), std::nullopt);

  (*child)->kill_daemon_child();
  uint32_t id = (*child)->launch_id();
  EXPECT_TRUE(eventually([&] { return ended.saw(id); }));
  EXPECT_FALSE((*child)->is_running());
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(DaemonLauncherTest, SessionLauncherUsesTheSessionsHomeAndProgram) {
  CliSession session;
  session.program = testing::write_program(dir / "corvanta", "echo \"$3 $HOME\"");
  EXPECT_EQ(LinuxDaemonLauncher::for_session(session, nullptr), nullptr);
  session.daemon_home = home;
  auto l = LinuxDaemonLauncher::for_session(session, nullptr);
  ASSERT_NE(l, nullptr);
  auto child = launch(*l, "beta");
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(eventually([&] { return ended.saw((*child)->launch_id()); }));
  EXPECT_EQ(l->daemon_output("beta"), "--instance=beta " + home.string() + "\n");
  EXPECT_EQ(launch(*l, "beta", true).error(), "TUN helper: no TUN helper client");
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
  std::multiset<std::string> lines;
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
  EXPECT_EQ(l->daemon_output("never"), "");
}

TEST_F(DaemonLauncherTest, SecondLaunchReplacesTheLogAndIdsIncrease) {
  auto l = launcher("echo \"run $$\"");
  auto first = launch(*l, "alpha");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return ended.saw((*first)->launch_id()); }));
  pid_t first_pid = daemon_pid();
  std::filesystem::remove(dir.path() / "pid");
  auto second = launch(*l, "alpha");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(eventually([&] { return ended.saw((*second)->launch_id()); }));
  EXPECT_EQ((*second)->launch_id(), (*first)->launch_id() + 1);
  EXPECT_EQ(l->daemon_output("alpha"), "run " + std::to_string(daemon_pid()) + "\n");
  EXPECT_NE(daemon_pid(), first_pid);
}

TEST_F(DaemonLauncherTest, GrandchildIsKilledWhenTheDaemonExits) {
  auto l = launcher("sleep 1000 & exit 0");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value());
  pid_t pid = daemon_pid();
  ASSERT_TRUE(eventually([&] { return ended.saw((*child)->launch_id()); }));
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(DaemonLauncherTest, DaemonThatClosesItsOutputIsWatchedUntilItEnds) {
  auto l = launcher("exec >&- 2>&-; sleep 0.4");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE((*child)->is_running());
  EXPECT_TRUE(eventually([&] { return ended.saw((*child)->launch_id()); }));
  EXPECT_FALSE((*child)->is_running());
}

TEST_F(DaemonLauncherTest, ReleasingTheLastHandleKillsTheDaemon) {
  auto l = launcher("sleep 1000");
  auto child = launch(*l, "alpha");
  ASSERT_TRUE(child.has_value());
  pid_t pid = daemon_pid();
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
  EXPECT_EQ(*tun->open_connections, 0);
  ::chmod(home.c_str(), 0700);
  if (testing::give_to_other_user(home)) {
    EXPECT_EQ(launch(*l, "alpha", true).error(), "unsafe daemon HOME owner or mode");
    ASSERT_EQ(::chown(home.c_str(), ::geteuid(), ::getegid()), 0);
  }

  rules::ExitPreparation closing;
  auto admitted = closing.try_begin_operation();
  closing.start_exit_preparation();
  EXPECT_EQ(l->launch_daemon(*admitted, "alpha", false, ended.notifier()).error(), "daemon launch admission closed");

  ::chmod((dir.path() / "corvanta").c_str(), 0500);
  EXPECT_EQ(launch(*l, "alpha").error(), "selected executable changed");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pid"));

  std::filesystem::remove_all(home);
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
  auto stdin_copy = dir.path() / "stdin";
  auto l = launcher("cat > " + stdin_copy.string() + "; sleep 1000",
                    "printf '{\"ip\":\"10.77.0.5\"}\\n\\n'");
  auto child = launch(*l, "alpha", true);
  ASSERT_TRUE(child.has_value()) << child.error();
  pid_t pid = daemon_pid();
  std::string args = read_text(dir.path() / "args");
  ASSERT_TRUE(args.starts_with("mesh\nstart\n--instance=alpha\n--tun-fd=")) << args;
  EXPECT_TRUE(args.ends_with("\n--tun-lease\n"));
  int fd = std::stoi(args.substr(args.find("--tun-fd=") + 9));
  EXPECT_GE(fd, 3);
  EXPECT_TRUE(eventually([&] { return read_text(stdin_copy) == "7 " + std::string(64, 'a') + "\n"; }));
  EXPECT_EQ(tun->opened_with, "{\"ip\":\"10.77.0.5\"}");
  EXPECT_EQ(tun->handed_to, pid);
  EXPECT_EQ(*tun->open_connections, 1);  // held by the watcher while the daemon runs

  (*child)->kill_daemon_child();
  EXPECT_TRUE(eventually([&] { return !(*child)->is_running(); }));
  EXPECT_TRUE(group_gone(pid));
  EXPECT_EQ(*tun->open_connections, 0);
}

TEST_F(DaemonLauncherTest, TunParametersAreReadStrictly) {
  struct Case {
    std::string instance;
    std::string tun_params;
    std::string error;
  };
  std::string exactly_1024 = "printf '{%01022d}' 0";
  std::string over_1024 = "printf '{%01023d}' 0";
  for (const auto& c : {Case{"alpha", "printf '{}\\n{}\\n'", "could not read the instance's TUN parameters"},
                        Case{"alpha", "echo '{}'; exit 2", "could not read the instance's TUN parameters"},
                        Case{"alpha", over_1024, "could not read the instance's TUN parameters"},
                        Case{"a.b", "echo '{}'", "invalid instance"}}) {
    auto l = launcher("sleep 1000", c.tun_params);
    EXPECT_EQ(launch(*l, c.instance, true).error(), c.error) << c.tun_params;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pid"));
    EXPECT_EQ(*tun->open_connections, 0);
  }
  auto l = launcher("sleep 1000", exactly_1024);
  auto accepted = launch(*l, "alpha", true);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  pid_t pid = daemon_pid();
  accepted->reset();
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(DaemonLauncherTest, HungTunParametersCommandIsBoundedAndLeavesNothing) {
  auto tun_pid = dir.path() / "tun-pid";
  auto l = launcher("sleep 1000", "echo $$ > " + tun_pid.string() + "; exec sleep 1000");
  std::expected<std::shared_ptr<DaemonChild>, std::string> result;
  std::thread launching([&] { result = launch(*l, "alpha", true); });
  pid_t pid = read_pid(tun_pid);
  clock.advance(std::chrono::seconds(kTunParamsTimeoutSeconds));
  launching.join();
  EXPECT_EQ(result.error(), "could not read the instance's TUN parameters");
  EXPECT_TRUE(group_gone(pid));
  EXPECT_EQ(*tun->open_connections, 0);
}

TEST_F(DaemonLauncherTest, FailedHandOffKillsTheStartedDaemon) {
  tun->refuse_hand_off = true;
  auto l = launcher("sleep 1000", "echo '{}'");
  EXPECT_EQ(launch(*l, "alpha", true).error(), "TUN helper: TUN contract refused: StaleProcess");
  ASSERT_GT(tun->handed_to, 0);
  EXPECT_TRUE(group_gone(tun->handed_to));
  EXPECT_EQ(*tun->open_connections, 0);
  EXPECT_EQ(l->daemon_output("alpha"), "");
}

}  // namespace
}  // namespace corvanta::platform
