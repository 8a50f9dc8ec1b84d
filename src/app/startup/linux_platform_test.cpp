#include "src/app/startup/linux_platform.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::app::startup {
namespace {

platform::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DeviceNameTest, UserFallsBackWhenUnsetEmptyOrNotUtf8) {
  EXPECT_EQ(default_device_name(env_of({{"USER", "alice"}})).first, "alice");
  EXPECT_EQ(default_device_name(env_of({})).first, "user");
  EXPECT_EQ(default_device_name(env_of({{"USER", ""}})).first, "user");
  EXPECT_EQ(default_device_name(env_of({{"USER", "al\xffice"}})).first, "user");
  EXPECT_FALSE(default_device_name(env_of({})).second.empty());
}

TEST(DeviceNameTest, HostNameStopsAtTheFirstNulAndReplacesInvalidBytes) {
  const char named[] = "den\0junk";
  EXPECT_EQ(host_name_from_buffer(named, sizeof named), "den");
  const char invalid[] = {'a', '\xff', 'b', '\0'};
  EXPECT_EQ(host_name_from_buffer(invalid, sizeof invalid), "a\xEF\xBF\xBD" "b");
  const char full[] = {'x', 'y'};  // no NUL: every byte counts
  EXPECT_EQ(host_name_from_buffer(full, sizeof full), "xy");
}

TEST(OperationIdTest, ReadsSixteenBytesOrSaysItIsUnavailable) {
  auto a = random_operation_id();
  auto b = random_operation_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(random_operation_id("/nonexistent/urandom").error(), kOperationIdUnavailable);
  corvanta::testing::TempDir dir;
  corvanta::testing::write_file(dir / "short", "only eight");
  EXPECT_EQ(random_operation_id((dir / "short").c_str()).error(), kOperationIdUnavailable);
}

TEST(LinuxPlatformTest, DataRootMustSitDirectlyInTheDaemonHome) {
  const auto paths_with_root = [](std::filesystem::path root) {
    return platform::UserPaths{.root = std::move(root), .state = "/s", .cache = "/c", .config = "/x/corvanta"};
  };
  EXPECT_EQ(create_linux_platform(paths_with_root("/"), "/bin/true", "u", "h").error(), "daemon HOME required");
  EXPECT_EQ(create_linux_platform(paths_with_root("relative"), "/bin/true", "u", "h").error(),
            "daemon HOME required");
  EXPECT_EQ(create_linux_platform(paths_with_root("/home/u/.corvanta-other"), "/bin/true", "u", "h").error(),
            "daemon paths must derive from its actual HOME");
  EXPECT_EQ(create_linux_platform(paths_with_root("/home/u/.corvanta/"), "/bin/true", "u", "h").error(),
            "daemon paths must derive from its actual HOME");
}

TEST(LinuxPlatformTest, AProgramThatCannotBeOpenedSafelyEndsStartUp) {
  corvanta::testing::TempDir dir;
  platform::UserPaths paths{.root = dir / ".corvanta", .state = dir / "s", .cache = dir / "c", .config = dir / "x/c"};
  EXPECT_FALSE(create_linux_platform(paths, (dir / "missing").string(), "u", "h"));
}

}  // namespace
}  // namespace corvanta::app::startup
