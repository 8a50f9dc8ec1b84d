// The daemon link end to end with the real launcher and control transport:
// it launches corvanta-sim, attaches to it and stops it, and attaches to and
// stops a daemon it did not start, leaving nothing running; and it meets a
// daemon that misbehaves: one that ignores shutdown, one that exits at once,
// one that prints secrets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/app/daemon_link.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/config/layout.hpp"
#include "src/platform/control_transport.hpp"
#include "src/platform/process/daemon_launcher.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/eventually.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using control::DaemonProbe;

using corvanta::testing::eventually;
using testing::process_ended;

// Real time in which every sleep spends only a fifth of its length for real:
// the link's long waits pass quickly while the daemon and the launcher's
// watcher still get real time to act.
class FastClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now() + Duration(skipped_.load()); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_until(Instant deadline) override {
    Duration left = deadline - now();
    if (left <= Duration::zero()) return;
    std::this_thread::sleep_for(left / 5);
    Duration behind = deadline - now();
    if (behind > Duration::zero()) skipped_ += behind.count();
  }

 private:
  std::atomic<Duration::rep> skipped_{0};
};

// Real time in which every sleep lasts eight times its length: the link's
// 500 ms launch check then gives a daemon that exits at once time to be seen
// gone even on a loaded machine, where its start alone can take a second.
class SlowClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_until(Instant deadline) override {
    Duration left = deadline - now();
    if (left > Duration::zero()) std::this_thread::sleep_for(left * 8);
  }
};

class DaemonLinkSimTest : public ::testing::Test {
 protected:
  DaemonLinkSimTest() {
    ignore_sigpipe();
    const char* program = std::getenv("CORVANTA_SIM_PROGRAM");
    if (!program) std::abort();
    sim = program;
    OwnedFd fd(::open(program, O_RDONLY | O_CLOEXEC));
    platform::LauncherDependencies deps;
    deps.daemon_home = home.path();
    deps.program = *platform::SelectedExecutable::from_descriptor(std::move(fd));
    launcher = std::make_shared<platform::LinuxDaemonLauncher>(std::move(deps));
    transport = std::make_shared<platform::LinuxControlTransport>(platform::UserPaths{.root = home / ".corvanta"});
    link = new_daemon_link("demo", config::config_file_path(home.path()), launcher, transport,
                           std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance()), gate);
  }
  ~DaemonLinkSimTest() override {
    if (link) link->cancel_daemon_link();
    ::unsetenv("CORVANTA_SIM_FAULTS");
  }

  // The faults of the daemons launched from now on, with a journal of what they were asked.
  void set_faults(const std::string& extra) {
    std::filesystem::create_directory(journal);
    std::string faults = "{\"journal\":\"" + journal.string() + "\"" + extra + "}";
    ::setenv("CORVANTA_SIM_FAULTS", faults.c_str(), 1);
  }
  void use_clock(std::shared_ptr<Clock> clock) {
    link = new_daemon_link("demo", config::config_file_path(home.path()), launcher, transport, std::move(clock), gate);
  }

  std::optional<pid_t> daemon_pid() {
    DaemonProbe found = transport->query_daemon_identity("demo", 2s);
    auto* running = std::get_if<DaemonProbe::Running>(&found.state);
    if (!running || !running->pid) return std::nullopt;
    return *running->pid;
  }

  corvanta::testing::TempDir home;
  std::filesystem::path journal = home / "journal";
  std::string sim;
  std::shared_ptr<platform::LinuxDaemonLauncher> launcher;
  std::shared_ptr<platform::LinuxControlTransport> transport;
  std::shared_ptr<app::ExitPreparation> gate = std::make_shared<app::ExitPreparation>();
  std::shared_ptr<DaemonLink> link;
  StillWanted wanted = [] { return true; };
};

