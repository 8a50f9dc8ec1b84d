/*
 * Runs enroll_mesh() against fakes and checks what it returns, what model state it leaves and
 * whether the command was started. A scripted status query supplies the enrollment record read
 * before and after the command, and a scripted runner hands out a child whose waits push a manual
 * clock forward. Because enroll_mesh() blocks its caller, hooks in the runner and the child are
 * what change files, probes or the model in the middle of a run. A second fixture adds a fake
 * transport and an existing mesh entry for replacement runs.
 */
#include "core/app/enroll_mesh.hpp"

#include <gtest/gtest.h>

#include "core/app/enrollment_test_values.hpp"

#include <deque>

#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/config/layout.hpp"
#include "core/config/mesh_cache.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
namespace outcome = enrollment_outcome;
using testing::ModelFixture;

using testing::full_cli_capabilities;

// The requests and the scripted records share this id, so a completed record matches the request
// under test. The 42 in the first byte shows up as 2a in the command line.
OperationId op_id() {
  OperationId id{};
  id[0] = 42;
  return id;
}

EnrollmentRecoveryResult none_status(const std::string& instance = "home") {
  return {1, instance, recovery::None{}};
}
EnrollmentRecoveryResult completed_status(const std::string& instance = "home") {
  return {1, instance, recovery::Completed{op_id()}};
}

// A run that ends when its script says so, or once cancelled, or (as the real
// runner does) at its time-out when one is set; each wait moves the model's
// clock on by the wait.
class FakeChild final : public CliChild {
 public:
  // Without a result the child stays silent until it is cancelled or overdue. With
  // polls_after_cancel at 2, two waits after a cancel return nothing and the third returns
  // Cancelled.
  FakeChild(std::shared_ptr<ManualClock> clock, std::optional<CliOutcome> result, int polls_after_cancel = 2)
      : clock_(std::move(clock)), result_(std::move(result)), polls_after_cancel_(polls_after_cancel) {}
  void cancel_cli_run() override { ++cancels; }
  // The clock and the counter move first, so on_wait sees the time and number of the current wait,
  // and a cancel made in the hook counts in that same wait. A scripted result wins over a cancel,
  // and a cancel over the time-out.
  std::optional<CliOutcome> cli_wait_timeout(uint64_t seconds, uint32_t nanos) override {
    clock_->advance(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
    ++waits;
    if (on_wait) on_wait();
    if (result_) return result_;
    if (cancels > 0 && polls_after_cancel_-- <= 0) return CliOutcome{CliFailureKind::Cancelled};
    if (times_out_at && clock_->now() >= *times_out_at) return CliOutcome{CliFailureKind::TimedOut};
    return std::nullopt;
  }
  std::function<void()> on_wait;
  std::optional<Clock::Instant> times_out_at;
  int cancels = 0;
  int waits = 0;

 private:
  std::shared_ptr<ManualClock> clock_;
  std::optional<CliOutcome> result_;
  int polls_after_cancel_;
};

class FakeRunner final : public EnrollmentRunner {
 public:
  // Records the arguments and runs the hook before looking at child, so a refused start still
  // shows in runs and still has the hook's side effects. The hook can thus change files or probes
  // between the model's checks and the start. A null child stands for a command that could not
  // start.
  Expected<std::shared_ptr<CliChild>, CliRefusal> run_cli_with_stdin(const OperationPermit&,
                                                                     const CliRunPlan& plan,
                                                                     const CliCapabilities&) override {
    runs.push_back(plan.args);
    if (before_start) before_start();
    if (!child) return std::unexpected(CliRefusal::NotStarted);
    return child;
  }
  std::function<void()> before_start;
  std::shared_ptr<FakeChild> child;
  std::vector<std::vector<std::string>> runs;
};

class FakeStatus final : public EnrollmentStatusQuery {
 public:
  // Keeps the last answer in the queue, so a single entry serves the reads before and after the
  // command, while two entries tell them apart. An empty queue makes the query itself fail, which
  // differs from a record that says None.
  Expected<EnrollmentRecoveryResult, uint8_t> query_enrollment_status(std::string_view) override {
    ++queries;
    if (answers.empty()) return std::unexpected(uint8_t{0});
    auto answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
  std::deque<EnrollmentRecoveryResult> answers;
  int queries = 0;
};

class EnrollMeshTest : public ::testing::Test {
 protected:
  EnrollmentRequest create_request() {
    EnrollmentRequest request;
    request.instance = "home";
    request.display_name = "laptop";
    request.request = CreateMesh{"Home", "", std::nullopt};
    request.operation_id = op_id();
    return request;
  }
  EnrollmentRequest join_request() {
    EnrollmentRequest request = create_request();
    request.request = JoinMesh{SecretString("corvanta://r?n=Home&h=&k=abc&t=def&g=ghi")};
    return request;
  }
  // What the daemon program leaves behind after enrolling "home".
  void write_enrolled_instance() {
    testing::write_text(config::config_file_path(fixture.home()),
                        testing::peer_block("home", "mesh-1", "secret") + "display_name = \"laptop\"\n");
    testing::write_text(config::instance_dir(fixture.home(), "home") / "members.bin", "m");
  }
  void add_bare_entry() {
    update_state(model, [](ModelState& state) {
      MeshEntry entry;
      entry.id = "home";
      entry.operation.serial = state.next_serial();
      state.meshes.push_back(std::move(entry));
    });
  }
  EnrollmentOutcome enroll(const EnrollmentRequest& request, const CliCapabilities& capabilities = full_cli_capabilities()) {
    return enroll_mesh(model, request, runner, status, capabilities);
  }
  // Both collections must be empty however the run ended: an instance left in busy_instances would
  // have the next run refused with code 2.
  bool released() {
    return read_state(model, [](const ModelState& s) { return s.busy_instances.empty() && s.pending_operations.empty(); });
  }

