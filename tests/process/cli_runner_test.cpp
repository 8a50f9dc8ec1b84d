// Short runs of the daemon program: limits, time-outs, secrets on standard
// input and in the output, cancellation, and the guarantee that no process of
// a run's group outlives it.

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "src/platform/process/cli_runner.hpp"
#include "tests/support/process_fixture.hpp"

namespace corvanta::platform {
namespace {

using testing::group_gone;
using testing::read_text;
using testing::read_pid;
using corvanta::testing::TempDir;
using testing::write_program;

// Each test has its own directory, which holds the program and also serves as the daemon's home.
// The gate hands out the tickets a spawn needs, and starting exit preparation on a gate makes
// spawns refuse.
class CliRunnerTest : public ::testing::Test {
 protected:
  // The body is shell text, and each call writes the same file. After a second call in one test,
  // use the new result, because a changed file no longer matches an earlier selection.
  std::shared_ptr<const SelectedExecutable> program(const std::string& body) {
    return write_program(dir.path() / "prog", body);
  }
  // The program records its pid first, so the test can check its group.
  std::string pid_line() { return "echo $$ > " + (dir.path() / "pid").string() + "\n"; }
  pid_t started_pid() { return read_pid(dir.path() / "pid"); }

  // Waits up to 10 seconds for the outcome. The ticket and the child handle are both released on
  // return, so a group check after run() sees the state once the handle is gone.
  CliOutcome run(const SelectedExecutable& prog, CliRunPlan plan, bool strict, const Clock& clock) {
    auto ticket = gate.try_begin_operation();
    auto child = spawn_cli_child(prog, *ticket, plan, strict, dir.path(), clock);
    EXPECT_TRUE(child.has_value());
    auto outcome = (*child)->cli_wait_timeout(10, 0);
    EXPECT_TRUE(outcome.has_value());
    return *outcome;
  }
  CliOutcome run(const SelectedExecutable& prog, CliRunPlan plan, bool strict = false) {
    return run(prog, std::move(plan), strict, SystemClock::instance());
  }

  static CliRunPlan plan(uint64_t limit = 65536, uint64_t seconds = 10) {
    CliRunPlan p;
    p.args = {"mesh", "capabilities", "-o", "json"};
    p.output_limit = limit;
    p.timeout_seconds = seconds;
    return p;
  }

