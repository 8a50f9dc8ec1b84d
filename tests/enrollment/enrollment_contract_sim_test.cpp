// The enrollment contract through the real runner against the stand-in daemon
// program: its capability record, status records and join failure lines are
// read by the same functions the application uses.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/app/enrollment_status.hpp"
#include "core/app/join_failure.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "src/platform/process/enrollment_cli_contract.hpp"

namespace corvanta {
namespace {

using namespace app;

class EnrollmentContractSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sim = std::getenv("CORVANTA_SIM_PROGRAM");
    ASSERT_NE(sim, nullptr);
    ::unsetenv("CORVANTA_SIM_FAULTS");
    auto started = platform::start_cli_session(OwnedFd(::open(sim, O_RDONLY | O_CLOEXEC)), gate, home.path(), contract);
    ASSERT_TRUE(started) << int(started.error());
    session = *started;
  }
  void TearDown() override { ::unsetenv("CORVANTA_SIM_FAULTS"); }

  // The query and the parser can each fail; either error comes back as a plain number, so a caller
  // compares it with a cast enumerator.
  Expected<EnrollmentRecoveryResult, uint8_t> status(std::string_view instance) {
    auto output = platform::query_enrollment_status(*session, instance, contract);
    if (!output) return std::unexpected(output.error());
    auto parsed = parse_enrollment_status(*output, instance);
    if (!parsed) return std::unexpected(static_cast<uint8_t>(parsed.error()));
    return *parsed;
  }

  // Uses EXPECT because ASSERT needs a function returning void. The wait is limited to 30 s.
  CliOutcome run(const EnrollmentArgs& args) {
    auto plan = build_enrollment_plan(args);
    EXPECT_TRUE(plan);
    auto permit = gate->try_begin_operation();
    auto child = platform::run_cli_with_stdin(*session, *permit, *plan, session->capabilities, contract);
    EXPECT_TRUE(child);
    auto outcome = (*child)->cli_wait_timeout(30, 0);
    EXPECT_TRUE(outcome);
    return *outcome;
  }

  testing::TempDir home;
  std::shared_ptr<ExitPreparation> gate = std::make_shared<ExitPreparation>();
  platform::CliContract contract = platform::enrollment_cli_contract();
  std::shared_ptr<platform::CliSession> session;
};

TEST_F(EnrollmentContractSimTest, CreateIsRecordedUnderItsOperationId) {
  EXPECT_TRUE(session->capabilities.guarded_recovery);
  // Holds for a name with nothing enrolled yet; the next test shows it false for a name with a
  // pending join.
  EXPECT_TRUE(pending_is_for_instance(status("home").value(), "home"));

  EnrollmentArgs args;
  args.instance = "home";
  args.display_name = "laptop";
  args.request = CreateMesh{"Home", "corvanta://r.example:7000", SecretString("pass word")};
  // The bytes run 0, 7, 14 up to 105, all different, so a shifted or reordered id would not match
  // the record.
  for (uint8_t i = 0; i < 16; ++i) args.operation_id[i] = static_cast<uint8_t>(i * 7);
  auto outcome = run(args);
  ASSERT_TRUE(std::holds_alternative<CliCompleted>(outcome));
  EXPECT_EQ(std::get<CliCompleted>(outcome).exit_code, 0) << std::get<CliCompleted>(outcome).stderr_text;

  auto after = status("home");
  ASSERT_TRUE(after);
  EXPECT_TRUE(pending_record_matches(args, *after));
  // The space makes the name invalid, and the answer is InvalidRequest instead of a status.
  EXPECT_EQ(status("bad name").error(), static_cast<uint8_t>(CliContractError::InvalidRequest));
}

TEST_F(EnrollmentContractSimTest, JoinFailureAndPendingEnrollmentAreRead) {
  EnrollmentArgs join;
  join.instance = "work";
  join.display_name = "laptop";
  join.request = JoinMesh{SecretString("corvanta://r?n=Work&h=&k=abc&t=def&g=ghi")};
  ::setenv("CORVANTA_SIM_FAULTS",
           R"({"commands":{"join":{"stdout":"{\"ok\":false,\"kind\":\"denied\",\"name\":\"laptop\"}","exit_code":1}}})",
           1);
  // The refusal arrives as a JSON line with exit code 1, and the parser takes the error kind from
  // it.
  auto rejected = parse_join_outcome(join, run(join));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->kind.code, JoinErrorKind::Code::Denied);

  ::setenv("CORVANTA_SIM_FAULTS",
           R"({"commands":{"join":{"pending_stage":"identity_bound","pending_action":"request_fresh_invitation"}}})", 1);
  // The same join now leaves a pending record. That is not a join failure, so the parser returns
  // nothing and the state has to be read through status().
  auto kept = run(join);
  EXPECT_FALSE(parse_join_outcome(join, kept));
  auto pending = status("work");
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending_is_for_instance(*pending, "work"));
  const auto& record = std::get<recovery::Pending>(pending->state);
  EXPECT_EQ(record.action, RecoveryAction::RequestFreshInvitation);
  // The record carries the id of the join that left it, which ties it to that request.
  EXPECT_EQ(record.operation_id, join.operation_id);
  // An abandon command can be formed from the pending record together with the matching instance
  // and operation id.
  EXPECT_TRUE(enrollment_action_command(session->capabilities, *pending, "work", join.operation_id, "abandon", true));
}

}  // namespace
}  // namespace corvanta
