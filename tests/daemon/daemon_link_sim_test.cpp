// The daemon link end to end with the real launcher and control transport:
// it launches corvanta-sim, attaches to it and stops it, and attaches to and
// stops a daemon it did not start, leaving nothing running.

#include <fcntl.h>
#include <gtest/gtest.h>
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

using testing::eventually;
using testing::process_ended;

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

  std::optional<pid_t> daemon_pid() {
    DaemonProbe found = transport->query_daemon_identity("demo", 2s);
    auto* running = std::get_if<DaemonProbe::Running>(&found.state);
    if (!running || !running->pid) return std::nullopt;
    return *running->pid;
  }

  testing::TempDir home;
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

}  // namespace
}  // namespace corvanta::app
