#include "core/app/enrollment_status.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace corvanta::app {
namespace {

using E = CliContractError;

const std::string kIds = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";

OperationId counting_id() {
  OperationId id{};
  for (uint8_t i = 0; i < 16; ++i) id[i] = i;
  return id;
}

std::string pending(std::string stage, std::string action, int record_version = 1, std::string ids = kIds) {
  return R"({"version":1,"instance":"home","state":"pending","operation_id":)" + ids +
         R"(,"record_version":)" + std::to_string(record_version) + R"(,"stage":")" + stage +
         R"(","age_seconds":18446744073709551615,"action":")" + action + R"("})";
}

CliCapabilities caps() {
  return {.contract_version = 1, .recovery_result_version = 1, .guarded_recovery = true, .password_stdin = true,
          .invite_stdin = true, .record_versions = {1}};
}

TEST(EnrollmentStatus, RecordsAreReadWithTheirConsistencyRules) {
  EXPECT_EQ(enrollment_status_command("home").value(),
            (std::vector<std::string>{"mesh", "enrollment", "status", "--instance=home", "-o", "json"}));
  EXPECT_EQ(enrollment_status_command("a b").error(), E::InvalidRequest);

  auto none = parse_enrollment_status(R"({"version":1,"instance":"home","state":"none","x":[]} )" "\n", "home");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (EnrollmentRecoveryResult{1, "home", recovery::None{}}));
  auto attempt = parse_enrollment_status(pending("attempt", "load_original_identity"), "home");
  ASSERT_TRUE(attempt);
  EXPECT_EQ(std::get<recovery::Pending>(attempt->state),
            (recovery::Pending{counting_id(), 1, EnrollmentStage::Attempt, UINT64_MAX,
                               RecoveryAction::LoadOriginalIdentity}));
  for (const char* stage : {"attempt", "identity_bound", "verified"})
    EXPECT_TRUE(parse_enrollment_status(pending(stage, "upgrade_cli"), "home")) << stage;
  EXPECT_TRUE(parse_enrollment_status(
      R"({"version":1,"instance":"home","state":"unsupported_version","record_version":2})", "home"));

  struct Case {
    std::string output;
    std::string instance;
    E error;
  };
  const Case cases[] = {
      {R"({"version":1,"instance":"home","state":"none"})", "other", E::InvalidRequest},
      {R"({"version":1,"instance":"a b","state":"none"})", "a b", E::InvalidRequest},
      {pending("verified", "load_original_identity"), "home", E::MalformedOutput},
      {pending("attempt", "complete_locally"), "home", E::MalformedOutput},
      {pending("attempt", "upgrade_cli", 2), "home", E::RecordVersionUnsupported},
      {pending("attempt", "upgrade_cli", 1, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]"), "home", E::MalformedOutput},
      {pending("attempt", "upgrade_cli", 1, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"), "home",
       E::MalformedOutput},
      {pending("attempt", "upgrade_cli", 1, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256]"), "home",
       E::MalformedOutput},
      {R"({"version":1,"instance":"home"})", "home", E::MalformedOutput},
      {R"({"version":1,"instance":"home","state":"finished"})", "home", E::MalformedOutput},
      {R"({"version":1,"instance":"home","state":"none","state":"none"})", "home", E::MalformedOutput},
      {R"({"version":2,"instance":"home","state":"none"})", "home", E::UnsupportedContract},
      {R"({"version":1,"instance":"home","state":"none"}x)", "home", E::MalformedOutput},
      {std::string(16385, ' '), "home", E::LimitExceeded},
  };
  for (const auto& c : cases) {
    auto result = parse_enrollment_status(c.output, c.instance);
    ASSERT_FALSE(result) << c.output;
    EXPECT_EQ(result.error(), c.error) << c.output;
  }
}

TEST(EnrollmentStatus, PendingChecksTellFinishedFromUnfinished) {
  EnrollmentArgs args;
  args.instance = "home";
  args.operation_id = counting_id();
  OperationId other = counting_id();
  other[15] = 99;
  struct Case {
    RecoveryState state;
    bool for_instance;
    bool matches;
  };
  const Case cases[] = {
      {recovery::None{}, true, false},
      {recovery::Completed{counting_id()}, true, true},
      {recovery::Completed{other}, true, false},
      {recovery::Pending{counting_id(), 1, EnrollmentStage::Verified, 1, RecoveryAction::CompleteLocally}, false,
       false},
      {recovery::Conflict{counting_id()}, false, false},
      {recovery::UnsupportedVersion{2}, false, false},
  };
  for (const auto& c : cases) {
    EnrollmentRecoveryResult status{1, "home", c.state};
    EXPECT_EQ(pending_is_for_instance(status, "home"), c.for_instance) << c.state.index();
    EXPECT_EQ(pending_record_matches(args, status), c.matches) << c.state.index();
    status.instance = "away";
    EXPECT_FALSE(pending_is_for_instance(status, "home"));
    EXPECT_FALSE(pending_record_matches(args, status));
  }
}

TEST(EnrollmentStatus, RecoveryCommandsNameExactlyThePendingRecord) {
  const EnrollmentRecoveryResult status{
      1, "home", recovery::Pending{counting_id(), 1, EnrollmentStage::IdentityBound, 5,
                                   RecoveryAction::RequestFreshInvitation}};
  const std::string expect = "--expect-operation-id=000102030405060708090a0b0c0d0e0f";
  EXPECT_EQ(enrollment_action_command(caps(), status, "home", counting_id(), "abandon", true).value(),
            (std::vector<std::string>{"mesh", "enrollment", "abandon", "--instance=home", expect, "--yes"}));
  EXPECT_EQ(enrollment_action_command(caps(), status, "home", counting_id(), "recover", false).value(),
            (std::vector<std::string>{"mesh", "enrollment", "recover", "--instance=home", expect}));
  EXPECT_EQ(enrollment_action_command(caps(), status, "home", counting_id(), "continue", true).value(),
            (std::vector<std::string>{"mesh", "enrollment", "continue", "--instance=home", expect,
                                      "--fresh-invitation", "--invite-stdin"}));

  OperationId other = counting_id();
  other[0] = 7;
  CliCapabilities unguarded = caps();
  unguarded.guarded_recovery = false;
  CliCapabilities no_invite = caps();
  no_invite.invite_stdin = false;
  EnrollmentRecoveryResult completed{1, "home", recovery::Completed{counting_id()}};
  struct Case {
    const char* name;
    CliCapabilities capabilities;
    EnrollmentRecoveryResult record;
    std::string instance;
    OperationId expected;
    std::string verb;
    bool confirmed;
    E error;
  };
  const Case cases[] = {
      {"unguarded", unguarded, completed, "x y", other, "abandon", false, E::GuardedRecoveryUnsupported},
      {"version", caps(), {2, "home", status.state}, "home", counting_id(), "recover", true, E::UnsupportedContract},
      {"instance", caps(), status, "away", counting_id(), "recover", true, E::InvalidRequest},
      {"not pending", caps(), completed, "home", counting_id(), "recover", true, E::InvalidRequest},
      {"operation", caps(), status, "home", other, "recover", true, E::InvalidRequest},
      {"unconfirmed", caps(), status, "home", counting_id(), "abandon", false, E::InvalidRequest},
      {"continue", caps(), status, "home", counting_id(), "continue", false, E::InvalidRequest},
      {"no invite", no_invite, status, "home", counting_id(), "continue", true, E::InviteStdinUnsupported},
  };
  for (const auto& c : cases) {
    auto result = enrollment_action_command(c.capabilities, c.record, c.instance, c.expected, c.verb, c.confirmed);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}


// Mutated records in their thousands: every failure path, wherever it leaves
// the reader, must release what it had read (the leak checker watches), and
// none may crash. Instance names longer than the small-string buffer make a
// skipped destructor show.
TEST(EnrollmentStatus, MutatedRecordsNeverLeakOrCrash) {
  const std::string long_name = "default-instance-name-long-enough";
  const std::string seeds[] = {
      R"({"version":1,"instance":")" + long_name + R"(","state":"none"})",
      R"({"version":1,"instance":")" + long_name + R"(","state":"completed","operation_id":)" + kIds + "}",
      R"({"version":1,"instance":")" + long_name + R"(","state":"conflict","operation_id":)" + kIds + "}",
      R"({"version":1,"instance":")" + long_name + R"(","state":"unsupported_version","record_version":2})",
      R"({"version":1,"instance":")" + long_name + R"(","state":"pending","operation_id":)" + kIds +
          R"(,"record_version":1,"stage":"identity_bound","age_seconds":4,"action":"request_fresh_invitation"})",
      R"({"version":1,"instance":")" + long_name + R"("})",
  };
  // Pieces that keep a mutant close to the grammar, so it gets past the parse.
  const std::string tokens[] = {"null", "1", "-1", "1.5", "\"x\"", "[]", "{}", ",", ":", "\"state\"",
                                "\"version\"", "\"pending\"", "256", "\"\\u0000\""};
  std::mt19937_64 random(0x5eed'73);  // fixed: a failure repeats exactly
  auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
  size_t accepted = 0;
  size_t refused_after_name = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[below(std::size(seeds))];
    for (size_t edits = 1 + below(3); edits > 0; --edits) {
      const size_t at = below(text.size() + 1);
      switch (below(5)) {
        case 0: if (at < text.size()) text[at] = static_cast<char>(random()); break;
        case 1: text.erase(at, 1 + below(8)); break;
        case 2: text.insert(at, tokens[below(std::size(tokens))]); break;
        case 3: text.resize(at); break;
        default: {
          // Swap a value for another: the shapes the reader must refuse.
          const size_t colon = text.find(':', at);
          if (colon == std::string::npos) break;
          const size_t end = text.find_first_of(",}", colon);
          text.replace(colon + 1, end == std::string::npos ? 0 : end - colon - 1, tokens[below(std::size(tokens))]);
        }
      }
    }
    auto result = parse_enrollment_status(text, long_name);
    if (result) {
      ++accepted;
      EXPECT_EQ(result->instance, long_name) << text;
    } else if (text.find(long_name) != std::string::npos) {
      ++refused_after_name;
    }
  }
  // The mutants reach both ends of the reader, not only its first check.
  EXPECT_GT(accepted, 20u);
  EXPECT_GT(refused_after_name, 1000u);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace corvanta::app
