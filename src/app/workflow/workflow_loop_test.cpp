/*
 * Drives WorkflowLoop one pass at a time on the test's own thread, under a clock that moves only
 * when a test or the scripted source moves it. Commands are queued in the source, each pass takes
 * at most one, and a pass that finds none jumps to its deadline. The tests then read what the
 * fakes recorded and what the shared state holds. Two tests also start real workers, which send
 * their wakes to the fixture's channel, so those tests wait on that channel in real time before
 * they check results.
 */
#include "src/app/workflow/workflow_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>

#include "src/app/workflow/loop_work.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"

namespace corvanta::app::workflow {
namespace {

using namespace std::chrono_literals;

// Hands out queued commands at once; with nothing queued, time jumps to the
// deadline, so the loop's timers run without waiting.
class ScriptedSource final : public Source<WorkflowCommand> {
 public:
  explicit ScriptedSource(ManualClock& clock) : clock_(clock) {}
  std::optional<WorkflowCommand> receive_until(Clock::Instant deadline) override {
    // A queued command is handed out without moving the clock, so several commands in a row are
    // all handled at the same instant.
    if (!queue.empty()) {
      WorkflowCommand command = std::move(queue.front());
      queue.pop_front();
      return command;
    }
    // A deadline already reached leaves the clock where it is; the subtraction would otherwise
    // give a negative step.
    if (deadline > clock_.now()) clock_.advance(deadline - clock_.now());
    return std::nullopt;
  }
  std::deque<WorkflowCommand> queue;

 private:
  ManualClock& clock_;
};

// Stands in for the real work and notes only when sweeps ran and how often the other calls came.
// Its shutdown job finishes nothing, so a test of the exit has to lower the job count itself.
class FakeWork final : public LoopWork {
 public:
  explicit FakeWork(ManualClock& clock) : clock_(clock) {}
  bool invite_slot_open() override { return false; }
  bool invite_tick_wanted() override { return false; }
  void refresh_sweep() override { sweeps.push_back(clock_.now()); }
  void invite_tick() override {}
  void build_and_publish() override { ++builds; }
  void stop_invite() override {}
  void start_shutdown_job() override { ++shutdown_jobs; }
  void carry_out(WorkflowCommand) override { ++carried; }

  std::vector<Clock::Instant> sweeps;
  int builds = 0;
  int shutdown_jobs = 0;
  int carried = 0;

 private:
  ManualClock& clock_;
};

// Records which meshes ran which action kinds; safe from several workers.
class RecordingServices final : public MeshActionServices {
 public:
  std::optional<OperationToken> current_operation_id(std::string_view) override { return OperationToken{}; }
  bool uninstall_refuses_mesh_actions() override { return false; }
  std::optional<std::string> edit_setting(std::string_view mesh_id, SettingEdit) override {
    record(mesh_id, "edit");
    return std::nullopt;
  }
  void start(std::string_view mesh_id) override { record(mesh_id, "start"); }
  void stop(std::string_view mesh_id) override { record(mesh_id, "stop"); }
  void save(std::string_view) override {}
  void apply(std::string_view) override {}
  std::optional<std::string> reload(std::string_view, bool) override { return std::nullopt; }
  void probe_status(std::string_view) override {}
  std::optional<std::string> recover(std::string_view, const OperationId&, uint8_t) override { return std::nullopt; }

  // Returns a copy taken under the lock, because a mesh worker may still be appending while the
  // test compares.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void record(std::string_view mesh_id, const char* what) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::string(mesh_id) + ":" + what);
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// Member order matters: the source and the work keep references to the clock, and the loop takes
// everything above it, so it is built after them and destroyed before them. The loop reads from
// the source, not from the channel; what arrives in the channel reaches the loop only if a test
// moves it across.
struct LoopFixture {
  ManualClock clock;
  std::pair<Sender<WorkflowCommand>, Receiver<WorkflowCommand>> channel = make_channel<WorkflowCommand>();
  std::shared_ptr<WorkflowShared> shared = std::make_shared<WorkflowShared>(channel.first, clock, "/home/u", true);
  ScriptedSource source{clock};
  FakeWork work{clock};
  std::pair<Sender<EnrollmentJob>, Receiver<EnrollmentJob>> enrollments = make_channel<EnrollmentJob>();
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
  WorkflowLoop loop{shared, source, work, enrollments.first, services};
  Clock::Instant start = clock.now();

  std::vector<Clock::Duration> sweep_offsets() const {
    std::vector<Clock::Duration> offsets;
    for (const auto at : work.sweeps) offsets.push_back(at - start);
    return offsets;
  }
};

TEST(WorkflowLoopTest, SweepsEveryTwoSecondsWhileVisibleAndTwelveWhileHidden) {
  LoopFixture f;
  // Nothing is queued, so each pass jumps to the next sweep: 2 s, 4 s, 6 s.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.sweep_offsets(), (std::vector<Clock::Duration>{2s, 4s, 6s}));

  f.source.queue.push_back(command::WindowHidden{});
  ASSERT_TRUE(f.loop.run_pass());  // takes the command, no sweep due yet
  // Hidden since 6 s, the loop waits twelve seconds from the last sweep: 6 + 12 = 18, then 18 + 12
  // = 30.
  ASSERT_TRUE(f.loop.run_pass());
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.sweep_offsets(), (std::vector<Clock::Duration>{2s, 4s, 6s, 18s, 30s}));

