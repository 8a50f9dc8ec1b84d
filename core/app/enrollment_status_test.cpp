/*
 * Tests how the enrollment status and recovery argument lists are built, how the daemon program's
 * JSON status is parsed, and how a parsed status is judged. pending() and kIds make the input
 * text, while counting_operation_id() gives the same sixteen bytes as a value, so text and result
 * can be compared. The tables pair refused input with the exact error it must give, since the
 * callers can tell the errors apart. The last test edits well-formed records at random and feeds
 * them to the same parser.
 */
#include "core/app/enrollment_status.hpp"

#include <gtest/gtest.h>

#include "core/app/enrollment_test_values.hpp"
#include <cstdint>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace corvanta::app {
namespace {

using ContractError = CliContractError;

// The numbers 0 to 15, equal to the bytes of counting_operation_id(). Change one without the other
// and the comparisons of parsed ids fail.
const std::string kIds = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";

using testing::counting_operation_id;

// Joins its arguments as raw text without escaping, so ids can be a list of the wrong length or
// with a number out of range. The fixed age is 2^64 - 1, the largest uint64_t; a reader that went
// through a signed or floating type could not return it exactly.
std::string pending(std::string stage, std::string action, int record_version = 1, std::string ids = kIds) {
  return R"({"version":1,"instance":"home","state":"pending","operation_id":)" + ids +
         R"(,"record_version":)" + std::to_string(record_version) + R"(,"stage":")" + stage +
         R"(","age_seconds":18446744073709551615,"action":")" + action + R"("})";
}

using testing::full_cli_capabilities;

