// The start-up worker over the real platform services and the stand-in
// daemon program: the workflow it delivers loads the configured meshes, and a
// daemon program without the secure enrollment contract ends start-up with
// the text the window shows while the process goes on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "src/app/startup/linux_platform.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "src/app/startup/viewer_link.hpp"
#include "src/platform/cli_control_client.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/session/testing/owner_fakes.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::app::startup {
namespace {

using namespace std::chrono_literals;

// Runs the start-up worker against a daemon program named by CORVANTA_SIM_PROGRAM, with a private
// home directory made anew for each test. Tests that need a workflow start a daemon for an
// instance, wait for its control socket, run the worker, then poll projections until the wanted
// state shows or the time is up. The daemon's HOME, the socket path and the paths given to the
// worker all derive from the same home(), which is how both sides meet. Two tests instead check
// the error text of a start-up that fails.
class PlatformSimTest : public ::testing::Test {
 protected:
  PlatformSimTest() {
    // By default a write to a socket whose peer has gone would kill the whole test program;
    // ignored, it comes back as an error.
    ignore_sigpipe();
    std::filesystem::create_directory(home());
    // Replaces the mode outright, so the directory is 0700 whatever the umask was.
    std::filesystem::permissions(home(), std::filesystem::perms::owner_all);
    program = std::getenv("CORVANTA_SIM_PROGRAM");
  }
  // The environment outlives the fixture, so a fault set by one test would reach the next one run
  // in this process. Doing it here covers a test that leaves early on a failed assertion too.
  ~PlatformSimTest() override { ::unsetenv("CORVANTA_SIM_FAULTS"); }

  std::filesystem::path home() const { return dir / "home"; }

  platform::UserPaths paths() const {
    // Answers for HOME alone and reports every other variable as unset, so the paths can't depend
    // on the environment of whoever runs the tests.
    auto env = [home = home().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    return *platform::user_paths(env);
  }

  // Returns only once the socket accepts connections or the wait has failed. It must return void,
  // as ASSERT_TRUE leaves by a plain return; that ends this helper, not the test that called it.
  void start_daemon(const std::string& instance) {
    daemon = corvanta::testing::ChildProcess({program, "mesh", "start", "--instance=" + instance},
                                             {{"HOME", home().string()}});
    auto socket = home() / ".corvanta/peer" / instance / "control.sock";
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }

  StartupResult run_worker() {
    auto [sender, receiver] = workflow::make_channel<StartupResult>();
    // Called directly on the test's thread, not on one of its own, so the result has to be in the
    // channel by the time this returns and try_receive needs no waiting.
    startup_worker(std::move(sender), paths(), program);
    auto result = receiver.try_receive();
    EXPECT_TRUE(result.has_value()) << "the worker sends exactly one result";
    // An empty channel becomes an error result, so the caller's check of the result fails with a
    // message and an empty optional is never dereferenced.
    return result ? std::move(*result) : std::unexpected(std::string("no result"));
  }

  // Polls every 20 ms until `done` accepts a projection. After 30 seconds it returns the last one
  // seen all the same, so callers must check the state again themselves.
  template <typename Done>
  workflow::WorkflowProjection wait_for(const workflow::WorkflowHandle& handle, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    workflow::WorkflowProjection last = *workflow::current_projection(handle, std::nullopt);
    while (!done(last) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
      // Passes the sequence already held; an empty answer keeps the earlier projection, and `done`
      // is simply asked again about it.
      if (auto next = workflow::current_projection(handle, last.sequence)) last = std::move(*next);
    }
    return last;
  }

  // Members are destroyed in reverse order, so `daemon` goes before the directory that holds its
  // home and socket. Keep `dir` declared first.
  corvanta::testing::TempDir dir;
  std::string program;
  corvanta::testing::ChildProcess daemon;
};

TEST_F(PlatformSimTest, TheWorkerDeliversAWorkflowOverTheConfiguredMeshes) {
  ASSERT_FALSE(program.empty());
  start_daemon("demo");
  StartupResult result = run_worker();
  ASSERT_TRUE(result) << result.error();
  const workflow::WorkflowHandle& handle = *result;

  auto ready = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ready; });
  ASSERT_EQ(ready.lifecycle, workflow::Lifecycle::Ready);
  ASSERT_EQ(ready.meshes.size(), 1u);
  EXPECT_EQ(ready.meshes[0].instance, "demo");
  EXPECT_TRUE(ready.guarded_recovery);
  EXPECT_FALSE(ready.owned_daemon_running) << "an attached daemon is not ours";

  // This only starts the exit; its end is seen by polling on for the Ended state.
  EXPECT_EQ(workflow::begin_exit(handle), workflow::BeginExitResult::Begun);
  auto ended = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ended; });
  EXPECT_EQ(ended.lifecycle, workflow::Lifecycle::Ended);
}

