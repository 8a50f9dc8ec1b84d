/*
 * Pins the shared decisions at their edges: a missing value against an empty one, 29 s against 30
 * s, an error text one byte short of its prefix. Times are counted from a fixed instant, so no
 * test waits or reads a clock. The tables hold the expected answers beside the input, and a
 * failure prints the name or index of its row.
 */
#include "core/app/shared_decisions.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using control::ControlError;
using control::DaemonProbe;

TEST(SharedDecisions, ChangedValuesAreCopiedOnlyWhenTheyDiffer) {
  using S = std::optional<std::string>;
  EXPECT_EQ(changed_string(std::nullopt, S("a")), std::nullopt);
  EXPECT_EQ(changed_string(S("a"), std::nullopt), S("a"));
  EXPECT_EQ(changed_string(S("a"), S("a")), std::nullopt);
  EXPECT_EQ(changed_string(S(""), S("a")), S(""));
  using L = std::optional<std::vector<std::string>>;
  EXPECT_EQ(changed_string_list(L({"a", "b"}), L({"a", "b"})), std::nullopt);
  // A list counts as changed when its length differs as well as when an element does.
  EXPECT_EQ(changed_string_list(L({"a", "b"}), L({"a"})), L({"a", "b"}));
  EXPECT_EQ(changed_string_list(L({"a", "c"}), L({"a", "b"})), L({"a", "c"}));
  EXPECT_EQ(changed_string_list(L({}), std::nullopt), L({}));
  EXPECT_EQ(changed_string_list(std::nullopt, L({})), std::nullopt);

  EXPECT_EQ(convert_control_error(ControlError::not_responding()), DaemonProbe{DaemonProbe::NotRunning{}});
  EXPECT_EQ(convert_control_error(ControlError::protocol_mismatch(4)), DaemonProbe{DaemonProbe::VersionMismatch{4}});
  // Failed keeps the control error inside it; daemon_retry_due needs that to tell a timeout from
  // other failures.
  EXPECT_EQ(convert_control_error(ControlError::io("x")), DaemonProbe{DaemonProbe::Failed{ControlError::io("x")}});
}

TEST(SharedDecisions, DaemonRetryFollowsTheErrorRunningTimeAndThrottle) {
  const DaemonProbe not_running{DaemonProbe::NotRunning{}};
  const DaemonProbe timed_out{DaemonProbe::Failed{ControlError::timed_out()}};
  const DaemonProbe closed{DaemonProbe::Failed{ControlError::connection_closed()}};
  const Clock::Instant t0{100s};
  struct Case {
    const char* name;
    DaemonProbe error;
    std::optional<Clock::Duration> running;
    bool flag;
    bool due;
  };
  // Where a running time is given the flag has no say: 29 s with it is refused, 30 s without it is
  // due. Where none is given, a timeout is not enough even with the flag.
  const Case cases[] = {
      {"none running, flag", not_running, std::nullopt, true, true},
      {"none running, no flag", not_running, std::nullopt, false, false},
      {"none running, timed out", timed_out, std::nullopt, true, false},
      {"young daemon", not_running, 29s, true, false},
      {"old daemon", not_running, 30s, false, true},
      {"timed out", timed_out, 1s, false, true},
      {"other error", closed, 60s, true, false},
  };
  for (const auto& c : cases) {
    // A new throttle without a last time cannot refuse, so each row tests the error and running
    // time alone. The second check shows that a refusal records no time.
    RetryThrottle throttle{std::nullopt, 30s};
    EXPECT_EQ(daemon_retry_due(throttle, c.error, c.running, c.flag, t0), c.due) << c.name;
    EXPECT_EQ(throttle.last.has_value(), c.due) << c.name;
  }
  // One second short of the interval is refused and leaves `last` at t0; exactly 30 s is enough
  // and moves it.
  RetryThrottle throttle{t0, 30s};
  EXPECT_FALSE(daemon_retry_due(throttle, timed_out, 1s, false, t0 + 29s));
  EXPECT_EQ(throttle.last, t0);
  EXPECT_TRUE(daemon_retry_due(throttle, timed_out, 1s, false, t0 + 30s));
  EXPECT_EQ(throttle.last, t0 + 30s);
}

TEST(SharedDecisions, MemberListRecoveryDecision) {
  const std::string prefixed = "member_list_recovery: x";  // a bare prefix is 21 bytes
  struct Case {
    MemberListRecoveryStatus status;
    bool with_flag;
    bool without_flag;
  };
  // Both answers are listed because they can agree: blocking gives false twice, and so does mode 1
  // with an error lacking the colon. In mode 2 the prefixed error has no effect.
  const Case cases[] = {
      {{}, false, true},
      {{.blocking = true, .recovery_wanted = true}, false, false},
      {{.recovery_wanted = true}, true, false},
      {{.list_length = 0}, false, true},
      {{.list_length = 2}, true, false},
      {{.mode = 1}, false, false},
      {{.mode = 1, .last_error = prefixed}, true, false},
      {{.mode = 1, .last_error = "member_list_recovery:"}, true, false},
      {{.mode = 1, .last_error = "member_list_recovery"}, false, false},
      {{.mode = 2, .last_error = prefixed}, false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(needs_member_list_recovery(true, cases[i].status), cases[i].with_flag) << i;
    EXPECT_EQ(needs_member_list_recovery(false, cases[i].status), cases[i].without_flag) << i;
  }
}

}  // namespace
}  // namespace corvanta::app