  // Declared before model because members are built in this order and the model is made from the
  // fixture; destruction runs in reverse, so the fixture outlives the model.
  ModelFixture fixture;
  AppModel model = fixture.make_model();
  FakeRunner runner;
  FakeStatus status;
};

TEST_F(EnrollMeshTest, RefusalsComeBeforeAnythingRuns) {
  EnrollmentRequest bad_instance = create_request();
  bad_instance.instance = "a b";
  EXPECT_EQ(std::get<outcome::Refused>(enroll(bad_instance)).code, 4);
  CliCapabilities no_invite = full_cli_capabilities();
  // A join hands its link over on standard input, so a program without that ability is refused as
  // unsupported.
  no_invite.invite_stdin = false;
  EXPECT_EQ(std::get<outcome::Refused>(enroll(join_request(), no_invite)).code, 5);

  // Marked by hand as if another run held the instance. It is cleared again below, or the later
  // cases on this model would stop here with the same code.
  update_state(model, [](ModelState& state) { state.busy_instances.insert("home"); });
  EXPECT_EQ(std::get<outcome::Refused>(enroll(create_request())).code, 2);
  update_state(model, [](ModelState& state) { state.busy_instances.clear(); });
  EXPECT_EQ(status.queries, 0);

  AppModel as_root = fixture.make_model([](ModelContext& c) { c.root_refusal = std::string(kRootRefusal); });
  EXPECT_EQ(std::get<outcome::Refused>(enroll_mesh(as_root, create_request(), runner, status, full_cli_capabilities())).code, 2);

  // The configuration must agree with the request: a create needs no block,
  // a replacement needs one.
  status.answers = {none_status()};
  write_enrolled_instance();
  EXPECT_EQ(std::get<outcome::Refused>(enroll(create_request())).code, 4);
  std::filesystem::remove(config::config_file_path(fixture.home()));
  EnrollmentRequest replace = create_request();
  // build_enrollment_plan() refuses an owner replacement that has a display name or lacks either
  // replace flag. Meeting those rules here leaves the missing block as the cause of the refusal.
  replace.display_name.clear();
  replace.request = ReplaceOwner{std::nullopt, true};
  replace.replace = true;
  EXPECT_EQ(std::get<outcome::Refused>(enroll(replace)).code, 4);
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_TRUE(released());
}

// A pending record stops the run even though it holds the request's own operation id: it is handed
// back unchanged and the command is not started.
TEST_F(EnrollMeshTest, StatusOfAnotherEnrollmentIsReportedWithoutRunning) {
  EnrollmentRecoveryResult pending{1, "home", recovery::Pending{op_id(), 1, EnrollmentStage::Attempt, 3,
                                                                RecoveryAction::LoadOriginalIdentity}};
  status.answers = {pending};
  auto result = enroll(create_request());
  ASSERT_TRUE(std::holds_alternative<outcome::StatusReported>(result));
  EXPECT_EQ(std::get<outcome::StatusReported>(result).status, pending);
  EXPECT_TRUE(runner.runs.empty());
  status.answers.clear();
  EXPECT_TRUE(std::holds_alternative<outcome::Unconfirmed>(enroll(create_request())));
  EXPECT_TRUE(released());
}

TEST_F(EnrollMeshTest, ConfirmedCreateIsRecordedAndSelected) {
  // The first answer is read before the command and lets it start; the second is read after it and
  // confirms the enrollment.
  status.answers = {none_status(), completed_status()};
  runner.child = std::make_shared<FakeChild>(fixture.clock, CliOutcome{CliCompleted{"", "", 0}});
  // The files have to appear after the model's check, since a create is refused when a block
  // already exists, and before the confirmed mesh is recorded from them.
  runner.before_start = [&] { write_enrolled_instance(); };
  auto result = enroll(create_request());
  ASSERT_TRUE(std::holds_alternative<outcome::Enrolled>(result)) << result.index();
  EXPECT_EQ(std::get<outcome::Enrolled>(result).settings->rendezvous_endpoints,
            std::vector<std::string>{"corvanta://mesh-a"});
  ASSERT_EQ(runner.runs.size(), 1u);
  // The plan builder appends the id last. Sixteen bytes give 32 digits: 42 becomes 2a and each of
  // the other fifteen bytes 00.
  EXPECT_EQ(runner.runs[0].back(), "--operation-id=2a000000000000000000000000000000");
  read_state(model, [](const ModelState& state) {
    ASSERT_NE(state.find("home"), nullptr);
    EXPECT_EQ(state.selected_mesh_id, "home");
    EXPECT_EQ(state.find("home")->settings.settings_status,
              (SettingsStatus{SettingsStatus::Saved{false, PasswordCacheStatus::Stored}}));
    // The new mesh has no other device: the wizard asks for its first.
    EXPECT_EQ(state.first_join_prompt, (FirstJoinPrompt{"home", 1}));
  });
  EXPECT_TRUE(released());
}

TEST_F(EnrollMeshTest, FinishedEnrollmentIsRecordedWithoutRunningAgain) {
  write_enrolled_instance();
  // The record is already complete at the first read and carries the request's id. The runner has
  // no child here, so a start would end in a refusal instead of Enrolled.
  status.answers = {completed_status()};
  auto result = enroll(join_request());
  EXPECT_TRUE(std::holds_alternative<outcome::Enrolled>(result)) << result.index();
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_FALSE(read_state(model, [](const ModelState& state) { return state.first_join_prompt; }))
      << "a joined mesh has other devices";
}

TEST_F(EnrollMeshTest, RejectedJoinLeavesTheConfigurationAlone) {
  status.answers = {none_status()};
  runner.child = std::make_shared<FakeChild>(
      fixture.clock, CliOutcome{CliCompleted{"{\"ok\":false,\"kind\":\"denied\"}\n", "", 1}});
  auto result = enroll(join_request());
  ASSERT_TRUE(std::holds_alternative<outcome::JoinRejected>(result)) << result.index();
  EXPECT_EQ(std::get<outcome::JoinRejected>(result).join->kind.code, JoinErrorKind::Code::Denied);

  // A block that appeared meanwhile makes the outcome unconfirmed.
  runner.before_start = [&] { write_enrolled_instance(); };
  EXPECT_TRUE(std::holds_alternative<outcome::Unconfirmed>(enroll(join_request())));
  EXPECT_TRUE(released());
}

TEST_F(EnrollMeshTest, OverdueCommandIsCancelledOnceAndAwaited) {
  add_bare_entry();
  status.answers = {none_status()};
  // The 60 waits counted for 3 s are 50 ms each. The 61st passes the deadline and brings the
  // cancel, 62 to 64 are silent, and the 65th returns Cancelled at 3.25 s, before the child's own
  // time-out at 4 s.
  runner.child = std::make_shared<FakeChild>(fixture.clock, std::nullopt, 3);
  std::vector<std::optional<std::string>> progress;
  runner.child->on_wait = [&] {
    progress.push_back(read_state(model, [](const ModelState& s) { return s.find("home")->operation.progress; }));
  };
  EnrollmentRequest request = create_request();
  request.timeout_seconds = 4;
  // The runner gives up at the plan's time-out by itself; the model asks a
  // second earlier, so the entry shows why the command ends.
  runner.child->times_out_at = fixture.clock->now() + 4s;
  auto result = enroll(request);
  ASSERT_TRUE(std::holds_alternative<outcome::Unconfirmed>(result)) << result.index();
  EXPECT_EQ(std::get<outcome::Unconfirmed>(result).command,
            (CommandOutcome{CommandOutcome::Ended{CliFailureKind::Cancelled}}));
  EXPECT_EQ(runner.child->cancels, 1);
  ASSERT_GE(progress.size(), 63u);
  EXPECT_EQ(progress.front(), std::string(kEnrollingProgress));
  EXPECT_EQ(progress.back(), std::string(kCancellingProgress));
  // 3 s of waits, one past the deadline, then the runner's passes until the end.
  EXPECT_EQ(runner.child->waits, 60 + 1 + 3 + 1);
  read_state(model, [](const ModelState& s) { EXPECT_FALSE(s.find("home")->operation.progress); });
  EXPECT_TRUE(released());
}

// Exit preparation begins inside the third wait. The child takes further waits to end, and the
// count of 1 shows that the cancel is not repeated meanwhile.
TEST_F(EnrollMeshTest, QuittingDuringTheCommandCancelsIt) {
  status.answers = {none_status()};
  runner.child = std::make_shared<FakeChild>(fixture.clock, std::nullopt);
  runner.child->on_wait = [&] {
    if (runner.child->waits == 3) model.context().exit_preparation->start_exit_preparation();
  };
  auto result = enroll(create_request());
  EXPECT_TRUE(std::holds_alternative<outcome::Unconfirmed>(result)) << result.index();
  EXPECT_EQ(runner.child->cancels, 1);
  EXPECT_TRUE(released());
}

// Replacing the membership of a mesh whose daemon was attached: what becomes
// of the previous mesh when the replacement does not go through.
class EnrollMeshReplacementTest : public EnrollMeshTest {
 protected:
  // The base class builds its model before this class's transport exists, so the model is made
  // again once the transport is in place. The files are written before the entry is added, so that
  // home is a configured mesh by then.
  void SetUp() override {
    fixture.transport = transport;
    model = fixture.make_model();
    write_enrolled_instance();
    ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  }
  EnrollmentRequest replacement() {
    EnrollmentRequest request = join_request();
    request.replace = true;
    return request;
  }
  // One argument gives three states: no value is not running, false is running without privileges,
  // and true is the privileged daemon that blocks a replacement.
  void set_daemon(std::optional<bool> privileged) {
    std::lock_guard lock(transport->mutex);
    if (!privileged) {
      transport->probes["home"] = control::DaemonProbe{control::DaemonProbe::NotRunning{}};
      return;
    }
    control::StatusReply status;
    status.privileged = *privileged;
    transport->probes["home"] = control::DaemonProbe{control::DaemonProbe::Running{std::nullopt, status}};
  }
  MeshRunState run_state() {
    return read_state(model, [](const ModelState& s) { return s.find("home")->runtime.run_state; });
  }