// After a refresh the viewer's row of the demo mesh is fresh and available,
// and its record is what the daemon lists; fed to a viewer owner, a peer that
// shares its desktop with members opens a session and one that shares nothing
// is not allowed.
TEST_F(PlatformSimTest, TheDesktopRecordOfARefreshReachesTheViewerOwner) {
  ASSERT_FALSE(program.empty());
  start_daemon("demo");
  StartupResult result = run_worker();
  ASSERT_TRUE(result) << result.error();
  const workflow::WorkflowHandle& handle = *result;
  auto ready = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ready; });
  ASSERT_EQ(ready.lifecycle, workflow::Lifecycle::Ready);

  // A viewer request newer than any refresh so far: only a later refresh counts.
  const uint64_t wanted = workflow::request_projection(handle, 0)->sequence + 1;
  // Sent after `wanted` was taken. If the sequence stood at 7, `wanted` is 8, so whatever this
  // command brings about can't be mistaken for the earlier state.
  ASSERT_TRUE(workflow::submit_workflow_command(handle, workflow::command::WindowShown{}));
  // Declared outside the lambda because the last projection polled is used by the checks below and
  // again to feed the viewer owner.
  std::shared_ptr<const workflow::ViewerProjection> viewer;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // A refresh that missed the daemon on a loaded machine leaves a fresh row of
  // another state; the sweep's next refresh brings the running one.
  auto fresh = [&] {
    viewer = workflow::request_projection(handle, wanted);
    const auto row = viewer->desktops.find("demo");
    return row != viewer->desktops.end() && row->second.fresh &&
           row->second.desktop_state == workflow::DesktopRowState::Available;
  };
  while (!fresh() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  // The loop also ends when time runs out, so the row's presence and state are checked again here
  // before use.
  ASSERT_TRUE(viewer->desktops.contains("demo"));
  const workflow::MeshDesktopRow& row = viewer->desktops.at("demo");
  ASSERT_TRUE(row.fresh);
  EXPECT_EQ(row.desktop_state, workflow::DesktopRowState::Available);
  EXPECT_GT(row.generation, 0u);
  ASSERT_TRUE(row.desktop);
  const control::MeshTarget& record = *row.desktop;
  ASSERT_TRUE(record.status);
  EXPECT_EQ(record.status->desktop_support, 1);
  EXPECT_TRUE(record.status->peers_reported);

  // The daemon's own list, in its order, with the access maps.
  auto listed = platform::daemon_request((home() / ".corvanta/peer/demo/control.sock").string(), "list_peers");
  ASSERT_TRUE(listed);
  const json::Value* peers = listed->find("peers");
  ASSERT_TRUE(peers && peers->as_array());
  // The checks below read the first two peers by index.
  ASSERT_GE(record.peers.size(), 2u);
  size_t index = 0;
  for (const json::Value& listed_row : *peers->as_array()) {
    // Checked before each access, so a record shorter than the daemon's list fails here and isn't
    // read past its end.
    ASSERT_LT(index, record.peers.size());
    const control::PeerEntryWire& peer = record.peers[index++].row;
    EXPECT_EQ(peer.peer_id, *listed_row.find("peer_id")->as_string());
    const json::Value* access = listed_row.find("access");
    ASSERT_TRUE(access && peer.access);
    for (const auto& [service, level] : *peer.access) EXPECT_EQ(*access->find(service)->as_string(), level);
  }
  const control::PeerEntryWire& first = record.peers[0].row;
  const control::PeerEntryWire& second = record.peers[1].row;
  // These four checks pin down what the session count below depends on: the first peer is online
  // and shares its desktop with members, the second has it off.
  EXPECT_TRUE(first.online);
  EXPECT_EQ(first.link, control::LinkKind::from_word("direct"));
  EXPECT_EQ(first.access->at("desktop"), "member");
  EXPECT_EQ(second.access->at("desktop"), "off");

  // Fed to an owner whose transports are scripted.
  viewer::testing::FakeClock clock;
  viewer::testing::FakeTransports transports;
  viewer::ViewerEngineState state;
  auto created = viewer::ViewerOwner::create(
      viewer::testing::fake_services(clock, std::make_shared<viewer::HostStreamEngine>(),
                                     std::make_shared<viewer::testing::FakeSink::Log>(), transports),
      true, true, {});
  ASSERT_TRUE(created);
  state.owner = std::move(*created);
  *state.cells->owner.borrow_mut() = state.owner.get();
  const viewer::HostKey open_host{"demo", first.peer_id};
  const viewer::HostKey closed_host{"demo", second.peer_id};
  // Both hosts are attached before the targets are fed, so a missing session for the second can't
  // be put down to nobody having asked for it.
  ASSERT_TRUE(state.owner->attach_host(open_host));
  ASSERT_TRUE(state.owner->attach_host(closed_host));
  viewer::feed_mesh_targets(state, viewer_targets_of(*viewer));
  // Must stop the test on failure, as the next line reads the first started transport.
  ASSERT_EQ(transports.started.size(), 1u) << "one session: the host that shares with members";
  EXPECT_EQ(transports.started[0].handle->peer_id, first.peer_id);
  const viewer::HostEntry* refused = state.owner->host_entry(closed_host);
  // The refused host still has an entry with a target: the feed reached it, and it is the access
  // level that keeps the session from opening.
  ASSERT_TRUE(refused && refused->target);
  EXPECT_FALSE(desktop::viewer_host_status(&*refused->target, second.peer_id, refused->target_applied, true, false,
                                           false).allowed);
  state.owner->begin_owner_shutdown();
  EXPECT_TRUE(viewer::shutdown_viewer_owner(state.owner->closer()));
  EXPECT_EQ(workflow::begin_exit(handle), workflow::BeginExitResult::Begun);
}