  TempDir dir;
  app::ExitPreparation gate;
};

TEST_F(CliRunnerTest, CompletesWithArgumentsHomeAndExitCode) {
  auto prog = program(pid_line() + "echo \"$# $1 $2 $3 $4\"; echo \"$HOME\" >&2; exit 3");
  // The home passed to the spawn arrives as HOME, and exit code 3 still counts as a completed run.
  auto outcome = run(*prog, plan());
  auto& done = std::get<CliCompleted>(outcome);
  EXPECT_EQ(done.stdout_text, "4 mesh capabilities -o json\n");
  EXPECT_EQ(done.stderr_text, dir.path().string() + "\n");
  EXPECT_EQ(done.exit_code, 3);
  EXPECT_TRUE(group_gone(started_pid()));
}

TEST_F(CliRunnerTest, OutputOverTheLimitIsCutAndFailsAStrictRun) {
  auto prog = program(pid_line() + "head -c 10000 /dev/zero | tr '\\0' x");
  auto loose = run(*prog, plan(4096), false);
  // The program writes 10000 bytes against a limit of 4096. A loose run keeps the first 4096,
  // while the strict run below gives up its output and reports Io.
  EXPECT_EQ(std::get<CliCompleted>(loose).stdout_text, std::string(4096, 'x'));
  EXPECT_TRUE(group_gone(started_pid()));
  auto strict = run(*prog, plan(4096), true);
  EXPECT_EQ(std::get<CliFailureKind>(strict), CliFailureKind::Io);
  EXPECT_TRUE(group_gone(started_pid()));
}

TEST_F(CliRunnerTest, HangingProgramTimesOutAndItsGroupIsKilled) {
  // The run's deadline follows this clock, so it passes when the test advances it and not through
  // a real wait of 3 seconds.
  ManualClock clock;
  // exec keeps the recorded pid for the second sleep, while the first is a separate process. Both
  // must be gone for the group check to pass.
  auto prog = program(pid_line() + "sleep 1000 & exec sleep 1000");
  auto ticket = gate.try_begin_operation();
  auto child = *spawn_cli_child(*prog, *ticket, plan(4096, 3), true, dir.path(), clock);
  pid_t pid = started_pid();
  // After 0.1 s (100'000'000 ns) there is no outcome yet. An empty result means the run is still
  // going, not that it failed.
  EXPECT_FALSE(child->cli_wait_timeout(0, 100'000'000).has_value());
  clock.advance(std::chrono::seconds(3));
  auto outcome = child->cli_wait_timeout(10, 0);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<CliFailureKind>(*outcome), CliFailureKind::TimedOut);
  EXPECT_TRUE(group_gone(pid));
  // Waiting again gives the same outcome.
  EXPECT_EQ(std::get<CliFailureKind>(*child->cli_wait_timeout(0, 0)), CliFailureKind::TimedOut);
}

TEST_F(CliRunnerTest, GrandchildLeftInTheGroupIsKilledWhenTheProgramEnds) {
  // The background sleep inherits stdout and would hold it open. Killing the group closes it, so
  // even a strict run completes with the partial output.
  auto prog = program(pid_line() + "sleep 1000 & echo partial; exit 0");
  auto outcome = run(*prog, plan(), true);
  EXPECT_EQ(std::get<CliCompleted>(outcome).stdout_text, "partial\n");
  EXPECT_TRUE(group_gone(started_pid()));
}

TEST_F(CliRunnerTest, StreamsHeldOpenAfterTheEndFailAStrictRun) {
  // A process outside the group keeps stdout open: the streams never end, so
  // only 50 ms of draining are spent on them.
  auto escaped = dir.path() / "escaped";
  // setsid gives the process a group of its own, out of reach of the group kill, so it records its
  // pid for the test to end it. The 0.2 s sleep gives it time to do so before the program exits.
  auto prog = program(pid_line() + "setsid sh -c 'echo $$ > " + escaped.string() +
                      "; exec sleep 1000' & echo partial; sleep 0.2; exit 0");
  auto strict = run(*prog, plan(), true);
  EXPECT_EQ(std::get<CliFailureKind>(strict), CliFailureKind::Io);
  EXPECT_TRUE(group_gone(started_pid()));
  ::kill(read_pid(escaped), SIGKILL);
  // Without this the second read_pid() could pick up the pid of the first run's process.
  std::filesystem::remove(escaped);
  auto loose = run(*prog, plan(), false);
  EXPECT_EQ(std::get<CliCompleted>(loose).stdout_text, "partial\n");
  ::kill(read_pid(escaped), SIGKILL);
}

TEST_F(CliRunnerTest, ProgramClosingItsStreamsIsWatchedUntilItEnds) {
  // Both streams end about 0.3 s before the program does. The end of output must not be taken for
  // the end of the run, or exit code 4 would be missed.
  auto prog = program(pid_line() + "exec >&- 2>&-; sleep 0.3; exit 4");
  auto outcome = run(*prog, plan(), true);
  EXPECT_EQ(std::get<CliCompleted>(outcome).exit_code, 4);
  EXPECT_TRUE(group_gone(started_pid()));
}

TEST_F(CliRunnerTest, InvalidUtf8BecomesReplacementCharacters) {
  // Octal 377 is the byte 0xFF, which no UTF-8 text contains. Octal 300 is 0xC0, which is never
  // valid either. Each turns into the three bytes of U+FFFD.
  auto prog = program("printf 'a\\377b\\n'; printf '\\300' >&2");
  auto outcome = run(*prog, plan());
  // The literal is split because the "b" would otherwise be read as another hex digit of \xBD.
  EXPECT_EQ(std::get<CliCompleted>(outcome).stdout_text, "a\xEF\xBF\xBD" "b\n");
  EXPECT_EQ(std::get<CliCompleted>(outcome).stderr_text, "\xEF\xBF\xBD");
}

TEST_F(CliRunnerTest, PasswordReachesStdinWithOneLineFeedAndNeverComesBack) {
  auto received = dir.path() / "stdin";
  // The program stores what it reads, then prints it to both streams. The file shows what arrived,
  // and the outcome shows what was let back out.
  auto prog = program("cat > " + received.string() + "; cat " + received.string() + "; cat " +
                      received.string() + " >&2");
  CliRunPlan p = plan();
  p.payload = StdinPayload(StdinPayloadKind::RendezvousPassword, "hunter2 secret");
  auto outcome = run(*prog, p);
  auto& done = std::get<CliCompleted>(outcome);
  EXPECT_EQ(read_text(received), "hunter2 secret\n");
  // With a password the output is dropped entirely, whereas an invite link is masked in place.
  EXPECT_EQ(done.stdout_text, "");
  EXPECT_EQ(done.stderr_text, "");
}

TEST_F(CliRunnerTest, InviteLinkPrintedBackIsMasked) {
  // %2F is an encoded slash, so the key reads s3cr%2Ft in the link and s3cr/t once decoded. The
  // program prints both forms, and both must be hidden.
  const std::string link = "corvanta://join?n=Office&k=s3cr%2Ft#frag";
  auto prog = program("read link; echo \"joining $link\"; echo \"key s3cr/t\" >&2");
  CliRunPlan p = plan();
  p.payload = StdinPayload(StdinPayloadKind::InviteLink, link);
  auto outcome = run(*prog, p);
  auto& done = std::get<CliCompleted>(outcome);
  EXPECT_EQ(done.stdout_text, "joining " + std::string(link.size(), '*') + "\n");
  // One star for each character: the decoded key s3cr/t has six.
  EXPECT_EQ(done.stderr_text, "key ******\n");
}

TEST_F(CliRunnerTest, DroppingTheHandleEndsTheRun) {
  auto prog = program(pid_line() + "sleep 1000");
  auto ticket = gate.try_begin_operation();
  auto child = *spawn_cli_child(*prog, *ticket, plan(), false, dir.path());
  pid_t pid = started_pid();
  // Shows that the group was alive before the handle is dropped. Otherwise the check for its
  // absence could pass without a run.
  ASSERT_GT(testing::live_group_members(pid), 0);
  child.reset();
  EXPECT_TRUE(group_gone(pid));
}

TEST_F(CliRunnerTest, RefusalsStartNothing) {
  auto marker = dir.path() / "ran";
  auto prog = program("touch " + marker.string());
  app::ExitPreparation closing;
  // The ticket is taken before exit preparation starts, so the refusal comes from the closing gate
  // and not from a missing ticket.
  auto admitted = closing.try_begin_operation();
  closing.start_exit_preparation();
  EXPECT_EQ(spawn_cli_child(*prog, *admitted, plan(), false, dir.path()).error(), CliRefusal::Quitting);
  auto ticket = gate.try_begin_operation();

  // Replacing the file's metadata changes its identity.
  ::chmod((dir.path() / "prog").c_str(), 0500);
  // Mode 0500 still lets the owner run the file and the gate is open, so the changed identity
  // alone causes this refusal.
  EXPECT_EQ(spawn_cli_child(*prog, *ticket, plan(), false, dir.path()).error(), CliRefusal::NotStarted);
  // Gives a program started by mistake time to create the marker before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(CliRunnerTest, PlansAreCheckedAgainstCapabilitiesAndLimits) {
  auto prog = program("exit 0");
  CliSession session;
  session.capabilities.contract_version = 1;
  session.program = prog;
  session.daemon_home = dir.path();
  CliContract contract;
  // This stub objects only to empty arguments, so the refusals for time and size in the table
  // below come from run_cli_with_stdin() itself.
  contract.validate_plan = [](const CliRunPlan& p, const CliCapabilities&) -> uint8_t {
    return p.args.empty() ? kInvalidRequestCode : 0;
  };
  auto ticket = gate.try_begin_operation();
  struct Case {
    uint64_t seconds;
    uint32_t nanos;
    uint64_t limit;
    std::optional<CliRefusal> refusal;
  };
  // Both limits are inclusive: 300 s and 1'048'576 bytes pass together, while one nanosecond, one
  // byte or one second more is refused.
  for (auto c : {Case{300, 1, 1'048'576, CliRefusal::Invalid}, Case{300, 0, 1'048'577, CliRefusal::Invalid},
                 Case{301, 0, 16, CliRefusal::Invalid}, Case{300, 0, 1'048'576, std::nullopt}}) {
    CliRunPlan p = plan(c.limit, c.seconds);
    p.timeout_nanos = c.nanos;
    auto result = run_cli_with_stdin(session, *ticket, p, session.capabilities, contract);
    if (c.refusal) {
      EXPECT_EQ(result.error(), *c.refusal) << c.seconds << " " << c.nanos << " " << c.limit;
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE((*result)->cli_wait_timeout(10, 0).has_value());
    }
  }
  // Differs from the session's capabilities in record_versions alone, which is enough for a
  // refusal.
  CliCapabilities other = session.capabilities;
  other.record_versions = {1};
  EXPECT_EQ(run_cli_with_stdin(session, *ticket, plan(), other, contract).error(), CliRefusal::Capabilities);
  CliRunPlan empty = plan();
  empty.args.clear();
  EXPECT_EQ(run_cli_with_stdin(session, *ticket, empty, session.capabilities, contract).error(), CliRefusal::Invalid);
}

TEST_F(CliRunnerTest, SessionStartReadsCapabilitiesAndRefusesAnUnsafeHome) {
  auto path = dir.path() / "prog";
  testing::write_program(path, "echo '{\"contract\":1}'");
  CliContract contract;
  contract.capabilities_command = {"mesh", "capabilities", "-o", "json"};
  // Separate codes tell a non-zero exit (0) from unexpected output (1).
  contract.parse_capabilities = [](int32_t code, std::string_view out) -> Expected<CliCapabilities, uint8_t> {
    if (code != 0) return std::unexpected(uint8_t{0});
    if (out != "{\"contract\":1}\n") return std::unexpected(uint8_t{1});
    return CliCapabilities{.contract_version = 1};
  };
  auto gate_ptr = std::make_shared<app::ExitPreparation>();
  // Opens a new descriptor for each start, because an OwnedFd is handed over with each call.
  auto open_fd = [&] { return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); };
  auto session = start_cli_session(open_fd(), gate_ptr, dir.path(), contract);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ((*session)->capabilities.contract_version, 1u);