  std::shared_ptr<testing::FakeTransport> transport = std::make_shared<testing::FakeTransport>();
};

TEST_F(EnrollMeshReplacementTest, FailedReplacementRestoresThePreviousMesh) {
  struct Case {
    const char* name;
    bool attach_pending;
    bool rejected;  // else the runner refuses to start
    bool daemon_answers;
    std::optional<MeshRunState> expected;  // none: the mesh was started again
  };
  // The outcome depends on whether the daemon was attached and whether it answers afterwards. If
  // it answers, either failure leads to Preparing. If it is silent, a rejected command leads to a
  // restart, but a command that did not start leaves Stopped. Without an attachment the mesh is
  // Stopped even though a daemon answers.
  const Case cases[] = {
      {"rejected, answers", true, true, true, MeshRunState{MeshRunState::Preparing{}}},
      {"refused, answers", true, false, true, MeshRunState{MeshRunState::Preparing{}}},
      {"refused, silent", true, false, false, MeshRunState{MeshRunState::Stopped{}}},
      {"rejected, silent", true, true, false, std::nullopt},
      {"not attached", false, true, true, MeshRunState{MeshRunState::Stopped{}}},
  };
  for (const auto& c : cases) {
    set_daemon(std::nullopt);
    update_state(model, [&](ModelState& s) {
      s.find("home")->runtime.attach_pending = c.attach_pending;
      s.find("home")->runtime.run_state.state = MeshRunState::Failed{"x"};
    });
    status.answers = {none_status()};
    runner.child = c.rejected ? std::make_shared<FakeChild>(
                                    fixture.clock, CliOutcome{CliCompleted{"{\"ok\":false,\"kind\":\"denied\"}", "", 1}})
                              : nullptr;
    // The fake runs this before it refuses, so the daemon can come up after a refused start too,
    // yet is not there when the run begins.
    runner.before_start = [&] {
      if (c.daemon_answers) set_daemon(false);
    };
    auto result = enroll(replacement());
    if (c.rejected) {
      EXPECT_TRUE(std::holds_alternative<outcome::JoinRejected>(result)) << c.name;
    } else {
      EXPECT_EQ(std::get<outcome::Refused>(result).code, cli_refusal_code(CliRefusal::NotStarted)) << c.name;
    }
    if (c.expected) {
      EXPECT_EQ(run_state(), *c.expected) << c.name;
    } else {
      // The launcher of this model refuses, so the restart ends in Failed.
      EXPECT_TRUE(std::holds_alternative<MeshRunState::Failed>(run_state().state)) << c.name;
    }
    EXPECT_TRUE(released()) << c.name;
  }
}

TEST_F(EnrollMeshReplacementTest, ConfirmedReplacementForgetsTheLaunchedSettingsAndReportsTheCache) {
  const config::MeshCacheDir cache = config::mesh_cache_dir(fixture.cache_root(), "home");
  const std::filesystem::path settings_cache = cache.dir / "PeerSettings.json";
  for (const bool cache_blocked : {false, true}) {
    std::filesystem::remove_all(settings_cache);
    // A directory where the settings cache goes fails its write even for root.
    if (cache_blocked) std::filesystem::create_directories(settings_cache / "x");
    // The launched settings are remembered in the cache directory and in the entry, so both are
    // planted to show that both are forgotten.
    ASSERT_TRUE(config::write_launched_snapshot(cache, "launched"));
    update_state(model, [](ModelState& s) { s.find("home")->runtime.launched_fingerprint = "launched"; });
    set_daemon(std::nullopt);
    status.answers = {none_status(), completed_status()};
    runner.child = std::make_shared<FakeChild>(fixture.clock, CliOutcome{CliCompleted{"", "", 0}});

    auto result = enroll(replacement());
    ASSERT_TRUE(std::holds_alternative<outcome::Enrolled>(result)) << result.index();
    EXPECT_EQ(config::read_launched_snapshot(cache), std::nullopt);
    read_state(model, [&](const ModelState& s) {
      const MeshEntry& entry = *s.find("home");
      EXPECT_EQ(entry.runtime.launched_fingerprint, std::nullopt);
      EXPECT_EQ(entry.runtime.run_state, MeshRunState{MeshRunState::Stopped{}});
      const auto* saved = std::get_if<SettingsStatus::Saved>(&entry.settings.settings_status.state);
      ASSERT_NE(saved, nullptr);
      // A failed cache write is reported in the saved status and does not undo the enrollment: the
      // result is Enrolled in both passes.
      EXPECT_EQ(saved->cache_failed, cache_blocked);
      EXPECT_EQ(s.selected_mesh_id, "home");
    });
    EXPECT_EQ(std::filesystem::is_regular_file(settings_cache), !cache_blocked);
    EXPECT_TRUE(released());
  }
}

TEST_F(EnrollMeshReplacementTest, LegacyPrivilegedDaemonBlocksTheReplacement) {
  set_daemon(true);
  // This record alone would let the command start, so it is the privileged daemon that stops the
  // run.
  status.answers = {none_status()};
  auto result = enroll(replacement());
  EXPECT_TRUE(std::holds_alternative<outcome::LegacyDaemonRunning>(result)) << result.index();
  EXPECT_TRUE(runner.runs.empty());
  read_state(model, [](const ModelState& s) {
    EXPECT_EQ(s.find("home")->notice, std::string(kLegacyDaemonNotice));
    EXPECT_EQ(s.find("home")->runtime.run_state, MeshRunState{MeshRunState::Stopped{}});
  });
  EXPECT_TRUE(released());
}

}  // namespace
}  // namespace corvanta::app
