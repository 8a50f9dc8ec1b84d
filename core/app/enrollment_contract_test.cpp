/*
 * These tests pin down how the daemon program's capability output is read, how an enrollment
 * request becomes a command line with a stdin payload, and which plans the final gate refuses. The
 * cases start from one small accepted request or plan and change little, so a refusal points at
 * the rule under test. Limits are tried on both sides: the largest accepted size and one past it.
 * The gate is tested on hand-built plans as well as built ones, since it must hold without
 * trusting the builder.
 */
#include "core/app/enrollment_contract.hpp"

#include <gtest/gtest.h>

#include "core/app/enrollment_test_values.hpp"

namespace corvanta::app {
namespace {

using ContractError = CliContractError;

using testing::full_cli_capabilities;

using testing::counting_operation_id;

// The baseline request: a create with no rendezvous, no password and both replacement flags off.
// The refusal cases rely on it being accepted as it stands.
EnrollmentArgs create_args(std::string mesh_name = "Home", std::string display = "laptop") {
  EnrollmentArgs args;
  args.instance = "home";
  args.display_name = std::move(display);
  args.request = CreateMesh{std::move(mesh_name), "", std::nullopt};
  args.operation_id = counting_operation_id();
  return args;
}

// The order of checks shows in the expected codes: a failed run is CliFailed even when its output
// is well formed, and one byte too many is LimitExceeded although the rest would parse.
TEST(EnrollmentContract, CapabilityOutputIsReadStrictly) {
  // The unknown key "extra" must be ignored, and guarded_recovery is left out on purpose: a
  // missing value reads as false, while a missing invite_stdin is malformed in a case below.
  const std::string base =
      R"({"contract_version":1,"password_stdin":true,"invite_stdin":false,"enrollment_record_versions":[1,2],)"
      R"("recovery_result_version":1,"extra":{"x":[1]}})";
  // Trailing space, tab, carriage return and line feed are allowed, as JSON whitespace; the form
  // feed case below is not.
  auto caps = parse_cli_capabilities(false, base + " \t\r\n");
  ASSERT_TRUE(caps) << static_cast<int>(caps.error());
  EXPECT_EQ(*caps, (CliCapabilities{.contract_version = 1, .recovery_result_version = 1, .guarded_recovery = false,
                                    .password_stdin = true, .invite_stdin = false, .record_versions = {1, 2}}));

  // Padded to exactly 16384 bytes, the limit itself, which passes; the table adds one space to
  // reach 16385.
  std::string padded = base + std::string(16384 - base.size(), ' ');
  EXPECT_TRUE(parse_cli_capabilities(false, padded));
  // Seventeen entries against a limit of 16. They are all 1, so repeated versions count towards
  // the limit too.
  std::string versions17 = R"({"contract_version":1,"password_stdin":true,"invite_stdin":true,"recovery_result_version":1,)"
                           R"("enrollment_record_versions":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})";
  struct Case {
    bool failed;
    std::string output;
    ContractError error;
  };
  // Among the malformed numbers, 1.0 is refused because a version must be written as an integer,
  // and 4294967296 is 2^32, one past the largest uint32_t.
  const Case cases[] = {
      {true, base, ContractError::CliFailed},
      {false, padded + " ", ContractError::LimitExceeded},
      {false, base + "x", ContractError::MalformedOutput},
      {false, "\xEF\xBB\xBF" + base, ContractError::MalformedOutput},
      {false, base + "\f", ContractError::MalformedOutput},
      {false, R"({"contract_version":1,"contract_version":1,"password_stdin":true,"invite_stdin":true,)"
              R"("enrollment_record_versions":[1],"recovery_result_version":1})",
       ContractError::MalformedOutput},
      {false, R"({"contract_version":1.0,"password_stdin":true,"invite_stdin":true,)"
              R"("enrollment_record_versions":[1],"recovery_result_version":1})",
       ContractError::MalformedOutput},
      {false, R"({"contract_version":1,"password_stdin":true,"invite_stdin":true,)"
              R"("enrollment_record_versions":[4294967296],"recovery_result_version":1})",
       ContractError::MalformedOutput},
      {false, R"({"contract_version":1,"password_stdin":true,"enrollment_record_versions":[1],"recovery_result_version":1})",
       ContractError::MalformedOutput},
      {false, R"({"contract_version":2,"password_stdin":true,"invite_stdin":true,)"
              R"("enrollment_record_versions":[1],"recovery_result_version":1})",
       ContractError::UnsupportedContract},
      {false, versions17, ContractError::LimitExceeded},
  };
  for (const auto& c : cases) {
    auto result = parse_cli_capabilities(c.failed, c.output);
    // Must stop the test here, because error() may only be read from a result that holds no value.
    ASSERT_FALSE(result) << c.output;
    EXPECT_EQ(result.error(), c.error) << c.output;
  }
}

// One capability record is changed step by step, so each check depends on the edits before it.
TEST(EnrollmentContract, CapabilityChecksDecidePerPlan) {
  CliCapabilities caps = full_cli_capabilities();
  caps.guarded_recovery = false;
  // Passes with guarded_recovery off: an ordinary enrollment does not need that capability, only
  // the recovery commands do.
  EXPECT_TRUE(check_cli_capabilities(caps, StdinPayloadKind::InviteLink, std::nullopt));
  EXPECT_EQ(check_guarded_recovery(caps).error(), ContractError::GuardedRecoveryUnsupported);
  caps.guarded_recovery = true;
  EXPECT_TRUE(check_guarded_recovery(caps));
  // A plan that names no record version still needs version 1 in the list, so {2} alone is
  // refused.
  caps.record_versions = {2};
  EXPECT_EQ(check_cli_capabilities(caps, StdinPayloadKind::None, std::nullopt).error(), ContractError::RecordVersionUnsupported);
  caps.record_versions = {1};
  EXPECT_EQ(check_cli_capabilities(caps, StdinPayloadKind::None, 2).error(), ContractError::RecordVersionUnsupported);
  caps.password_stdin = false;
  EXPECT_EQ(check_cli_capabilities(caps, StdinPayloadKind::RendezvousPassword, 1).error(),
            ContractError::PasswordStdinUnsupported);
  // password_stdin is still false here, yet the invite error is returned: only the flag for the
  // plan's own payload kind counts.
  caps.invite_stdin = false;
  EXPECT_EQ(check_cli_capabilities(caps, StdinPayloadKind::InviteLink, 1).error(), ContractError::InviteStdinUnsupported);
}

TEST(EnrollmentContract, PlansCarryTheExactCommandLines) {
  // Sixteen bytes 0 to 15 give 32 lowercase digits; each byte keeps its leading zero.
  EXPECT_EQ(collect_hex_string(counting_operation_id()), "000102030405060708090a0b0c0d0e0f");
  const std::string op = "--operation-id=000102030405060708090a0b0c0d0e0f";

  // 48 and 64 bytes are the longest mesh and display names accepted; 49 and 65 are refused in the
  // next test.
  auto create = create_args(std::string(48, 'm'), std::string(64, 'd'));
  std::get<CreateMesh>(create.request).password = SecretString("hunter2");
  auto plan = build_enrollment_plan(create);
  ASSERT_TRUE(plan);
  // The password appears only as "-", which stands for standard input, and its text travels in the
  // payload. The empty rendezvous leaves no argument behind.
  EXPECT_EQ(plan->args, (std::vector<std::string>{"mesh", "create", "--instance=home", "--mesh-name=" + std::string(48, 'm'),
                                                  "--name=" + std::string(64, 'd'), "--rendezvous-password=-", op}));
  EXPECT_EQ(plan->payload.kind, StdinPayloadKind::RendezvousPassword);
  EXPECT_EQ(plan->payload.bytes, "hunter2");
  EXPECT_EQ(plan->output_limit, 16384u);
  EXPECT_EQ(plan->timeout_seconds, 60u);
  EXPECT_FALSE(plan->record_version);
  EXPECT_TRUE(validate_cli_plan(*plan, full_cli_capabilities()));

  auto join = create_args();
  join.request = JoinMesh{SecretString("corvanta://h?n=a")};
  join.replace = true;
  // The plan variable is reused, so each expectation must come before the next build.
  plan = build_enrollment_plan(join);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->args, (std::vector<std::string>{"mesh", "join", "--instance=home", "--invite-stdin", "-o", "json",
                                                  "--name=laptop", "--replace", op}));
  EXPECT_EQ(plan->payload.kind, StdinPayloadKind::InviteLink);

