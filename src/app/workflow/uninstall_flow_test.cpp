/*
 * Exercises the uninstall flow through the workflow loop, with a fake platform that runs the jobs
 * on a real thread. Requests go in as commands, and the tests read the published step back,
 * polling where the worker has to move it on. The hold flags park the worker inside a lookup or a
 * removal, so that the states in between can be observed. The last test instead calls the worker
 * directly, after a stop has been raised.
 */
#include "src/app/workflow/uninstall_flow.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "src/app/workflow/loop_work.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using namespace std::chrono_literals;
using namespace update::uninstall_state;
using testing::FakeServices;

// A helper and login item on a real worker thread; a lookup can be held back.
class FakePlatform final : public update::UninstallPlatform {
 public:
  update::AgentHelperLookup find_agent_helper() override {
    std::unique_lock lock(mutex);
    // The wait gives up the mutex while the lookup is held back, so a test can still take it to
    // change the flags.
    released.wait(lock, [&] { return !hold_lookup; });
    ++lookups;
    return update::helper_lookup::Found{"/h/corvanta-helper", 280};
  }
  update::AgentHelperRun run_agent_helper_uninstall(const std::string&, update::UninstallMode mode) override {
    std::unique_lock lock(mutex);
    // A check passes straight through and leaves integrations_removed alone; hold_removal holds
    // back the other modes.
    if (mode != update::UninstallMode::Check) {
      released.wait(lock, [&] { return !hold_removal; });
      integrations_removed = true;
    }
    return update::helper_run::Exited{R"({"ok":true})", true, 0, false};
  }
  std::optional<std::string> remove_login_item() override {
    std::lock_guard lock(mutex);
    login_item = false;
    return std::nullopt;
  }
  // Nothing joins the detached thread. The shared pointers captured by the task keep the platform
  // and the workflow state alive until it ends.
  std::optional<std::string> spawn_uninstall_worker(std::function<void()> task) override {
    // As the platform's: the step runs to its end whoever started it.
    start_named_thread("test-uninstall", std::move(task))->detach();
    // An empty optional means no error, which uninstall_task_runner reports as true.
    return std::nullopt;
  }
  // Opens both holds for good and wakes all waiters, since a lookup and a removal wait on the same
  // condition variable.
  void release() {
    std::lock_guard lock(mutex);
    hold_lookup = false;
    hold_removal = false;
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released;
  bool hold_lookup = false;
  bool hold_removal = false;
  int lookups = 0;
  bool integrations_removed = false;
  bool login_item = true;
};

class UninstallFlowTest : public ::testing::Test {
 protected:
  // Installs the real flow and a runner bound to the fake platform, so that a request travels the
  // whole path from command to worker.
  UninstallFlowTest() {
    shared->services = services;
    services->meshes = {"home"};
    shared->uninstall.set_model(std::make_unique<UninstallFlow>());
    shared->uninstall_runner = uninstall_task_runner(platform);
  }
  // A test that fails early may leave a worker parked in a hold; releasing it lets the detached
  // thread finish.
  ~UninstallFlowTest() override { platform->release(); }

  // A missing step reads as Idle, the reverse of uninstall_status_of, which publishes no step for
  // Idle.
  update::UninstallState view() {
    auto step = shared->state.lock()->uninstall;
    return step ? step->state : update::UninstallState(Idle{});
  }
  // Waits for the published state to satisfy `done`.
  template <typename Done>
  bool reaches(Done done) {
    // Polls every 5 ms for up to ten seconds, then evaluates the condition once more for the
    // answer.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done(view()) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    return done(view());
  }
  // Carried out on the test's own thread, so the first state is already published on return, while
  // the job runs on the worker.
  void request(update::UninstallAction action) { work.carry_out(command::RequestUninstall{static_cast<uint8_t>(action)}); }

