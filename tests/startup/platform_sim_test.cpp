// The start-up worker over the real platform services and the stand-in
// daemon program: the workflow it delivers loads the configured meshes, and a
// daemon program without the secure enrollment contract ends start-up with
// the text the window shows while the process goes on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "src/app/startup/linux_platform.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "tests/support/child_process.hpp"

namespace corvanta::app::startup {
namespace {

using namespace std::chrono_literals;

class PlatformSimTest : public ::testing::Test {
 protected:
  PlatformSimTest() {
    ignore_sigpipe();
    std::filesystem::create_directory(home());
    std::filesystem::permissions(home(), std::filesystem::perms::owner_all);
    program = std::getenv("CORVANTA_SIM_PROGRAM");
  }
  ~PlatformSimTest() override { ::unsetenv("CORVANTA_SIM_FAULTS"); }

  std::filesystem::path home() const { return dir / "home"; }

  platform::UserPaths paths() const {
    auto env = [home = home().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    return *platform::user_paths(env);
  }

  void start_daemon(const std::string& instance) {
    daemon = corvanta::testing::ChildProcess({program, "mesh", "start", "--instance=" + instance},
                                             {{"HOME", home().string()}});
    auto socket = home() / ".corvanta/peer" / instance / "control.sock";
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(socket));
  }

  StartupResult run_worker() {
    auto [sender, receiver] = workflow::make_channel<StartupResult>();
    startup_worker(std::move(sender), paths(), program);
    auto result = receiver.try_receive();
    EXPECT_TRUE(result.has_value()) << "the worker sends exactly one result";
    return result ? std::move(*result) : std::unexpected(std::string("no result"));
  }

  template <typename Done>
  workflow::WorkflowProjection wait_for(const workflow::WorkflowHandle& handle, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    workflow::WorkflowProjection last = *workflow::current_projection(handle, std::nullopt);
    while (!done(last) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
      if (auto next = workflow::current_projection(handle, last.sequence)) last = std::move(*next);
    }
    return last;
  }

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

  EXPECT_EQ(workflow::begin_exit(handle), workflow::BeginExitResult::Begun);
  auto ended = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ended; });
  EXPECT_EQ(ended.lifecycle, workflow::Lifecycle::Ended);
}

TEST_F(PlatformSimTest, AStoppedMeshStartsFromTheWindowAndExitLeavesNoDaemon) {
  ASSERT_FALSE(program.empty());
  // Root is refused a daemon start; the run as the unprivileged test user covers this.
  if (::geteuid() == 0) GTEST_SKIP() << "starting a mesh is refused to root";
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
  ASSERT_TRUE(ready.mesh_details.contains("demo"));
  EXPECT_FALSE(ready.mesh_details.at("demo").record.run_state.is_running());

  const OperationToken token = ready.mesh_details.at("demo").operation_id;
  ASSERT_TRUE(workflow::submit_workflow_command(handle, workflow::MeshAction{"demo", workflow::mesh_action::Start{}, token}));
  auto running = wait_for(handle, [](const workflow::WorkflowProjection& p) {
    return p.mesh_details.contains("demo") && p.mesh_details.at("demo").record.run_state.is_running();
  });
  ASSERT_TRUE(running.mesh_details.at("demo").record.run_state.is_running()) << running.notice.value_or("");
  EXPECT_FALSE(running.meshes.at(0).uptime_text.empty());
  EXPECT_TRUE(running.owned_daemon_running);

  const auto exit_began = std::chrono::steady_clock::now();
  EXPECT_EQ(workflow::begin_exit(handle), workflow::BeginExitResult::Begun);
  auto exiting = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle >= workflow::Lifecycle::Exiting; });
  EXPECT_GE(exiting.lifecycle, workflow::Lifecycle::Exiting);
  auto ended = wait_for(handle, [](const workflow::WorkflowProjection& p) { return p.lifecycle == workflow::Lifecycle::Ended; });
  EXPECT_EQ(ended.lifecycle, workflow::Lifecycle::Ended);
  EXPECT_LT(std::chrono::steady_clock::now() - exit_began, 7s);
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
  StartupResult result = run_worker();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kUnsupportedCli);
}

TEST_F(PlatformSimTest, AMissingProgramIsTheSystemsError) {
  auto result = create_linux_platform(paths(), (dir / "no-such-cli").string(), "u", "h");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace corvanta::app::startup