  f.source.queue.push_back(command::WindowShown{});
  ASSERT_TRUE(f.loop.run_pass());  // shown: a sweep at the end of the same pass
  EXPECT_EQ(f.sweep_offsets().back(), 30s);
  // The last offset was 30 s before this pass too, so only the count of six shows that a new sweep
  // ran.
  EXPECT_EQ(f.work.sweeps.size(), 6u);
  EXPECT_TRUE(f.shared->state.lock()->window_visible);
}

// The start-up job ends with the meshes loaded: they are swept at once, and
// then every interval from there.
TEST(WorkflowLoopTest, TheMeshesTheStartUpLoadedAreSweptAtOnce) {
  LoopFixture f;
  // Only 300 ms have passed, well inside the two-second interval, so a sweep now can come only
  // from the finished start-up.
  f.clock.advance(300ms);
  change_state(*f.shared, [](WorkflowState& state) { state.startup_done = true; });
  f.source.queue.push_back(command::Wake{});
  ASSERT_TRUE(f.loop.run_pass());
  // With nothing queued this pass jumps a full interval from the first sweep, 300 + 2000 = 2300
  // ms; the wake after it must add none.
  ASSERT_TRUE(f.loop.run_pass());
  f.source.queue.push_back(command::Wake{});
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.sweep_offsets(), (std::vector<Clock::Duration>{300ms, 2300ms})) << "once, not at every wake";
}

TEST(WorkflowLoopTest, ViewerBecomingActiveSweepsAtOnce) {
  LoopFixture f;
  // Hiding the window first sets the twelve-second interval, so the sweep two seconds later can be
  // put down to the viewer alone.
  f.source.queue.push_back(command::WindowHidden{});
  ASSERT_TRUE(f.loop.run_pass());
  f.source.queue.push_back(command::SetViewerActive{true});
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.sweep_offsets(), (std::vector<Clock::Duration>{0s}));
  ASSERT_TRUE(f.loop.run_pass());  // the active viewer keeps the short interval
  EXPECT_EQ(f.sweep_offsets().back(), 2s);
}

TEST(WorkflowLoopTest, WakeFlagCoalescesIntoOneBuild) {
  LoopFixture f;
  // The flag starts raised, so this raise merges with the first one. The first pass takes the flag
  // and builds; the second wake finds it lowered.
  f.shared->wake.raise();
  f.source.queue.push_back(command::Wake{});
  f.source.queue.push_back(command::Wake{});
  ASSERT_TRUE(f.loop.run_pass());
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.work.builds, 1);
}

TEST(WorkflowLoopTest, ExitStartsOneShutdownJobAndEndsWhenJobsAreDone) {
  LoopFixture f;
  // Each guard is a temporary that ends with its statement, so the lock is free again when the
  // loop runs on this same thread.
  f.shared->state.lock()->enrollment_phase = phase::Enrolling{"home", true};
  f.shared->state.lock()->recovery_running = "home";
  f.source.queue.push_back(command::BeginExit{});
  f.source.queue.push_back(command::BeginExit{});
  f.source.queue.push_back(command::SelectMesh{"m"});
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.shared->state.lock()->lifecycle, Lifecycle::Exiting);
  ASSERT_TRUE(f.loop.run_pass());
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.work.shutdown_jobs, 1);
  EXPECT_EQ(f.work.carried, 0);  // commands after exit began have no effect
  const auto before = f.clock.now();
  // No command is left, so the pass waits one exit poll interval and goes on, because the shutdown
  // job is still counted.
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(f.clock.now() - before, Clock::Duration(30ms));
  // Plays the end of the shutdown job the loop counted; with the count at zero the next pass
  // finishes the exit.
  f.shared->counts.job_ended();
  EXPECT_FALSE(f.loop.run_pass());
  const WorkflowState ended = *f.shared->state.lock();
  EXPECT_EQ(ended.lifecycle, Lifecycle::Ended);
  // An enrollment cut short by the exit has an unknown outcome.
  EXPECT_EQ(ended.enrollment_phase, EnrollmentPhase(phase::OutcomeUnknown{"home"}));
  EXPECT_FALSE(ended.recovery_running);
}

TEST(WorkflowLoopTest, RefusedEnrollmentClearsTheBusyFlag) {
  LoopFixture f;
  const WorkflowHandle handle = make_workflow_handle(f.shared);
  ASSERT_TRUE(submit_workflow_command(handle, command::Enrollment{}));
  // The submit claimed the enrollment and sent its command to the channel; it is moved by hand to
  // the source the loop reads.
  f.source.queue.push_back(*f.channel.second.try_receive());
  { auto gone = std::move(f.enrollments.second); }  // the enrollment worker has ended
  ASSERT_TRUE(f.loop.run_pass());
  // With the receiver gone no job will ever release the claim, so the loop has to; otherwise the
  // second submit would be refused.
  EXPECT_FALSE(f.shared->enrollment.held());
  EXPECT_TRUE(submit_workflow_command(handle, command::Enrollment{}));
}

