/*
 * Drives the handle's functions against real shared state, with the test holding the receiving end
 * of the channel in place of the workflow thread. A submitted command therefore stays queued until
 * the test takes it, which shows whether it was sent, refused or carried out on the spot. Refusals
 * are seen through the projection notifier. Detach and quit still start real jobs, so those tests
 * wait for another thread.
 */
#include "src/app/workflow/workflow_handle.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

// The notifier captures this, so a fixture must stay where it was built. The handle gets no
// thread, so releasing it only sends BeginExit and joins nothing.
struct HandleFixture {
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  std::optional<WorkflowHandle> handle = make_workflow_handle(shared);
  std::vector<WorkflowProjection> notified;

  HandleFixture() {
    shared->projection.set_notifier([this](const WorkflowProjection& projection) { notified.push_back(projection); });
  }
  // Counting empties the channel: a second call counts only what was sent since the first.
  size_t queued() {
    size_t count = 0;
    while (channel.second.try_receive()) ++count;
    return count;
  }
};

TEST(WorkflowHandleTest, SecondEnrollmentIsRefusedAndEveryRefusalPublishes) {
  HandleFixture f;
  EXPECT_TRUE(submit_workflow_command(*f.handle, command::Enrollment{}));
  // The first submission claimed the enrollment flag and no loop runs here to release it, so each
  // later one is refused before it reaches the channel.
  EXPECT_FALSE(submit_workflow_command(*f.handle, command::Enrollment{}));
  EXPECT_FALSE(submit_workflow_command(*f.handle, command::Enrollment{}));
  EXPECT_EQ(f.queued(), 1u);
  ASSERT_EQ(f.notified.size(), 2u);
  EXPECT_EQ(f.notified[1].notice, std::string(kEnrollmentBusyRefusal));
  EXPECT_EQ(f.notified[0].sequence + 1, f.notified[1].sequence);
  EXPECT_TRUE(f.shared->enrollment.held());
}

TEST(WorkflowHandleTest, UninstallRefusesOnlyGuardedCommands) {
  HandleFixture f;
  f.shared->state.lock()->uninstalling = true;
  EXPECT_FALSE(submit_workflow_command(*f.handle, command::OpenInvite{"m"}));
  EXPECT_EQ(f.shared->state.lock()->notice, std::string(kUninstallingRefusal));
  EXPECT_FALSE(submit_workflow_command(*f.handle, MeshAction{"m", mesh_action::Start{}, {}}));
  EXPECT_TRUE(submit_workflow_command(*f.handle, MeshAction{"m", mesh_action::EditSetting{setting_edit::Mtu{1400}}, {}}));
  EXPECT_TRUE(submit_workflow_command(*f.handle, command::SelectMesh{"m"}));
  // The two queued commands are the edit and the selection; the refused ones returned before the
  // send.
  EXPECT_EQ(f.queued(), 2u);

  EXPECT_FALSE(submit_workflow_command(*f.handle, command::BeginExit{}));
  EXPECT_EQ(begin_exit(*f.handle), BeginExitResult::Uninstalling);
  // begin_exit returns on the uninstall flag before it raises the stop, so a refused exit leaves
  // the workflow running.
  EXPECT_FALSE(f.shared->exit.stopping());
}

TEST(WorkflowHandleTest, BeginExitTwiceSendsOnceAndSetsTheDeadline) {
  HandleFixture f;
  EXPECT_EQ(begin_exit(*f.handle), BeginExitResult::Begun);
  // The second call finds the lifecycle already Exiting and answers without sending again. Nothing
  // advances the manual clock, so both calls set the same deadline.
  EXPECT_EQ(begin_exit(*f.handle), BeginExitResult::Begun);
  EXPECT_EQ(f.queued(), 1u);
  EXPECT_TRUE(f.shared->exit.stopping());
  EXPECT_EQ(f.shared->exit.deadline(), f.clock.now() + kExitDeadline);
}

TEST(WorkflowHandleTest, BeginExitClosesTheQuitGateAndQuitsTheModelOnce) {
  HandleFixture f;
  auto services = std::make_shared<testing::FakeServices>();
  f.shared->services = services;
  int gates = 0;
  f.shared->enter_quit_gate = [&] { ++gates; };
  EXPECT_EQ(begin_exit(*f.handle), BeginExitResult::Begun);
  EXPECT_EQ(begin_exit(*f.handle), BeginExitResult::Begun);
  EXPECT_EQ(gates, 2);  // entering the gate again changes nothing
  // begin_quit runs in a job on another thread, so this waits on the real clock; the manual one
  // would never reach the limit.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (services->quits.load() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Leaves time for a second quit job, if one had been started, to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(services->quits.load(), 1);
}

