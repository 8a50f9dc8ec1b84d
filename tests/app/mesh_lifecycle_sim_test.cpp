// A mesh's lifecycle end to end with the real launcher, the control transport
// and the stand-in daemon corvanta-sim: Start shows its steps and then the
// running mesh with peers and members, Stop ends the daemon, a daemon killed
// from outside is seen as exited, and quitting during a start leaves no
// daemon of ours running.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/app/lifecycle/daemon_exit.hpp"
#include "core/app/lifecycle/mesh_lifecycle.hpp"
#include "core/app/lifecycle/reconcile.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/base/process_setup.hpp"
#include "core/config/layout.hpp"
#include "core/config/mesh_cache.hpp"
#include "src/control_cycle/control_cycle.hpp"
#include "tests/support/sim_services.hpp"
#include "tests/support/eventually.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;

// Starting and stopping a daemon through the whole model takes a while under sanitizers.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 15s) {
  return corvanta::testing::eventually(predicate, limit, 50ms);
}

std::string label(const MeshSnapshot& mesh) {
  if (mesh.progress) return "progress " + *mesh.progress;
  return std::visit(
      [](const auto& state) -> std::string {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, MeshRunState::Stopped>) return "stopped";
        if constexpr (std::is_same_v<T, MeshRunState::Connecting>) return "connecting";
        if constexpr (std::is_same_v<T, MeshRunState::Preparing>) return "preparing " + state.detail;
        if constexpr (std::is_same_v<T, MeshRunState::Running>) return "running";
        if constexpr (std::is_same_v<T, MeshRunState::Failed>) return "failed " + state.message;
      },
      mesh.run_state.state);
}

// Daemons serving `home`: `mesh start` processes whose HOME is it.
int daemons_of(const std::filesystem::path& home) {
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    auto cmdline = corvanta::testing::read_file(entry.path() / "cmdline");
    auto environ = corvanta::testing::read_file(entry.path() / "environ");
    auto stat = corvanta::testing::read_file(entry.path() / "stat");
    if (!cmdline || !environ || !stat) continue;
    if (corvanta::testing::stat_shows_zombie(*stat) || cmdline->find(std::string("mesh\0start\0", 11)) == std::string::npos) continue;
    if (environ->find("HOME=" + home.string() + std::string(1, '\0')) != std::string::npos) ++count;
  }
  return count;
}

class MeshLifecycleSimTest : public ::testing::Test {
 protected:
  MeshLifecycleSimTest() {
    ignore_sigpipe();
    const char* program = std::getenv("CORVANTA_SIM_PROGRAM");
    if (!program) std::abort();
    sim = program;
    std::string command = "HOME='" + home.path().string() + "' '" + sim +
                          "' mesh create --instance=home --mesh-name=Cabin --rendezvous=corvanta://mesh-a >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);

    ModelContext context;
    context.home = home.path();
    context.cache_root = home / "cache";
    context.user_name = "alice";
    context.password_cache = std::make_shared<testing::FakePasswordCache>();
    context.control_transport = transport;
    context.daemon_launcher = testing::sim_daemon_launcher(home.path(), sim);
    context.tun_handoff = std::make_shared<LinuxTunHandoffAdapter>();
    context.clock = std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance());
    context.exit_preparation = std::make_shared<app::ExitPreparation>();
    model.emplace(new_app_model(std::move(context)));
    EXPECT_EQ(add_mesh_entry(*model, "home"), std::nullopt);
    model->set_change_notifier([this] {
      std::string shown = label(model->published_snapshot().meshes.at(0));
      std::lock_guard lock(seen_mutex);
      if (seen.empty() || seen.back() != shown) seen.push_back(shown);
    });
  }
  ~MeshLifecycleSimTest() override {
    if (model) shutdown_meshes(*model, std::chrono::steady_clock::now() + 6s);
    ::unsetenv("CORVANTA_SIM_FAULTS");
  }

  std::optional<ReconcileOutcome> refresh() {
    auto& linux_transport = static_cast<platform::LinuxControlTransport&>(*transport);
    return control_cycle::run_control_cycle(linux_transport, "home", [&](control_cycle::ControlCycle& cycle) {
             return reconcile_mesh(*model, "home", &cycle);
           }).value;
  }
  // Runs control cycles as the refresh job does until the mesh runs.
  const MeshRunState::Running* refresh_until_running() {
    bool running = eventually([&] {
      auto outcome = refresh();
      return outcome && outcome->run_state.is_running();
    });
    if (!running) return nullptr;
    last = read_state(*model, [](const ModelState& state) { return state.find("home")->runtime.run_state; });
    return std::get_if<MeshRunState::Running>(&last.state);
  }
  MeshSnapshot mesh() const { return model->published_snapshot().meshes.at(0); }
  std::optional<pid_t> daemon_pid() {
    auto found = transport->query_daemon_identity("home", 2s);
    auto* running = std::get_if<control::DaemonProbe::Running>(&found.state);
    if (!running || !running->pid) return std::nullopt;
    return *running->pid;
  }
  std::vector<std::string> seen_states() {
    std::lock_guard lock(seen_mutex);
    return seen;
  }

  corvanta::testing::TempDir home;
  std::string sim;
  std::shared_ptr<control::ControlTransport> transport = testing::sim_control_transport(home.path());
  std::optional<AppModel> model;
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  MeshRunState last;
};

