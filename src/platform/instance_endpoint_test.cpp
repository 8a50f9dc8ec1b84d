/*
 * Checks the socket path and the endpoint for accepted and refused instance names.
 */
#include "src/platform/instance_endpoint.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvanta::platform {
namespace {

using namespace std::chrono_literals;

TEST(ControlEndpoint, InstanceNamesAreCheckedBeforeAnyPath) {
  UserPaths paths{.root = "/home/u/.corvanta"};
  EXPECT_EQ(instance_control_socket_path(paths, "home"), "/home/u/.corvanta/peer/home/control.sock");
  auto refused = resolve_control_endpoint(paths, "../etc", 1s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), control::ControlError::io("invalid instance"));
  // A dot inside a name is allowed, unlike the name with a parent step above. The budget and user
  // id must arrive unchanged.
  auto resolved = resolve_control_endpoint(paths, "a.b", 3s);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->owner_uid, ::geteuid());
  EXPECT_EQ(resolved->budget, Clock::Duration(3s));
}

}  // namespace
}  // namespace corvanta::platform
