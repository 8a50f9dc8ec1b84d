/*
 * Covers the parts of caller authorization that need no system bus: which cgroup text counts as
 * the caller's own service manager, and the millisecond arithmetic behind grant deadlines. The
 * cgroup cases form a table run against uid 1000, and the time cases sit at the upper edge of
 * uint64_t.
 */
#include "src/helper/broker/caller_authorization.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvanta::helper::broker {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(UserManagerCgroup, AcceptsOnlyTheCallersOwnServiceManager) {
  // Acceptance needs a path that goes on below the manager's unit; a bare prefix match would let
  // the dot-dot case reach user 1001's slice.
  const std::string own = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-x.scope\n";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  Case cases[] = {
      {"own service manager", own, true},
      {"hybrid hierarchy", "12:pids:/\n1:name=systemd:/x\n" + own, true},
      {"no final line feed", own.substr(0, own.size() - 1), true},
      {"the manager itself", "0::/user.slice/user-1000.slice/user@1000.service\n", false},
      {"dot-dot", "0::/user.slice/user-1000.slice/user@1000.service/../../user-1001.slice/x\n", false},
      {"other uid", "0::/user.slice/user-1001.slice/user@1001.service/app.slice/x\n", false},
      {"mixed uids", "0::/user.slice/user-1000.slice/user@1001.service/app.slice/x\n", false},
      {"login session", "0::/user.slice/user-1000.slice/session-2.scope\n", false},
      {"two unified lines", own + own, false},
      {"no unified line", "1:name=systemd:/user.slice/user-1000.slice/user@1000.service/x\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(user_manager_cgroup(c.text, 1000).has_value(), c.accepted) << c.name;
}

TEST(BoottimeClock, SaturatesInsteadOfWrapping) {
  // 12 s give 12'000 ms, and the nanoseconds are cut down to 345 ms.
  EXPECT_EQ(milliseconds_from(12, 345'678'901), 12'345u);
  EXPECT_EQ(milliseconds_from(kMax / 1000 + 1, 0), kMax);
  // Here the product still fits, ending in 551'000, but adding 999 ms passes kMax, which ends in
  // 551'615.
  EXPECT_EQ(milliseconds_from(kMax / 1000, 999'999'999), kMax);
  EXPECT_EQ(authorization_deadline(5'000), 15'000u);
  EXPECT_EQ(authorization_deadline(kMax - 5'000), kMax);
  EXPECT_EQ(authorization_deadline(kMax - 10'000), kMax);
  EXPECT_GT(boottime_ms(), 0u);
  EXPECT_NE(boottime_ms(), kMax);
}

}  // namespace
}  // namespace corvanta::helper::broker