TEST_F(MeshLifecycleSimTest, StartRunsTheMeshWithPeersAndMembersAndStopEndsTheDaemon) {
  start_mesh(*model, "home");
  EXPECT_EQ(mesh().run_state, MeshRunState{MeshRunState::Connecting{}}) << label(mesh());
  EXPECT_TRUE(mesh().attach_pending);
  const MeshRunState::Running* running = refresh_until_running();
  ASSERT_TRUE(running) << label(mesh());
  EXPECT_TRUE(running->status.mesh_id);
  EXPECT_FALSE(running->peers.empty());
  ASSERT_TRUE(mesh().members);
  EXPECT_FALSE(mesh().members->members.empty());
  std::vector<std::string> states = seen_states();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), "progress Starting…");
  EXPECT_EQ(states.back(), "running");
  EXPECT_NE(std::find(states.begin(), states.end(), "connecting"), states.end());

  std::optional<pid_t> pid = daemon_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(daemons_of(home.path()), 1);
  stop_mesh(*model, "home");
  EXPECT_EQ(mesh().run_state, MeshRunState{MeshRunState::Stopped{}}) << label(mesh()) << " " << mesh().notice.value_or("");
  EXPECT_TRUE(eventually([&] { return daemons_of(home.path()) == 0; }));
  EXPECT_TRUE(config::is_stopped_by_user(config::mesh_cache_dir(home / "cache", "home")));
  EXPECT_FALSE(refresh());
}

TEST_F(MeshLifecycleSimTest, DaemonKilledFromOutsideIsSeenAsExitedAndStartsAgain) {
  start_mesh(*model, "home");
  ASSERT_TRUE(refresh_until_running()) << label(mesh());
  std::optional<pid_t> pid = daemon_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);

  ASSERT_TRUE(eventually([&] { return std::holds_alternative<MeshRunState::Failed>(mesh().run_state.state); }))
      << label(mesh());
  EXPECT_FALSE(mesh().attach_pending);  // the control cycle leaves it until the user starts it again
  EXPECT_FALSE(refresh());

  start_mesh(*model, "home");
  EXPECT_TRUE(refresh_until_running()) << label(mesh());
  EXPECT_EQ(daemons_of(home.path()), 1);
}

TEST_F(MeshLifecycleSimTest, QuittingDuringAStartLeavesNoDaemonAndRefusesNewOperations) {
  // The daemon takes a while before it serves: the start is still watching it.
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"delay_ms":3000}}})", 1);
  std::thread starting([&] { start_mesh(*model, "home"); });
  ASSERT_TRUE(eventually([&] { return daemons_of(home.path()) == 1; }));
  shutdown_meshes(*model, std::chrono::steady_clock::now() + 6s);
  starting.join();
  EXPECT_TRUE(eventually([&] { return daemons_of(home.path()) == 0; }, 2s));
  EXPECT_TRUE(model->published_snapshot().quitting);

  start_mesh(*model, "home");
  EXPECT_FALSE(mesh().progress);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(daemons_of(home.path()), 0);
}

// The peer and member lists of a large mesh are megabytes long (a mesh of
// 10,000 devices answers with over 3 MB each); a refresh takes them whole
// instead of failing the mesh. Sanitized and unoptimised, the model alone needs
// more than the refresh's 2 s budget for 10,000 rows on a busy machine (and for
// 1,500 on a loaded one), so such builds check lists of about 330 KB, still
// more than the 256 KB every other reply is held to.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kLargeMeshDevices = 1000;
#else
constexpr size_t kLargeMeshDevices = 10000;
#endif

TEST_F(MeshLifecycleSimTest, ALargeMeshRefreshesWhole) {
  const std::string faults = R"({"commands":{"start":{"devices":)" + std::to_string(kLargeMeshDevices) + "}}}";
  ::setenv("CORVANTA_SIM_FAULTS", faults.c_str(), 1);
  start_mesh(*model, "home");
  const MeshRunState::Running* running = refresh_until_running();
  ASSERT_TRUE(running) << label(mesh());
  EXPECT_GE(running->peers.size(), kLargeMeshDevices);
  // Later refreshes keep it running with the lists they read (one that a
  // loaded machine let run past its budget reads no member list).
  ASSERT_TRUE(eventually([&] {
    auto again = refresh();
    EXPECT_TRUE(again && again->run_state.is_running()) << label(mesh());
    return mesh().members.has_value();
  }));
  EXPECT_GE(mesh().members->members.size(), kLargeMeshDevices + 1);
  // The daemon's peers move every second (their traffic): a later refresh
  // reads the list it now sends, not the rows an earlier one kept.
  const SharedList<control::PeerEntryWire> first = running->peers;
  ASSERT_TRUE(eventually([&] {
    refresh();
    const MeshSnapshot now = mesh();
    const auto* running_now = std::get_if<MeshRunState::Running>(&now.run_state.state);
    return running_now && running_now->peers.size() == first.size() && running_now->peers != first;
  }));
}

}  // namespace
}  // namespace corvanta::app
