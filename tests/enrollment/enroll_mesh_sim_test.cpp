// The model's enrollment end to end: the real runner and status query over
// the stand-in daemon program, as the unprivileged desktop user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app/enroll_mesh.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/config/layout.hpp"
#include "src/platform/process/enrollment_cli_contract.hpp"
#include "src/platform/process/enrollment_session.hpp"

namespace corvanta {
namespace {

using namespace app;
namespace outcome = enrollment_outcome;

// Runs enroll_mesh against a real child program and checks the returned outcome, the model state,
// the config file and the program's journal. The fixture opens one session and builds the runner
// and the status query on it; the environment variable set by faults() scripts how later commands
// behave. The journal shows how often a command really ran, which separates a repeated run from a
// recorded result. One gate is shared by the session and the model, so starting exit preparation
// on it reaches a command in progress.
const std::string kInvite = "corvanta://rendezvous.example?n=Work&h=&k=abcd&t=efgh&g=ijkl";

// A file that cannot be opened reads as an empty string, which lets journal_count() give 0 before
// the log exists.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EnrollMeshSimTest : public ::testing::Test {
 protected:
  // The directories and the fault script are in place before the session starts, because the
  // program may be run from then on. The runner and the status query come last, as they need the
  // session.
  void SetUp() override {
    const char* sim = std::getenv("CORVANTA_SIM_PROGRAM");
    ASSERT_NE(sim, nullptr);
    std::filesystem::create_directories(fixture.home());
    std::filesystem::create_directories(journal);
    ::chmod(fixture.home().c_str(), 0700);
    faults("");
    auto started = platform::start_cli_session(OwnedFd(::open(sim, O_RDONLY | O_CLOEXEC)), gate, fixture.home(),
                                               contract, SystemClock::instance());
    ASSERT_TRUE(started) << int(started.error());
    session = *started;
    runner = std::make_unique<platform::SessionEnrollmentRunner>(session, contract);
    status = std::make_unique<platform::SessionEnrollmentStatusQuery>(session, contract);
  }
  // The environment belongs to the whole process, so a script left behind would steer the next
  // test's commands.
  void TearDown() override { ::unsetenv("CORVANTA_SIM_FAULTS"); }

  // The daemon program's fault script for the runs that follow.
  void faults(const std::string& commands) {
    // The journal entry is part of every script. faults("") gives {"journal":"DIR"}, and a create
    // fault gives {"journal":"DIR","commands":{"create":{"hang":true}}}.
    std::string script = "{\"journal\":\"" + journal.string() + "\"";
    if (!commands.empty()) script += ",\"commands\":" + commands;
    ::setenv("CORVANTA_SIM_FAULTS", (script + "}").c_str(), 1);
  }

  AppModel new_model() {
    return fixture.make_model([&](ModelContext& context) {
      // The clock is a static object, so the shared pointer gets a deleter that does nothing.
      context.clock = std::shared_ptr<Clock>(&SystemClock::instance(), [](Clock*) {});
      // This must be the same gate the session was started with; otherwise quitting would not
      // reach a command the model is running.
      context.exit_preparation = gate;
    });
  }

  // Builds the same request, operation id included, for the same arguments. Tests rely on that
  // when they call it again to compare ids.
  EnrollmentRequest request(std::string instance, bool join) {
    EnrollmentRequest r;
    r.instance = std::move(instance);
    r.display_name = "laptop";
    if (join) {
      r.request = JoinMesh{SecretString(kInvite)};
    } else {
      r.request = CreateMesh{"Home", "", SecretString("pass")};
    }
    // A create gets the bytes 1 to 16 and a join 100 to 115, so the two kinds cannot be mistaken
    // for one another.
    for (uint8_t i = 0; i < 16; ++i) r.operation_id[i] = static_cast<uint8_t>(i + (join ? 100 : 1));
    r.timeout_seconds = 30;
    return r;
  }

  EnrollmentOutcome enroll(AppModel& model, const EnrollmentRequest& r) {
    return enroll_mesh(model, r, *runner, *status, session->capabilities);
  }

  // Counts occurrences by resuming the search one character after the last hit; three logged "mesh
  // join" commands give 3.
  size_t journal_count(std::string_view word) {
    std::string log = read_all(journal / "commands.log");
    size_t count = 0;
    for (size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) ++count;
    return count;
  }

  app::testing::ModelFixture fixture;
  // Initialised from the fixture's directory, so it has to stay declared after it. The runner and
  // status query further down are destroyed before the session and contract they were built on.
  std::filesystem::path journal = fixture.dir / "journal";
  std::shared_ptr<ExitPreparation> gate = std::make_shared<ExitPreparation>();
  platform::CliContract contract = platform::enrollment_cli_contract();
  std::shared_ptr<platform::CliSession> session;
  std::unique_ptr<platform::SessionEnrollmentRunner> runner;
  std::unique_ptr<platform::SessionEnrollmentStatusQuery> status;
};

TEST_F(EnrollMeshSimTest, CreateRecordsTheMeshAndARejectedJoinChangesNothing) {
  AppModel model = new_model();
  auto created = enroll(model, request("home", false));
  ASSERT_TRUE(std::holds_alternative<outcome::Enrolled>(created)) << created.index();
  read_state(model, [](const ModelState& state) {
    ASSERT_NE(state.find("home"), nullptr);
    EXPECT_EQ(state.selected_mesh_id, "home");
  });

  const auto config = config::config_file_path(fixture.home());
  // The whole file is kept as bytes, so even a rewrite with the same meaning but another layout
  // would show.
  const std::string before = read_all(config);
  ASSERT_FALSE(before.empty());
  // Set after the create has run, so just the join is replaced by a refusal with exit code 1.
  faults(R"({"join":{"stdout":"{\"ok\":false,\"kind\":\"invite_invalid\",\"message\":\"gone\"}","exit_code":1}})");
  auto rejected = enroll(model, request("work", true));
  ASSERT_TRUE(std::holds_alternative<outcome::JoinRejected>(rejected)) << rejected.index();
  EXPECT_EQ(std::get<outcome::JoinRejected>(rejected).join->kind.code, JoinErrorKind::Code::InviteInvalid);
  EXPECT_EQ(read_all(config), before);
  read_state(model, [](const ModelState& state) { EXPECT_EQ(state.find("work"), nullptr); });
}