  auto owner = create_args();
  // An owner replacement may not carry a display name, so the baseline's "laptop" has to go.
  owner.display_name.clear();
  // The request's own flag and args.replace must both be set; either one alone is refused below.
  owner.request = ReplaceOwner{"New name", true};
  owner.replace = true;
  owner.new_overlay = true;
  plan = build_enrollment_plan(owner);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->args, (std::vector<std::string>{"mesh", "create", "--instance=home", "--replace",
                                                  "--mesh-name=New name", "--new-overlay", op}));
  EXPECT_EQ(plan->payload.kind, StdinPayloadKind::None);

  auto with_rendezvous = create_args();
  std::get<CreateMesh>(with_rendezvous.request).rendezvous = "corvanta://r.example:7000";
  plan = build_enrollment_plan(with_rendezvous);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->args[4], "--name=laptop");
  EXPECT_EQ(plan->args[5], "--rendezvous=corvanta://r.example:7000");
  EXPECT_EQ(plan->args.back(), op);
}

TEST(EnrollmentContract, RequestsOutsideTheRulesAreRefused) {
  std::vector<std::pair<std::string, EnrollmentArgs>> cases;
  // Each case gets a fresh baseline, so changes never add up across cases. The callback takes a
  // generic reference, which lets the lambdas stay short.
  auto add = [&](std::string name, auto change) {
    EnrollmentArgs args = create_args();
    change(args);
    cases.emplace_back(std::move(name), std::move(args));
  };
  add("bad instance", [](auto& a) { a.instance = "../x"; });
  add("65-byte name", [](auto& a) { a.display_name.assign(65, 'd'); });
  add("49-byte mesh", [](auto& a) { std::get<CreateMesh>(a.request).mesh_name.assign(49, 'm'); });
  add("at sign", [](auto& a) { std::get<CreateMesh>(a.request).rendezvous = "user@host"; });
  add("create replace", [](auto& a) { a.replace = true; });
  add("create overlay", [](auto& a) { a.new_overlay = true; });
  add("long password", [](auto& a) { std::get<CreateMesh>(a.request).password = SecretString(std::string(65536, 'p')); });
  add("join overlay", [](auto& a) { a.request = JoinMesh{SecretString("x")}; a.new_overlay = true; });
  add("empty invite", [](auto& a) { a.request = JoinMesh{}; });
  add("long invite", [](auto& a) { a.request = JoinMesh{SecretString(std::string(65536, 'i'))}; });
  add("invite line feed", [](auto& a) { a.request = JoinMesh{SecretString("a\nb")}; });
  // The display name "laptop" is left in place here; the later owner cases clear it so that they
  // fail for their own reason.
  add("owner with name", [](auto& a) { a.request = ReplaceOwner{std::nullopt, true}; a.replace = true; });
  add("owner no replace", [](auto& a) { a.display_name.clear(); a.request = ReplaceOwner{std::nullopt, true}; });
  add("owner not asked", [](auto& a) { a.display_name.clear(); a.request = ReplaceOwner{std::nullopt, false}; a.replace = true; });
  add("owner tab", [](auto& a) { a.display_name.clear(); a.request = ReplaceOwner{"a\tb", true}; a.replace = true; });
  // U+0085 is a C1 control and takes two bytes in UTF-8, so a check for bytes below 0x20 alone
  // would miss it.
  add("owner C1", [](auto& a) { a.display_name.clear(); a.request = ReplaceOwner{"a\u0085b", true}; a.replace = true; });
  // U+00A0 is a no-break space, so blank covers more than ASCII spaces.
  add("owner blank", [](auto& a) { a.display_name.clear(); a.request = ReplaceOwner{"\u00a0 ", true}; a.replace = true; });
  for (const auto& [name, args] : cases) EXPECT_EQ(build_enrollment_plan(args).error(), kEnrollmentInvalidRequest) << name;

  auto edge = create_args();
  // 65535 bytes is kStdinPayloadLimit itself and passes; the table's 65536 does not.
  std::get<CreateMesh>(edge.request).password = SecretString(std::string(65535, 'p'));
  EXPECT_TRUE(build_enrollment_plan(edge));
}