TEST(WorkflowLoopTest, DraftsSelectAListedPeer) {
  LoopFixture f;
  auto services = std::make_shared<testing::FakeServices>();
  control::PeerEntryWire peer;
  peer.peer_id = "p1";
  peer.display_name = "A";
  MeshSnapshot& mesh = testing::listed_mesh(*services, "m");
  mesh.draft.mesh_name = "Home";
  mesh.run_state.state = MeshRunState::Running{{}, {peer}};
  f.shared->services = services;
  // The draft names the peer by its id, p1, not by its display name.
  f.source.queue.push_back(command::SetDraft{"m", "p1"});
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_EQ(testing::published_now(*f.shared).meshes[0].selected_peer, "p1");
  f.source.queue.push_back(command::SetDraft{"m", std::nullopt});
  ASSERT_TRUE(f.loop.run_pass());
  EXPECT_FALSE(testing::published_now(*f.shared).meshes[0].selected_peer);
  EXPECT_TRUE(testing::published_now(*f.shared).drafts.empty());
}

TEST(WorkflowLoopTest, EditsRunInlineAndOtherActionsOnTheMeshWorker) {
  LoopFixture f;
  f.source.queue.push_back(MeshAction{"a", mesh_action::EditSetting{setting_edit::Mtu{1400}}, {}});
  ASSERT_TRUE(f.loop.run_pass());
  // The edit is already logged when the pass returns and no job was counted, so it ran on this
  // thread.
  EXPECT_EQ(f.services->log(), (std::vector<std::string>{"a:edit"}));
  EXPECT_EQ(f.shared->counts.jobs(), 0u);

  f.source.queue.push_back(MeshAction{"a", mesh_action::Start{}, {}});
  f.source.queue.push_back(MeshAction{"a", mesh_action::Stop{}, {}});
  ASSERT_TRUE(f.loop.run_pass());
  ASSERT_TRUE(f.loop.run_pass());
  // The worker lowers the counts and then wakes the workflow; follow its wakes.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // Ends at zero jobs, or with an empty receive once ten real seconds are up, so a stuck worker
  // fails the checks below instead of hanging the test.
  while (f.shared->counts.jobs() != 0 && f.channel.second.receive_until(give_up)) {
  }
  EXPECT_EQ(f.services->log(), (std::vector<std::string>{"a:edit", "a:start", "a:stop"}));
  EXPECT_EQ(f.shared->counts.jobs(), 0u);
  EXPECT_EQ(f.shared->counts.mesh_actions(), 0u);
}

// Linux lists one entry per live thread of the process in this directory, so the count includes
// the test's own thread.
size_t process_threads() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

TEST(WorkflowLoopTest, AMinuteOfRefreshesOfTenMeshesRunsOnTheSameThreads) {
  LoopFixture f;
  auto services = std::make_shared<testing::FakeServices>();
  for (int m = 0; m < 10; ++m) services->meshes.push_back("mesh-" + std::to_string(m));
  services->attaching = {services->meshes.begin(), services->meshes.end()};
  f.shared->services = services;
  // Uses the real work and a second loop over the same shared record, so sweeps start jobs on the
  // pool; the fixture's own loop is not run here.
  WorkflowLoopWork work(f.shared);
  WorkflowLoop loop(f.shared, f.source, work, f.enrollments.first, f.services);
  std::vector<size_t> threads;
  // The window shows: a sweep every two seconds.
  while (f.clock.now() - f.start < std::chrono::minutes(1)) {
    ASSERT_TRUE(loop.run_pass());
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // Waits for the sweep's jobs before counting threads and moving the clock on. The wakes are
    // used up here and never reach the source, so the next pass again jumps a whole interval.
    while (f.shared->counts.jobs() != 0 && f.channel.second.receive_until(give_up)) {
    }
    ASSERT_EQ(f.shared->counts.jobs(), 0u);
    threads.push_back(process_threads());
  }
  // Sixty seconds at two per pass make 30 passes, and ten meshes each time make 300 refreshes.
  ASSERT_GE(threads.size(), 30u);
  EXPECT_EQ(services->refreshes.size(), 10 * threads.size());
  // Workers start as the sweeps' jobs overlap, up to the pool's limit, and
  // stay: no thread ends and none starts per job.
  EXPECT_TRUE(std::ranges::is_sorted(threads));
  // The first count may already include some workers, so the growth after it is at most the pool's
  // limit.
  EXPECT_LE(threads.back(), threads.front() + kJobPoolWorkers);
  EXPECT_LE(f.shared->jobs.worker_count(), kJobPoolWorkers);
}

}  // namespace
}  // namespace corvanta::app::workflow
