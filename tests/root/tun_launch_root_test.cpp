// Starting a mesh with a leased TUN device end to end: the launcher, running
// as an unprivileged user in a network namespace of its own, obtains a lease
// from corvanta-tun-helper (socket activated on a private /run, asking our
// logind and polkit stand-ins), starts corvanta-sim with the device, and the
// simulator acknowledges the lease itself.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "core/app/exit_preparation.hpp"
#include "core/base/process_setup.hpp"
#include "tests/support/raw_client.hpp"
#include "src/helper/identity/process_identity.hpp"
#include "src/platform/process/daemon_launcher.hpp"
#include "tests/support/root_test_support.hpp"

namespace corvanta::platform {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kUser = 65534;
constexpr char kInstance[] = "home";

using corvanta::testing::Channel;
using corvanta::testing::shell;
using corvanta::testing::eventually;

std::string bus_call(const std::string& service, const std::string& path, const std::string& rest) {
  auto [ok, output] = shell("busctl --system call " + service + " " + path + " " + rest + " 2>&1");
  return ok ? "" : output;
}

class TunLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = corvanta::testing::helper_test_skip_reason()) GTEST_SKIP() << *reason;
    ASSERT_TRUE(corvanta::testing::enter_private_helper_run());

    logind_ = start_mock("corvanta_logind.py", "org.freedesktop.login1");
    polkit_ = start_mock("corvanta_polkit.py", "org.freedesktop.PolicyKit1");
    ASSERT_EQ(bus_call("org.freedesktop.login1", "/org/freedesktop/login1",
                       "org.freedesktop.DBus.Mock AddTestSession subbst c1 " + std::to_string(kUser) +
                           " true false active 777"),
              "");
    start_helper();

    ASSERT_EQ(::chown(home_.path().c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(home_.path().c_str(), 0700), 0);
  }

  void TearDown() override {
    if (helper_ > 0) {
      ::kill(helper_, SIGTERM);
      int status = 0;
      ::waitpid(helper_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper status " << status << "\n" << helper_log();
    }
    for (pid_t pid : {logind_, polkit_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  static pid_t fork_process(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    return pid;
  }

  pid_t start_mock(const std::string& template_name, const std::string& bus_name) {
    std::string path = std::string(CORVANTA_TESTS_DIR) + "/dbus/" + template_name;
    pid_t pid = fork_process([&] {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--system", "--template", path.c_str(), nullptr);
    });
    EXPECT_TRUE(eventually([&] {
      return shell("busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
                   "NameHasOwner s " + bus_name + " 2>/dev/null")
                 .second.find("true") != std::string::npos;
    })) << bus_name;
    return pid;
  }

  void start_helper() {
    helper_ = fork_process([&] {
      int log = ::open(kLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(log, STDERR_FILENO);
      ::dup2(log, STDOUT_FILENO);
      ::execl("/usr/bin/systemd-socket-activate", "systemd-socket-activate", "--seqpacket", "-l",
              "/run/corvanta-tun/helper.sock", "-E", "DBUS_SYSTEM_BUS_ADDRESS", "-E", "ASAN_OPTIONS", "-E",
              "UBSAN_OPTIONS", CORVANTA_TUN_HELPER, nullptr);
    });
    struct stat info{};
    ASSERT_TRUE(eventually([&] { return ::lstat("/run/corvanta-tun/helper.sock", &info) == 0; }));
    ASSERT_EQ(::chmod("/run/corvanta-tun/helper.sock", 0666), 0);
  }

  static std::string helper_log() {
    std::ifstream in(kLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Puts the application into the session and has polkit grant it.
  void admit(pid_t pid) {
    ASSERT_EQ(bus_call("org.freedesktop.login1", "/org/freedesktop/login1",
                       "org.freedesktop.DBus.Mock AttachProcess us " + std::to_string(pid) + " c1"),
              "");
    auto handle = helper::identity::read_process_identity(static_cast<uint32_t>(pid), kUser);
    ASSERT_TRUE(handle.has_value()) << handle.error().text();
    ASSERT_EQ(bus_call("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                       "org.freedesktop.DBus.Mock ExpectSubject uti " + std::to_string(pid) + " " +
                           std::to_string((*handle)->identity.start_ticks) + " " + std::to_string(kUser)),
              "");
  }

  void set_polkit_answer(const std::string& answer) {
    ASSERT_EQ(bus_call("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                       "org.freedesktop.DBus.Mock SetAnswer s " + answer),
              "");
  }

  // The TUN links of a process's network namespace, one `ip -o link` line each.
  static std::vector<std::string> tun_links(pid_t pid) {
    auto [ok, output] = shell("nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ip -o link show 2>&1");
    std::vector<std::string> links;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (line.find(": cvt") != std::string::npos) links.push_back(line);
    return links;
  }

  std::string control_socket() const {
    return (home_.path() / ".corvanta" / "peer" / kInstance / "control.sock").string();
  }

  // The application: leaves root for the user in a network namespace of its
  // own, waits to be admitted, then runs `body` with a launcher of
  // corvanta-sim and reports through `out`.
  pid_t start_app(const Channel& in, const Channel& out,
                  const std::function<void(LinuxDaemonLauncher&, app::ExitPreparation&)>& body) {
    pid_t pid = fork_process([&] {
      // As the application does at start: a daemon that died before reading
      // its lease line is a failed write, not the end of the caller.
      ignore_sigpipe();
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(91);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
          ::setresuid(kUser, kUser, kUser) != 0 || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
        ::_exit(90);
      ::setenv("HOME", home_.path().c_str(), 1);
      out.send("ready");
      if (in.receive() != "go") ::_exit(92);
      OwnedFd program(::open(CORVANTA_SIM, O_RDONLY | O_CLOEXEC));
      auto selected = SelectedExecutable::from_descriptor(std::move(program));
      if (!selected) ::_exit(93);
      LauncherDependencies deps;
      deps.daemon_home = home_.path();
      deps.program = *selected;
      LinuxDaemonLauncher launcher(std::move(deps));
      app::ExitPreparation gate;
      body(launcher, gate);
    });
    EXPECT_EQ(out.receive(), "ready");
    return pid;
  }

  static std::string launch(LinuxDaemonLauncher& launcher, app::ExitPreparation& gate, bool uses_tun,
                            std::shared_ptr<DaemonChild>& child) {
    auto ticket = gate.try_begin_operation();
    auto started = launcher.launch_daemon(*ticket, kInstance, uses_tun, nullptr);
    if (!started) return started.error().text();
    child = *started;
    return "launched";
  }

  // A first plain start enrolls the instance, so that it has TUN parameters;
  // "plain" once that daemon served without a device and was stopped.
  std::string enroll(LinuxDaemonLauncher& launcher, app::ExitPreparation& gate) const {
    std::shared_ptr<DaemonChild> child;
    std::string launched = launch(launcher, gate, false, child);
    if (launched != "launched") return launched;
    std::string status = daemon_status();
    child->kill_daemon_child();
    if (!eventually([&] { return !child->is_running(); })) return "plain daemon still running";
    return status.find("\"tun\":false") != std::string::npos ? "plain" : status;
  }

  // The simulator's status line over its control socket.
  std::string daemon_status() const {
    sim_test::RawClient client;
    if (!eventually([&] { return client.connect(control_socket()); })) return "no control socket";
    client.send_line(R"({"method":"hello"})");
    client.read_line();
    client.send_line(R"({"method":"status"})");
    return client.read_line().value_or("no status");
  }

  static constexpr const char* kLog = "/run/helper.log";
  corvanta::testing::TempDir home_;
  pid_t logind_ = -1;
  pid_t polkit_ = -1;
  pid_t helper_ = -1;
};

TEST_F(TunLaunchTest, LeasedDeviceLivesExactlyAsLongAsTheDaemon) {
  set_polkit_answer("allow");
  Channel to_app, from_app;
  pid_t app = start_app(to_app, from_app, [&](LinuxDaemonLauncher& launcher, app::ExitPreparation& gate) {
    from_app.send(enroll(launcher, gate));
    std::shared_ptr<DaemonChild> child;
    from_app.send(launch(launcher, gate, true, child));
    from_app.send(daemon_status());
    if (to_app.receive(60s) != "stop") ::_exit(95);
    child->kill_daemon_child();
    from_app.send(eventually([&] { return !child->is_running(); }) ? "stopped" : "still running");
    to_app.receive(60s);
  });
  admit(app);
  to_app.send("go");

  EXPECT_EQ(from_app.receive(), "plain");
  EXPECT_TRUE(tun_links(app).empty());

  ASSERT_EQ(from_app.receive(), "launched") << helper_log();
  // The simulator acknowledged the lease to the helper as the started process.
  std::string status = from_app.receive();
  EXPECT_NE(status.find("\"tun\":true"), std::string::npos) << status << "\n" << helper_log();
  auto links = tun_links(app);
  ASSERT_EQ(links.size(), 1u) << helper_log();
  EXPECT_NE(links[0].find(",UP"), std::string::npos) << links[0];

  to_app.send("stop");
  EXPECT_EQ(from_app.receive(), "stopped");
  EXPECT_TRUE(eventually([&] { return tun_links(app).empty(); }, 10s)) << helper_log();
  to_app.send("done");
  ::waitpid(app, nullptr, 0);
}

TEST_F(TunLaunchTest, PolkitDenialStartsNoDaemon) {
  set_polkit_answer("deny");
  Channel to_app, from_app;
  auto journal = home_.path() / "journal";
  pid_t app = start_app(to_app, from_app, [&](LinuxDaemonLauncher& launcher, app::ExitPreparation& gate) {
    std::filesystem::create_directory(journal);
    ::setenv("CORVANTA_SIM_FAULTS", ("{\"journal\":\"" + journal.string() + "\"}").c_str(), 1);
    from_app.send(enroll(launcher, gate));
    std::shared_ptr<DaemonChild> child;
    from_app.send(launch(launcher, gate, true, child));
  });
  admit(app);
  to_app.send("go");
  EXPECT_EQ(from_app.receive(), "plain");
  EXPECT_EQ(from_app.receive(), "TUN helper: TUN helper refused: AuthorizationDenied") << helper_log();
  ::waitpid(app, nullptr, 0);
  // The parameters were read, but only the first, plain start ever ran.
  std::ifstream commands(journal / "commands.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(commands, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("start"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("tun-params"), std::string::npos) << lines[1];
}

TEST_F(TunLaunchTest, DaemonThatDiesBeforeAcknowledgingLeavesNoDevice) {
  set_polkit_answer("allow");
  Channel to_app, from_app;
  pid_t app = start_app(to_app, from_app, [&](LinuxDaemonLauncher& launcher, app::ExitPreparation& gate) {
    from_app.send(enroll(launcher, gate));
    std::shared_ptr<DaemonChild> child;
    ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"exit_code":3}}})", 1);
    // Whether the daemon was already gone at the hand-off is a race; either
    // way no device may stay behind.
    from_app.send(launch(launcher, gate, true, child));
    from_app.send(!child || eventually([&] { return !child->is_running(); }) ? "ended" : "still running");
    to_app.receive(60s);
  });
  admit(app);
  to_app.send("go");
  EXPECT_EQ(from_app.receive(), "plain");
  std::string second = from_app.receive();
  // A daemon gone during the hand-off is refused by whichever of the
  // helper's checks first finds its /proc entry missing, so any refusal of
  // the helper's counts; a timeout or another failure does not.
  EXPECT_TRUE(second == "launched" || second == "could not pin the daemon" ||
              second.starts_with("TUN helper: TUN helper refused: ") ||
              second == "TUN helper: TUN contract refused: StaleProcess" ||
              second == "could not pass the TUN lease to the daemon")
      << second;
  EXPECT_EQ(from_app.receive(), "ended");
  EXPECT_TRUE(eventually([&] { return tun_links(app).empty(); }, 15s)) << helper_log();
  to_app.send("done");
  ::waitpid(app, nullptr, 0);
}

}  // namespace
}  // namespace corvanta::platform