  // The order of these members matters: shared is built from the channel and the clock, and work
  // and handle are built from shared.
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  WorkflowLoopWork work{shared};
  WorkflowHandle handle = make_workflow_handle(shared);
};

// Serves both as a direct check and as the condition given to reaches, as in
// reaches(is<Finished>).
template <typename State>
bool is(const update::UninstallState& state) {
  return std::holds_alternative<State>(state);
}

TEST_F(UninstallFlowTest, OpenConfirmUninstallFinishes) {
  request(update::UninstallAction::Open);
  ASSERT_TRUE(reaches([](const auto& state) { return state == update::UninstallState(Confirm{true}); }));
  // A dialog waiting for confirmation does not count as an uninstall in progress.
  EXPECT_FALSE(shared->state.lock()->uninstalling);
  request(update::UninstallAction::Uninstall);
  ASSERT_TRUE(reaches(is<Finished>));
  EXPECT_TRUE(std::get<Finished>(view()).integrations_removed);
  {
    std::lock_guard lock(platform->mutex);
    EXPECT_TRUE(platform->integrations_removed);
    EXPECT_FALSE(platform->login_item);
  }
  EXPECT_TRUE(shared->uninstall.ended());
  // The worker publishes Finished before it calls end_job, so the job count can stay above zero
  // for a moment after the state is seen.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (shared->counts.jobs() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(shared->counts.jobs(), 0u);
  EXPECT_EQ(begin_exit(handle), BeginExitResult::Begun);
}

TEST_F(UninstallFlowTest, CancelDuringCheckingIgnoresTheLateResult) {
  // Set without the mutex, as no worker thread has been started yet.
  platform->hold_lookup = true;
  request(update::UninstallAction::Open);
  EXPECT_TRUE(is<Checking>(view()));
  // Exit answers Uninstalling during the check, even though next_step counts no job for one.
  EXPECT_EQ(begin_exit(handle), BeginExitResult::Uninstalling);
  request(update::UninstallAction::Cancel);
  EXPECT_TRUE(is<Idle>(view()));
  EXPECT_FALSE(shared->state.lock()->uninstall.has_value());
  platform->release();
  // The held lookup now delivers its result to a flow that was cancelled. The pause gives it time
  // to arrive, so that the Idle check below means something.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(is<Idle>(view()));
  EXPECT_EQ(begin_exit(handle), BeginExitResult::Begun);
}

TEST_F(UninstallFlowTest, BusyMeshRefusesOnTheFailureScreen) {
  services->busy = {"home"};
  request(update::UninstallAction::Open);
  // The refusal is published before the request returns, so there is no need to poll for it.
  EXPECT_EQ(view(), update::UninstallState((Failed{"Wait for the current mesh action to finish, then try again.", false})));
  EXPECT_FALSE(shared->state.lock()->uninstalling);
}

// A mesh whose daemon was launched and has not answered yet shows
// "Starting…" with no operation running: that is a mesh action too.
TEST_F(UninstallFlowTest, AMeshComingUpRefusesOnTheFailureScreen) {
  // The busy list is not touched here, so the run state alone has to cause the refusal.
  testing::listed_mesh(*services, "home").run_state.state = MeshRunState::Connecting{};
  request(update::UninstallAction::Open);
  EXPECT_EQ(view(), update::UninstallState((Failed{"Wait for the current mesh action to finish, then try again.", false})));
  EXPECT_FALSE(shared->state.lock()->uninstalling);

  // Once it runs, Try Again checks.
  testing::listed_mesh(*services, "home").run_state.state = MeshRunState::Running{};
  request(update::UninstallAction::TryAgain);
  ASSERT_TRUE(reaches([](const auto& state) { return state == update::UninstallState(Confirm{true}); }));
}

// "Corvanta is being uninstalled." speaks of a removal: a check, a
// confirmation and a cancel leave the pages alone, and once the removal has
// ended the notice goes.
TEST_F(UninstallFlowTest, ThePagesSayUninstallingOnlyWhileSomethingIsRemoved) {
  // Takes the state lock afresh on each call, so it shows the notice as it is at that moment.
  auto notice = [&] { return shared->state.lock()->notice; };
  platform->hold_lookup = true;
  request(update::UninstallAction::Open);
  ASSERT_TRUE(is<Checking>(view()));
  EXPECT_EQ(notice(), std::nullopt);
  // A mesh action refused meanwhile says why, until the check is cancelled.
  show_refusal(*shared, std::string(kUninstallingRefusal));
  request(update::UninstallAction::Cancel);
  EXPECT_EQ(notice(), std::nullopt);

  // The cancelled lookup may finish only after the second Open, and its late result must not
  // disturb the new check.
  platform->release();
  request(update::UninstallAction::Open);
  ASSERT_TRUE(reaches([](const auto& state) { return state == update::UninstallState(Confirm{true}); }));
  EXPECT_EQ(notice(), std::nullopt);
  {
    // A worker from an earlier check may still be running, so this flag is set under the mutex,
    // unlike hold_lookup above.
    std::lock_guard lock(platform->mutex);
    platform->hold_removal = true;
  }
  request(update::UninstallAction::Uninstall);
  // The worker cannot get past the held removal, so the state stays at Removing while the notice
  // is read.
  ASSERT_TRUE(is<Removing>(view()));
  EXPECT_EQ(notice(), std::string(kUninstallingRefusal));
  platform->release();
  ASSERT_TRUE(reaches(is<Finished>));
  EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(UninstallFlowTest, QuittingLeavesAQueuedCheckUnrun) {
  shared->exit.raise_stop();
  auto flow = std::make_unique<UninstallFlow>();
  // The step is taken before the flow moves into shared, so the job belongs to the same model that
  // the worker will find there.
  auto step = flow->next_step(static_cast<uint8_t>(update::UninstallAction::Open));
  ASSERT_TRUE(step && step->job);
  shared->uninstall.set_model(std::move(flow));
  // Runs on the test's own thread and has returned before the checks. With the stop raised and a
  // job that is not a login item removal, the loop breaks before running anything.
  uninstall_worker(*platform, *step->job, false, shared);
  auto uninstall = shared->uninstall.model();
  // That early break applies no result and marks no interruption, so the model stays in Checking.
  EXPECT_TRUE(is<Checking>(dynamic_cast<UninstallFlow&>(**uninstall).model().state));
  std::lock_guard lock(platform->mutex);
  EXPECT_EQ(platform->lookups, 0);
}

}  // namespace
}  // namespace corvanta::app::workflow
