/*
 * Exercises the start-up helpers through the inputs they accept from outside: an environment
 * lookup built from a map, a raw byte buffer and a device path. Only the real host name and the
 * default random device come from the machine. The last two tests drive create_linux_platform into
 * failures and compare the whole error text, so a change of wording or in the order of its checks
 * shows up here. No case builds a working platform.
 */
#include "src/app/startup/linux_platform.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::app::startup {
namespace {

// The map moves into the closure, so the lookup owns its values after the call ends. A missing key
// gives nullopt and a key set to "" gives an empty string, which keeps the unset and empty cases
// below distinct.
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
  // The byte 0xFF cannot occur in UTF-8. The whole name gives way to the fallback here, whereas a
  // host name has its bad bytes replaced.
  EXPECT_EQ(default_device_name(env_of({{"USER", "al\xffice"}})).first, "user");
  // The host name depends on the machine running the test, so only its presence can be checked.
  EXPECT_FALSE(default_device_name(env_of({})).second.empty());
}

TEST(DeviceNameTest, HostNameStopsAtTheFirstNulAndReplacesInvalidBytes) {
  const char named[] = "den\0junk";
  // sizeof counts 9 bytes here: "den", the inner NUL, "junk" and the literal's own NUL. Only the 3
  // bytes before the first NUL may come back.
  EXPECT_EQ(host_name_from_buffer(named, sizeof named), "den");
  const char invalid[] = {'a', '\xff', 'b', '\0'};
  // One bad byte becomes the three bytes of U+FFFD. The literal is split because "b" is a hex
  // digit and would otherwise be read as part of the \xBD escape.
  EXPECT_EQ(host_name_from_buffer(invalid, sizeof invalid), "a\xEF\xBF\xBD" "b");
  const char full[] = {'x', 'y'};  // no NUL: every byte counts
  EXPECT_EQ(host_name_from_buffer(full, sizeof full), "xy");
}

TEST(OperationIdTest, ReadsSixteenBytesOrSaysItIsUnavailable) {
  auto a = random_operation_id();
  auto b = random_operation_id();
  ASSERT_TRUE(a && b);
  // Two random 16-byte values match with a chance of 1 in 2^128, so equality would mean the bytes
  // are not random.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(random_operation_id("/nonexistent/urandom").error(), kOperationIdUnavailable);
  corvanta::testing::TempDir dir;
  // The text is 10 bytes long, short of the 16 needed, so a device that opens but runs dry must
  // fail like one that is missing.
  corvanta::testing::write_file(dir / "short", "only eight");
  EXPECT_EQ(random_operation_id((dir / "short").c_str()).error(), kOperationIdUnavailable);
}

TEST(LinuxPlatformTest, DataRootMustSitDirectlyInTheDaemonHome) {
  const auto paths_with_root = [](std::filesystem::path root) {
    return platform::UserPaths{.root = std::move(root), .state = "/s", .cache = "/c", .config = "/x/corvanta"};
  };
  // Neither root has a usable home above it: the parent of "/" is "/" itself, and that of
  // "relative" is empty.
  EXPECT_EQ(create_linux_platform(paths_with_root("/"), "/bin/true", "u", "h").error(), "daemon HOME required");
  EXPECT_EQ(create_linux_platform(paths_with_root("relative"), "/bin/true", "u", "h").error(),
            "daemon HOME required");
  EXPECT_EQ(create_linux_platform(paths_with_root("/home/u/.corvanta-other"), "/bin/true", "u", "h").error(),
            "daemon paths must derive from its actual HOME");
  // With the trailing slash the last path component is empty rather than ".corvanta", so even this
  // spelling of the right directory is refused.
  EXPECT_EQ(create_linux_platform(paths_with_root("/home/u/.corvanta/"), "/bin/true", "u", "h").error(),
            "daemon paths must derive from its actual HOME");
}

// A program that cannot be opened safely ends start-up with a sentence that
// names the path and what to do, then the system's error as the detail.
TEST(LinuxPlatformTest, AProgramThatCannotBeOpenedSafelyEndsStartUpSayingWhy) {
  corvanta::testing::TempDir dir;
  // The root sits directly in the temporary home under the expected name, so the root check passes
  // and the program path decides the outcome.
  platform::UserPaths paths{.root = dir / ".corvanta", .state = dir / "s", .cache = dir / "c", .config = dir / "x/c"};
  const std::string what_to_do =
      "Install the Corvanta mesh daemon, or set CORVANTA_CLI to the absolute path of the daemon program.";
  const std::filesystem::path real = dir / "real";
  std::filesystem::create_directory(real);
  corvanta::testing::write_file(real / "prog", "#!/bin/sh\n");
  std::filesystem::permissions(real / "prog", std::filesystem::perms(0755));
  corvanta::testing::write_file(real / "open-to-all", "#!/bin/sh\n");
  // Permissions are set explicitly because the mode of a newly created file is narrowed by the
  // umask; 0777 has to include write access for others.
  std::filesystem::permissions(real / "open-to-all", std::filesystem::perms(0777));
  // Both link targets are relative and resolve from the directory holding the link. The text
  // "real" also appears unchanged in the expected message.
  std::filesystem::create_directory_symlink("real", dir / "linked");
  std::filesystem::create_symlink("prog", real / "alias");

  const std::string base = dir.path().string();
  // The missing directory and the missing file must both end in error 2. The last two programs
  // exist and their details are a fixed text instead of a system error.
  const std::pair<std::string, std::string> cases[] = {
      {base + "/missing/corvanta",
       "The mesh daemon program was not found at " + base + "/missing/corvanta. " + what_to_do +
           "\nNo such file or directory (os error 2)"},
      {base + "/real/missing",
       "The mesh daemon program was not found at " + base + "/real/missing. " + what_to_do +
           "\nNo such file or directory (os error 2)"},
      // A directory that is a link, as /bin on a merged /usr: refused, with the path to use instead.
      {base + "/linked/prog",
       "The mesh daemon program path " + base + "/linked/prog goes through " + base +
           "/linked, a symbolic link to real; the daemon program is opened only along a path without links. "
           "Set CORVANTA_CLI to " + base + "/real/prog instead.\nNot a directory (os error 20)"},
      {base + "/real/alias",
       "The mesh daemon program " + base +
           "/real/alias is a symbolic link; set CORVANTA_CLI to the program file itself.\nunsafe CLI executable"},
      {base + "/real/open-to-all",
       "The mesh daemon program at " + base +
           "/real/open-to-all is not safe to run: it must be an executable file owned by you or by root that "
           "nobody else can change. " + what_to_do + "\nunsafe CLI executable"},
  };
  for (const auto& [program, text] : cases) {
    auto started = create_linux_platform(paths, program, "u", "h");
    // Reading error() needs a failed result, so an accepted program stops the test here, with its
    // path printed to identify the case.
    ASSERT_FALSE(started) << program;
    EXPECT_EQ(started.error(), text);
  }
}

}  // namespace
}  // namespace corvanta::app::startup