  ::chmod(dir.path().c_str(), 0770);
  // Mode 0770 lets the group write to the home directory, which is refused. The mode is put back
  // before the next check so that only the closed gate can cause that failure.
  EXPECT_EQ(start_cli_session(open_fd(), gate_ptr, dir.path(), contract).error(),
            kUnsafeDaemonHome);
  ::chmod(dir.path().c_str(), 0700);
  gate_ptr->start_exit_preparation();
  EXPECT_EQ(start_cli_session(open_fd(), gate_ptr, dir.path(), contract).error(), 0);
}

TEST_F(CliRunnerTest, EnrollmentStatusNeedsExitCodeZero) {
  CliSession session;
  session.gate = std::make_shared<app::ExitPreparation>();
  session.daemon_home = dir.path();
  CliContract contract;
  // Pins the plan the query builds: 16384 bytes of output and 3 seconds. Another plan would get
  // code 8 and fail the first expectation.
  contract.validate_plan = [](const CliRunPlan& p, const CliCapabilities&) -> uint8_t {
    return p.output_limit == 16384 && p.timeout_seconds == 3 ? 0 : 8;
  };
  contract.enrollment_status_command = [](std::string_view instance)
      -> Expected<std::vector<std::string>, uint8_t> {
    if (instance.empty()) return std::unexpected(uint8_t{5});
    return std::vector<std::string>{"mesh", "enrollment", "status", "--instance=" + std::string(instance), "-o",
                                    "json"};
  };
  // The fourth argument is the --instance option, so the output shows that the name reached the
  // command line.
  session.program = program("echo \"$4\"");
  EXPECT_EQ(query_enrollment_status(session, "alpha", contract), "--instance=alpha\n");
  // The command builder's own code, 5, comes back unchanged.
  EXPECT_EQ(query_enrollment_status(session, "", contract).error(), 5);
  session.program = program("echo '{}'; exit 1");
  // The output is the same as in the last case, but exit code 1 turns it into error 0.
  EXPECT_EQ(query_enrollment_status(session, "alpha", contract).error(), 0);
  session.gate->start_exit_preparation();
  session.program = program("echo '{}'");
  // This program would exit with 0, so the error here comes from the gate that began exit
  // preparation.
  EXPECT_EQ(query_enrollment_status(session, "alpha", contract).error(), 0);
}

}  // namespace
}  // namespace corvanta::platform