TEST_F(EnrollMeshSimTest, PendingJoinIsReportedWithItsRecord) {
  AppModel model = new_model();
  faults(R"({"join":{"pending_stage":"identity_bound","pending_action":"resubmit_original_invite"}})");
  auto result = enroll(model, request("work", true));
  ASSERT_TRUE(std::holds_alternative<outcome::StatusReported>(result)) << result.index();
  const auto& reported = std::get<outcome::StatusReported>(result);
  const auto& pending = std::get<recovery::Pending>(reported.status.state);
  EXPECT_EQ(pending.stage, EnrollmentStage::IdentityBound);
  EXPECT_EQ(pending.action, RecoveryAction::ResubmitOriginalInvite);
  // A second call of request() yields the same id, 100 to 115, which the program must have kept
  // with the pending record.
  EXPECT_EQ(pending.operation_id, request("work", true).operation_id);
}

TEST_F(EnrollMeshSimTest, JoinCompletedButNeverRecordedIsRecordedWithoutRunningAgain) {
  const EnrollmentRequest join = request("work", true);
  {
    // The join ran, but the model that asked for it is gone.
    auto plan = build_enrollment_plan(join);
    // Runs the join straight over the session, past the model, so the program knows the mesh while
    // the config does not.
    ASSERT_TRUE(plan);
    auto permit = gate->try_begin_operation();
    auto child = platform::run_cli_with_stdin(*session, *permit, *plan, session->capabilities, contract);
    ASSERT_TRUE(child);
    auto ended = (*child)->cli_wait_timeout(30, 0);
    ASSERT_TRUE(ended && std::holds_alternative<CliCompleted>(*ended));
    ASSERT_EQ(std::get<CliCompleted>(*ended).exit_code, 0) << std::get<CliCompleted>(*ended).stderr_text;
  }
  ASSERT_EQ(journal_count("mesh join"), 1u);

  AppModel fresh = new_model();
  auto result = enroll(fresh, join);
  ASSERT_TRUE(std::holds_alternative<outcome::Enrolled>(result)) << result.index();
  // The count is still 1: the mesh was recorded from what the program reported, not by joining
  // again with the invite.
  EXPECT_EQ(journal_count("mesh join"), 1u);
  read_state(fresh, [](const ModelState& state) { EXPECT_NE(state.find("work"), nullptr); });
}

// The plan's own time-out ends a hung run in the runner as well, so the
// cancellation that only the model can ask for is driven by quitting here.
TEST_F(EnrollMeshSimTest, QuittingCancelsTheRunningCommandAndAwaitsIt) {
  AppModel model = new_model();
  // The entry exists beforehand so that the running command has a mesh to show its progress on;
  // the notifier reads it at index 0.
  update_state(model, [](ModelState& state) {
    MeshEntry entry;
    entry.id = "home";
    entry.operation.serial = state.next_serial();
    state.meshes.push_back(std::move(entry));
  });
  std::vector<std::string> progress;
  std::mutex progress_mutex;
  model.set_change_notifier([&] {
    auto text = model.published_snapshot().meshes.at(0).progress;
    std::lock_guard lock(progress_mutex);
    // Notifications may repeat a text, so only changes are kept. The mutex guards the list because
    // the notifier may run on another thread.
    if (text && (progress.empty() || progress.back() != *text)) progress.push_back(*text);
  });
  faults(R"({"create":{"hang":true}})");
  std::thread quitter([&] {
    // Waits up to 600 times 50 ms, about 30 s, until the journal shows the create, so that
    // quitting meets a running command and not one still to start.
    for (int i = 0; i < 600 && journal_count("mesh create") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate->start_exit_preparation();
  });
  // This call blocks until the command has ended, which is why the quitting comes from another
  // thread.
  auto result = enroll(model, request("home", false));
  // Joined before the first ASSERT, since leaving the test with a joinable thread would terminate
  // the process.
  quitter.join();
  ASSERT_TRUE(std::holds_alternative<outcome::Unconfirmed>(result)) << result.index();
  const auto& command = std::get<outcome::Unconfirmed>(result).command;
  ASSERT_TRUE(std::holds_alternative<CommandOutcome::Ended>(command.state));
  // The command itself ended as cancelled, yet the enrollment counts as Unconfirmed.
  EXPECT_EQ(std::get<CommandOutcome::Ended>(command.state).outcome, CliOutcome{CliFailureKind::Cancelled});
  std::lock_guard lock(progress_mutex);
  EXPECT_EQ(progress, (std::vector<std::string>{std::string(kEnrollingProgress), std::string(kCancellingProgress)}));
  read_state(model, [](const ModelState& state) {
    EXPECT_FALSE(state.find("home")->operation.progress);
    EXPECT_TRUE(state.busy_instances.empty());
  });
}

}  // namespace
}  // namespace corvanta