TEST(EnrollmentContract, PlanGateKeepsSecretsOffTheCommandLine) {
  const CliCapabilities caps = full_cli_capabilities();
  // Fills in a valid output limit and timeout, so that a refusal can only come from the arguments
  // or the payload. The payload stays at its default for kind None.
  auto plan_with = [](std::vector<std::string> args, StdinPayloadKind kind = StdinPayloadKind::None,
                      std::string secret = "") {
    CliRunPlan plan;
    plan.args = std::move(args);
    if (kind != StdinPayloadKind::None) plan.payload = StdinPayload(kind, std::move(secret));
    plan.output_limit = 16384;
    plan.timeout_seconds = 60;
    return plan;
  };
  using K = StdinPayloadKind;
  EXPECT_TRUE(validate_cli_plan(plan_with({"mesh", "--rendezvous-password=-"}, K::RendezvousPassword, "pw"), caps));
  EXPECT_TRUE(validate_cli_plan(plan_with({"mesh", "--invite-stdin"}, K::InviteLink, "link"), caps));
  // The first seven put a value in the wrong place or use a form the gate does not know. The next
  // four break the pairing of flag and payload in either direction, and the last announces an
  // invite but sends no bytes.
  const CliRunPlan refused[] = {
      plan_with({"--rendezvous-password=--"}),
      plan_with({"--rendezvous-password=word"}),
      plan_with({"--rendezvous-password="}),
      plan_with({"--rendezvous-password", "pw"}),
      plan_with({"mesh", "--invite-url"}),
      plan_with({"--invite-url=corvanta://x", "mesh"}),
      plan_with({"--invite-stdin=yes"}),
      plan_with({"mesh", "--invite-stdin"}),
      plan_with({"mesh"}, K::InviteLink, "link"),
      plan_with({"mesh", "--rendezvous-password=-"}),
      plan_with({"mesh"}, K::RendezvousPassword, "pw"),
      plan_with({"mesh", "--invite-stdin"}, K::InviteLink, ""),
  };
  for (const auto& plan : refused)
    EXPECT_EQ(validate_cli_plan(plan, caps).error(), ContractError::InvalidRequest) << plan.args[0];

  // Seconds and nanoseconds are judged together: zero for both is refused, while a single
  // nanosecond is enough.
  CliRunPlan no_time = plan_with({"mesh"});
  no_time.timeout_seconds = 0;
  EXPECT_EQ(validate_cli_plan(no_time, caps).error(), ContractError::InvalidRequest);
  no_time.timeout_nanos = 1;
  EXPECT_TRUE(validate_cli_plan(no_time, caps));
  // The gate also applies the record version check, so a plan for version 2 fails when the
  // capabilities do not list it.
  CliRunPlan recovery = plan_with({"mesh"});
  recovery.record_version = 2;
  EXPECT_EQ(validate_cli_plan(recovery, caps).error(), ContractError::RecordVersionUnsupported);
}

}  // namespace
}  // namespace corvanta::app
