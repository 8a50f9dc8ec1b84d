#include "src/platform/user_paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvanta::platform {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UserPaths, HomeMustBeAbsolute) {
  for (auto env : {env_of({}), env_of({{"HOME", ""}}), env_of({{"HOME", "home/user"}})}) {
    auto paths = user_paths(env);
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().text(), "absolute HOME required");
  }
  EXPECT_EQ(user_paths(env_of({{"HOME", "/"}}))->root, "/.corvanta");
}

TEST(UserPaths, XdgValuesFallBackUnlessAbsolute) {
  struct Case {
    std::map<std::string, std::string> env;
    UserPaths expected;
  };
  const UserPaths defaults{"/h/.corvanta", "/h/.local/state/corvanta", "/h/.cache/corvanta",
                           "/h/.config/corvanta", std::nullopt};
  UserPaths custom = defaults;
  custom.cache = "/var/tmp/c/corvanta";
  custom.state = "/s/corvanta";
  custom.config = "/c/corvanta";
  custom.runtime = "/run/user/1000/corvanta";
  for (const auto& [vars, expected] : std::vector<Case>{
           {{{"HOME", "/h"}}, defaults},
           {{{"HOME", "/h"}, {"XDG_CACHE_HOME", ""}, {"XDG_STATE_HOME", "rel"}, {"XDG_CONFIG_HOME", ""},
             {"XDG_RUNTIME_DIR", "run/user"}},
            defaults},
           {{{"HOME", "/h"}, {"XDG_CACHE_HOME", "/var/tmp/c"}, {"XDG_STATE_HOME", "/s"},
             {"XDG_CONFIG_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
            custom},
       }) {
    auto paths = user_paths(env_of(vars));
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, expected);
  }
}

TEST(ResolveDaemonCli, OverrideRules) {
  EXPECT_EQ(resolve_daemon_cli(std::nullopt, true), "/usr/libexec/corvanta/corvanta");
  EXPECT_EQ(resolve_daemon_cli(std::nullopt, false), "/usr/libexec/corvanta/corvanta");
  EXPECT_EQ(resolve_daemon_cli("/opt/x", true).error(), "CORVANTA_CLI is refused when running as root.");
  EXPECT_EQ(resolve_daemon_cli("", true).error(), "CORVANTA_CLI is refused when running as root.");
  EXPECT_EQ(resolve_daemon_cli("", false).error(), "CORVANTA_CLI must be an absolute path.");
  EXPECT_EQ(resolve_daemon_cli("bin/x", false).error(), "CORVANTA_CLI must be an absolute path.");
  EXPECT_EQ(resolve_daemon_cli("/opt//x/../y", false), "/opt//x/../y");
}

TEST(CurrentExecutable, DeletedMarkIsRemovedOnce) {
  EXPECT_EQ(executable_path_from_link("/usr/bin/app (deleted)"), "/usr/bin/app");
  EXPECT_EQ(executable_path_from_link("/usr/bin/app (deleted) (deleted)"), "/usr/bin/app (deleted)");
  EXPECT_EQ(executable_path_from_link(std::nullopt), "/proc/self/exe");
  EXPECT_EQ(executable_path_from_link("/bad\xff"), "/proc/self/exe");
  EXPECT_TRUE(current_executable_path().ends_with("corvanta_platform_tests"));
}

}  // namespace
}  // namespace corvanta::platform