TEST_F(DaemonLinkSimTest, LaunchesAttachesAndStopsItsOwnDaemon) {
  auto launched = link->ensure_daemon_running(false, {}, wanted);
  ASSERT_TRUE(launched) << daemon_launch_error_text(launched.error());
  EXPECT_EQ(*launched, EnsureOutcome::Launched);
  ASSERT_TRUE(link->owned_daemon_running());

  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = daemon_pid()).has_value(); }));
  EXPECT_EQ(link->ensure_daemon_running(false, {}, wanted), EnsureOutcome::OwnedRunning);

  auto child = link->current_daemon_child();
  auto stopped = link->stop_daemon();
  ASSERT_TRUE(stopped) << daemon_launch_error_text(stopped.error());
  EXPECT_FALSE(link->has_daemon_child());
  EXPECT_TRUE(std::holds_alternative<DaemonProbe::NotRunning>(transport->query_daemon_identity("demo", 1s).state));
  EXPECT_TRUE(eventually([&] { return !child->is_running(); }));
  EXPECT_TRUE(eventually([&] { return process_ended(*pid); }));
}

TEST_F(DaemonLinkSimTest, AttachesToAndStopsADaemonItDidNotStart) {
  testing::ChildProcess other({sim, "mesh", "start", "--instance=demo"}, {{"HOME", home.path().string()}});
  ASSERT_TRUE(eventually([&] { return daemon_pid().has_value(); }));

  EXPECT_EQ(link->ensure_daemon_running(false, {}, wanted), EnsureOutcome::Attached);
  EXPECT_FALSE(link->has_daemon_child());
  auto stopped = link->stop_daemon();
  ASSERT_TRUE(stopped) << daemon_launch_error_text(stopped.error());
  EXPECT_TRUE(eventually([&] { return process_ended(other.pid()); }));
}

TEST_F(DaemonLinkSimTest, ADaemonThatIgnoresShutdownIsKilledAfterTheStopWait) {
  set_faults(R"(,"replies":[{"method":"shutdown","action":"ignore"}])");
  auto clock = std::make_shared<FastClock>();
  use_clock(clock);
  ASSERT_EQ(link->ensure_daemon_running(false, {}, wanted), EnsureOutcome::Launched);
  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = daemon_pid()).has_value(); }));

  Clock::Instant asked = clock->now();
  auto stopped = link->stop_daemon();
  Clock::Duration took = clock->now() - asked;
  ASSERT_TRUE(stopped) << daemon_launch_error_text(stopped.error());
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 15s);  // the wait, then at most the time allowed for the kill to show
  EXPECT_TRUE(eventually([&] { return process_ended(*pid); }));
  EXPECT_NE(corvanta::testing::read_file(journal / "requests.log").value_or("").find(R"("method":"shutdown")"),
            std::string::npos);
  EXPECT_FALSE(link->has_daemon_child());
}

TEST_F(DaemonLinkSimTest, ADaemonThatExitsAtOnceFailsTheStartWithItsLastWords) {
  set_faults(R"(,"commands":{"start":{"stderr":"cannot bind the overlay port\n","exit_code":1}})");
  use_clock(std::make_shared<SlowClock>());
  auto launched = link->ensure_daemon_running(false, {}, wanted);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), DaemonLinkError{DaemonLinkError::Failed{"cannot bind the overlay port"}});
  EXPECT_FALSE(link->owned_daemon_running());
  EXPECT_FALSE(daemon_pid());
}

TEST_F(DaemonLinkSimTest, EveryOutputLineOfADaemonThatPrintsSecretsIsRedacted) {
  set_faults(R"(,"commands":{"start":{"print_secrets":true}})");
  ASSERT_EQ(link->ensure_daemon_running(false, {}, wanted), EnsureOutcome::Launched);
  std::string output;
  // Five secret-bearing lines, on each of the two streams.
  auto redacted_lines = [&] {
    output = launcher->daemon_output("demo");
    size_t count = 0;
    for (size_t at = 0; (at = output.find("[redacted daemon log line]\n", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  ASSERT_TRUE(eventually([&] { return redacted_lines() == 10; })) << output;
  for (std::string_view secret : {"hunter2", "corvanta://", "0f1e2d3c", "6d6573682d6b6579", "private identity"}) {
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
  }
  ASSERT_TRUE(link->stop_daemon());
}

}  // namespace
}  // namespace corvanta::app