TEST(EnrollmentStatus, RecordsAreReadWithTheirConsistencyRules) {
  EXPECT_EQ(enrollment_status_command("home").value(),
            (std::vector<std::string>{"mesh", "enrollment", "status", "--instance=home", "-o", "json"}));
  // A space makes the instance name invalid, and the builder reports this instead of passing the
  // name on as an argument.
  EXPECT_EQ(enrollment_status_command("a b").error(), ContractError::InvalidRequest);

  // The unknown member "x" and the white space after the object must not cause a refusal.
  auto none = parse_enrollment_status(R"({"version":1,"instance":"home","state":"none","x":[]} )" "\n", "home");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (EnrollmentRecoveryResult{1, "home", recovery::None{}}));
  auto attempt = parse_enrollment_status(pending("attempt", "load_original_identity"), "home");
  ASSERT_TRUE(attempt);
  // std::get throws when the state holds another alternative, so this line checks the kind of
  // state as well as its fields.
  EXPECT_EQ(std::get<recovery::Pending>(attempt->state),
            (recovery::Pending{counting_operation_id(), 1, EnrollmentStage::Attempt, UINT64_MAX,
                               RecoveryAction::LoadOriginalIdentity}));
  // upgrade_cli goes with all three stages, whereas load_original_identity is accepted above for
  // "attempt" and refused below for "verified".
  for (const char* stage : {"attempt", "identity_bound", "verified"})
    EXPECT_TRUE(parse_enrollment_status(pending(stage, "upgrade_cli"), "home")) << stage;
  // Record version 2 is valid data here, because the state itself says that the version is
  // unsupported. The same number inside a pending record is an error in the table below.
  EXPECT_TRUE(parse_enrollment_status(
      R"({"version":1,"instance":"home","state":"unsupported_version","record_version":2})", "home"));

  struct Case {
    std::string output;
    std::string instance;
    ContractError error;
  };
  // The first two rows differ in cause: "other" is not the instance in the record, while "a b"
  // does match it but is no valid name. The id lists have 15 and 17 entries, then 16 with a last
  // value of 256, one more than a byte holds. A repeated key is refused even when both values
  // agree. The last row is 16 KiB plus one byte of spaces; it is no JSON either, so LimitExceeded
  // shows that the size check takes precedence over the parse.
  const Case cases[] = {
      {R"({"version":1,"instance":"home","state":"none"})", "other", ContractError::InvalidRequest},
      {R"({"version":1,"instance":"a b","state":"none"})", "a b", ContractError::InvalidRequest},
      {pending("verified", "load_original_identity"), "home", ContractError::MalformedOutput},
      {pending("attempt", "complete_locally"), "home", ContractError::MalformedOutput},
      {pending("attempt", "upgrade_cli", 2), "home", ContractError::RecordVersionUnsupported},
      {pending("attempt", "upgrade_cli", 1, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]"), "home", ContractError::MalformedOutput},
      {pending("attempt", "upgrade_cli", 1, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"), "home",
       ContractError::MalformedOutput},
      {pending("attempt", "upgrade_cli", 1, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256]"), "home",
       ContractError::MalformedOutput},
      {R"({"version":1,"instance":"home"})", "home", ContractError::MalformedOutput},
      {R"({"version":1,"instance":"home","state":"finished"})", "home", ContractError::MalformedOutput},
      {R"({"version":1,"instance":"home","state":"none","state":"none"})", "home", ContractError::MalformedOutput},
      {R"({"version":2,"instance":"home","state":"none"})", "home", ContractError::UnsupportedContract},
      {R"({"version":1,"instance":"home","state":"none"}x)", "home", ContractError::MalformedOutput},
      {std::string(16385, ' '), "home", ContractError::LimitExceeded},
  };
  for (const auto& c : cases) {
    auto result = parse_enrollment_status(c.output, c.instance);
    // Stops the test here on an unexpected success, because error() must not be read from a result
    // that holds a value.
    ASSERT_FALSE(result) << c.output;
    EXPECT_EQ(result.error(), c.error) << c.output;
  }
}

TEST(EnrollmentStatus, PendingChecksTellFinishedFromUnfinished) {
  EnrollmentArgs args;
  args.instance = "home";
  args.operation_id = counting_operation_id();
  OperationId other = counting_operation_id();
  // Only the last byte differs from the expected id, so a comparison that stopped after fifteen
  // bytes would wrongly match.
  other[15] = 99;
  struct Case {
    RecoveryState state;
    bool for_instance;
    bool matches;
  };
  // pending_is_for_instance is true for None and for Completed with whichever id, and false for
  // the other three states. pending_record_matches needs more: Completed with the id in args. The
  // Pending row carries the right id and still fails both.
  const Case cases[] = {
      {recovery::None{}, true, false},
      {recovery::Completed{counting_operation_id()}, true, true},
      {recovery::Completed{other}, true, false},
      {recovery::Pending{counting_operation_id(), 1, EnrollmentStage::Verified, 1, RecoveryAction::CompleteLocally}, false,
       false},
      {recovery::Conflict{counting_operation_id()}, false, false},
      {recovery::UnsupportedVersion{2}, false, false},
  };
  for (const auto& c : cases) {
    EnrollmentRecoveryResult status{1, "home", c.state};
    EXPECT_EQ(pending_is_for_instance(status, "home"), c.for_instance) << c.state.index();
    EXPECT_EQ(pending_record_matches(args, status), c.matches) << c.state.index();
    // The same state under another instance name must fail both checks, including the Completed
    // row that matched just before.
    status.instance = "away";
    EXPECT_FALSE(pending_is_for_instance(status, "home"));
    EXPECT_FALSE(pending_record_matches(args, status));
  }
}

TEST(EnrollmentStatus, RecoveryCommandsNameExactlyThePendingRecord) {
  const EnrollmentRecoveryResult status{
      1, "home", recovery::Pending{counting_operation_id(), 1, EnrollmentStage::IdentityBound, 5,
                                   RecoveryAction::RequestFreshInvitation}};
  // The id is written as two lowercase hex digits a byte without separators, so byte 10 becomes
  // "0a" and sixteen bytes give 32 digits.
  const std::string expect = "--expect-operation-id=000102030405060708090a0b0c0d0e0f";
  EXPECT_EQ(enrollment_action_command(full_cli_capabilities(), status, "home", counting_operation_id(), "abandon", true).value(),
            (std::vector<std::string>{"mesh", "enrollment", "abandon", "--instance=home", expect, "--yes"}));
  // "recover" succeeds with the last argument false and adds no flag for it. "abandon" and
  // "continue" are refused without it, as the table below shows.
  EXPECT_EQ(enrollment_action_command(full_cli_capabilities(), status, "home", counting_operation_id(), "recover", false).value(),
            (std::vector<std::string>{"mesh", "enrollment", "recover", "--instance=home", expect}));
  // For "continue" the true argument yields --fresh-invitation and --invite-stdin, not the --yes
  // that "abandon" gets.
  EXPECT_EQ(enrollment_action_command(full_cli_capabilities(), status, "home", counting_operation_id(), "continue", true).value(),
            (std::vector<std::string>{"mesh", "enrollment", "continue", "--instance=home", expect,
                                      "--fresh-invitation", "--invite-stdin"}));

  OperationId other = counting_operation_id();
  // The first byte differs here, where the test above changes the last one.
  other[0] = 7;
  CliCapabilities unguarded = full_cli_capabilities();
  unguarded.guarded_recovery = false;
  CliCapabilities no_invite = full_cli_capabilities();
  no_invite.invite_stdin = false;
  EnrollmentRecoveryResult completed{1, "home", recovery::Completed{counting_operation_id()}};
  struct Case {
    const char* name;
    CliCapabilities capabilities;
    EnrollmentRecoveryResult record;
    std::string instance;
    OperationId expected;
    std::string verb;
    bool confirmed;
    ContractError error;
  };
  // The first row is wrong in several ways at once: a completed record, an invalid name, another
  // id and no confirmation. It must still report the missing guarded recovery, so that check has
  // to come before the others. The remaining rows each spoil one thing in a request that would
  // otherwise succeed, so a row fails if its check is dropped. Keep it so when adding rows.
  const Case cases[] = {
      {"unguarded", unguarded, completed, "x y", other, "abandon", false, ContractError::GuardedRecoveryUnsupported},
      {"version", full_cli_capabilities(), {2, "home", status.state}, "home", counting_operation_id(), "recover", true, ContractError::UnsupportedContract},
      {"instance", full_cli_capabilities(), status, "away", counting_operation_id(), "recover", true, ContractError::InvalidRequest},
      {"not pending", full_cli_capabilities(), completed, "home", counting_operation_id(), "recover", true, ContractError::InvalidRequest},
      {"operation", full_cli_capabilities(), status, "home", other, "recover", true, ContractError::InvalidRequest},
      {"unconfirmed", full_cli_capabilities(), status, "home", counting_operation_id(), "abandon", false, ContractError::InvalidRequest},
      {"continue", full_cli_capabilities(), status, "home", counting_operation_id(), "continue", false, ContractError::InvalidRequest},
      {"no invite", no_invite, status, "home", counting_operation_id(), "continue", true, ContractError::InviteStdinUnsupported},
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
  // One record for each of the five states, and a last one without a state, which is refused as it
  // stands.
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
  // Gives an index from 0 to n - 1, and 0 for an empty range, where the remainder would divide by
  // zero.
  auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
  size_t accepted = 0;
  size_t refused_after_name = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[below(std::size(seeds))];
    // One to three edits, each applied to the result of the one before. The text may already be
    // empty by then, in which case at is 0.
    for (size_t edits = 1 + below(3); edits > 0; --edits) {
      // May equal the size, meaning the end of the text. insert, erase and resize accept that
      // position; the single-character write does not, hence its own test in case 0.
      const size_t at = below(text.size() + 1);
      switch (below(5)) {
        case 0: if (at < text.size()) text[at] = static_cast<char>(random()); break;
        case 1: text.erase(at, 1 + below(8)); break;
        case 2: text.insert(at, tokens[below(std::size(tokens))]); break;
        case 3: text.resize(at); break;
        default: {
          // Swap a value for another: the shapes the reader must refuse.
          const size_t colon = text.find(':', at);
          // Leaves the switch, not the loop: this edit is used up without changing the text.
          if (colon == std::string::npos) break;
          // The value is taken to end at the first comma or brace, without regard to nesting. For
          // an id list this replaces just "[0" and leaves ",1,2," and the rest behind, which is
          // one more kind of damage.
          const size_t end = text.find_first_of(",}", colon);
          // With no end found the length is 0, so the token is inserted after the colon and
          // nothing is removed.
          text.replace(colon + 1, end == std::string::npos ? 0 : end - colon - 1, tokens[below(std::size(tokens))]);
        }
      }
    }
    auto result = parse_enrollment_status(text, long_name);
    if (result) {
      ++accepted;
      EXPECT_EQ(result->instance, long_name) << text;
    } else if (text.find(long_name) != std::string::npos) {
      // Counts refusals where the whole name is still in the text, since those are the ones where
      // the reader may already have copied it.
      ++refused_after_name;
    }
  }
  // The mutants reach both ends of the reader, not only its first check.
  EXPECT_GT(accepted, 20u);
  EXPECT_GT(refused_after_name, 1000u);
#if defined(__SANITIZE_ADDRESS__)
  // Checks for leaks now, so that a leak fails this test by name and not just the process at exit.
  // Zero means that none was found.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace corvanta::app