TEST(WorkflowHandleTest, BeginExitAfterTheThreadEndedReportsItGone) {
  HandleFixture f;
  { auto gone = std::move(f.channel.second); }
  // With the receiver destroyed the send fails, and this call records that the workflow is gone.
  // The next call skips the send and answers from that record.
  EXPECT_EQ(begin_exit(*f.handle), BeginExitResult::WorkflowGone);
  EXPECT_EQ(begin_exit(*f.handle), BeginExitResult::WorkflowGone);
}

TEST(WorkflowHandleTest, ReleasingTheLastCloneSendsBeginExitOnce) {
  HandleFixture f;
  // The copy shares the exit guard, so the first reset leaves one owner and sends nothing; the
  // second destroys the guard, whose destructor sends BeginExit.
  std::optional<WorkflowHandle> clone = f.handle;
  f.handle.reset();
  EXPECT_EQ(f.queued(), 0u);
  clone.reset();
  auto sent = f.channel.second.try_receive();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<command::BeginExit>(*sent));
  EXPECT_EQ(f.queued(), 0u);
}

TEST(WorkflowHandleTest, DesktopRequestsNeedAReadyWorkflow) {
  HandleFixture f;
  PeerRow laptop;
  laptop.peer_id = "p";
  laptop.name = "Laptop";
  laptop.desktop = {std::nullopt, true, true};
  f.shared->projection.change_as_publication([&](WorkflowProjection& p) { p.meshes = {{"m", "Home", {laptop}}}; });
  EXPECT_FALSE(submit_workflow_command(*f.handle, command::OpenDesktop{"m", "p"}));  // still starting
  f.shared->projection.change_as_publication([](WorkflowProjection& p) { p.lifecycle = Lifecycle::Ready; });
  EXPECT_TRUE(submit_workflow_command(*f.handle, command::OpenDesktop{"m", "p"}));
  // The workflow is ready by now, so this is refused because no row has that peer.
  EXPECT_FALSE(submit_workflow_command(*f.handle, command::OpenDesktop{"m", "nobody"}));
  const auto taken = take_pending_actions(*f.handle);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].peer_name, "Laptop");
  EXPECT_TRUE(take_pending_actions(*f.handle).empty());
  // Opening a desktop is settled on the caller's thread through the request list, so the
  // workflow's channel stays empty.
  EXPECT_EQ(f.queued(), 0u);
}

TEST(WorkflowHandleTest, DetachRunsOncePerMeshWhileItIsUnderWay) {
  HandleFixture f;
  // Holds the first detach inside its job, so the mesh is still in the detaching set when the
  // second submission comes. That one returns true without starting a job. Releasing earlier could
  // let the first finish and the second start another.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> detached{0};
  f.shared->detach_mesh = [&](std::string_view) {
    ++detached;
    released.wait();
  };
  EXPECT_TRUE(submit_workflow_command(*f.handle, command::DetachMesh{"m"}));
  EXPECT_TRUE(submit_workflow_command(*f.handle, command::DetachMesh{"m"}));
  release.set_value();
  // The job wakes the workflow once it has removed the mesh from the set.
  ASSERT_TRUE(f.channel.second.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  EXPECT_EQ(detached.load(), 1);
  EXPECT_TRUE(f.shared->state.lock()->detaching.empty());
}

TEST(WorkflowHandleTest, ExitObserverIsKeptOnceAndRefusedAfterExit) {
  HandleFixture f;
  auto first = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(register_exit_observer(*f.handle, first));
  EXPECT_FALSE(register_exit_observer(*f.handle, std::make_shared<std::atomic<bool>>(false)));
  EXPECT_EQ(f.shared->exit.observer(), first);

  // A fresh fixture is needed because the first already stores an observer and would refuse for
  // that reason alone.
  HandleFixture exiting;
  begin_exit(*exiting.handle);
  EXPECT_FALSE(register_exit_observer(*exiting.handle, first));
}

TEST(WorkflowHandleTest, CurrentProjectionAnswersNotChangedForTheKnownSequence) {
  HandleFixture f;
  show_refusal(*f.shared, "x");
  const auto copy = current_projection(*f.handle, std::nullopt);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(current_projection(*f.handle, copy->sequence));
  // Only an equal sequence counts as unchanged; a caller holding a higher one still gets a copy.
  EXPECT_TRUE(current_projection(*f.handle, copy->sequence + 1));
}

}  // namespace
}  // namespace corvanta::app::workflow