TEST_F(PlatformSimTest, AStoppedMeshStartsFromTheWindowAndExitLeavesNoDaemon) {
  ASSERT_FALSE(program.empty());
  // Root is refused a daemon start; the run as the unprivileged test user covers this.
  if (::geteuid() == 0) GTEST_SKIP() << "starting a mesh is refused to root";
  // Runs the daemon once so that the instance exists in this home; the worker then finds a mesh
  // that is configured but not running.
  start_daemon("demo");
  daemon = corvanta::testing::ChildProcess();  // configured, and stopped again
  const auto socket = home() / ".corvanta/peer/demo/control.sock";

  StartupResult result = run_worker();
  ASSERT_TRUE(result) << result.error();
  const workflow::WorkflowHandle& handle = *result;
  auto ready = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ready; });
  ASSERT_EQ(ready.lifecycle, workflow::Lifecycle::Ready);
  ASSERT_EQ(ready.meshes.size(), 1u);
  EXPECT_EQ(ready.meshes[0].instance, "demo");
  // `at` throws on a missing key, so presence is settled before the details are read.
  ASSERT_TRUE(ready.mesh_details.contains("demo"));
  EXPECT_FALSE(ready.mesh_details.at("demo").record.run_state.is_running());

  // The start command carries the operation id from the same projection that showed the mesh as
  // stopped.
  const OperationToken token = ready.mesh_details.at("demo").operation_id;
  ASSERT_TRUE(workflow::submit_workflow_command(handle, workflow::MeshAction{"demo", workflow::mesh_action::Start{}, token}));
  // Early projections may lack the mesh's details, so the predicate tests for the key before
  // calling `at`.
  auto running = wait_for(handle, [](const workflow::WorkflowProjection& p) {
    return p.mesh_details.contains("demo") && p.mesh_details.at("demo").record.run_state.is_running();
  });
  // On a timeout the workflow's notice, if there is one, is printed as the reason.
  ASSERT_TRUE(running.mesh_details.at("demo").record.run_state.is_running()) << running.notice.value_or("");
  EXPECT_FALSE(running.meshes.at(0).uptime_text.empty());
  // The opposite of the attached daemon in the first test: here the workflow itself started it.
  EXPECT_TRUE(running.owned_daemon_running);

  const auto exit_began = std::chrono::steady_clock::now();
  EXPECT_EQ(workflow::begin_exit(handle), workflow::BeginExitResult::Begun);
  // Compares by order, not equality: with 20 ms between polls, Exiting may come and go unseen, and
  // a later state must count as well.
  auto exiting = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle >= workflow::Lifecycle::Exiting; });
  EXPECT_GE(exiting.lifecycle, workflow::Lifecycle::Exiting);
  auto ended = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ended; });
  EXPECT_EQ(ended.lifecycle, workflow::Lifecycle::Ended);
  std::cout << "the exit took " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exit_began).count() << " ms\n";
  EXPECT_FALSE(ended.owned_daemon_running);
  EXPECT_FALSE(std::filesystem::exists(socket)) << "the daemon this application started is gone";
}

TEST_F(PlatformSimTest, AProgramWithAnotherContractVersionEndsStartUpWithItsText) {
  ASSERT_FALSE(program.empty());
  ::setenv("CORVANTA_SIM_FAULTS",
           R"({"commands":{"capabilities":{"stdout":"{\"contract_version\":2,\"password_stdin\":true,)"
           R"(\"invite_stdin\":true,\"enrollment_record_versions\":[1],\"recovery_result_version\":1,)"
           R"(\"guarded_recovery\":true}"}}})",
           1);
  // No daemon is started for this test; the fault variable is set before the worker runs, and its
  // altered answer to `capabilities` is enough to end start-up.
  StartupResult result = run_worker();
  ASSERT_FALSE(result);
  // The whole text is compared, program path included, so any change to the wording has to be made
  // here too.
  EXPECT_EQ(result.error(), std::string(kUnsupportedCli) + "\nThe program at " + program +
                                " is not a mesh daemon program this application can use. Install the Corvanta mesh "
                                "daemon, or set CORVANTA_CLI to the absolute path of the daemon program.");
}

TEST_F(PlatformSimTest, AMissingProgramIsTheSystemsError) {
  // Calls the platform factory directly, without the worker, with a path inside the fresh
  // directory where no file was created.
  auto result = create_linux_platform(paths(), (dir / "no-such-cli").string(), "u", "h");
  ASSERT_FALSE(result);
  // Looks only for the system's text for ENOENT, leaving the rest of the message free to change.
  EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace corvanta::app::startup
