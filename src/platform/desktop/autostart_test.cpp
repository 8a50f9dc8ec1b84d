/*
 * Exercises the autostart entry against real files in temporary directories: escaping, exact
 * contents and modes, refused executables, directory permissions, removal and the enabled state.
 * Most tests pass the config home directly to write_autostart_entry; the last one goes through the
 * environment and the running binary. The permission test depends on the account it runs under,
 * and its final part needs root.
 */
#include "src/platform/desktop/autostart.hpp"

#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::platform::desktop {
namespace {

using corvanta::testing::TempDir;

TEST(Autostart, ExecQuoting) {
  struct Case {
    const char* path;
    const char* quoted;
  };
  // The raw strings show the characters as they stand in the file: one dollar sign in the path
  // gains two backslashes, and one backslash becomes four. The space needs no escape because the
  // whole path is quoted.
  const Case cases[] = {
      {"/opt/My Apps/bin/app", R"("/opt/My Apps/bin/app")"},
      {"/opt/$HOME/app", R"("/opt/\\$HOME/app")"},
      {"/opt/a\"b`c", R"("/opt/a\\"b\\`c")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/100%/app", R"("/opt/100%%/app")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_exec_path(c.path), c.quoted) << c.path;
}

TEST(Autostart, WritesTheExactEntryPrivatelyAndRemovesIt) {
  TempDir home;
  ASSERT_TRUE(write_autostart_entry(home.path().string(), "/opt/My Apps/bin/app", true));
  auto entry = home / "autostart/corvanta.desktop";
  EXPECT_EQ(corvanta::testing::read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Corvanta\nExec=\"/opt/My Apps/bin/app\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // The modes are part of the contract: the entry is readable and writable by its owner alone, and
  // a newly created directory is closed to everyone else.
  EXPECT_EQ(corvanta::testing::mode_of(entry), 0600u);
  EXPECT_EQ(corvanta::testing::mode_of(home / "autostart"), 0700u);

  ASSERT_TRUE(write_autostart_entry(home.path().string(), "/ignored", false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Disabling again with nothing there still succeeds.
  EXPECT_TRUE(write_autostart_entry(home.path().string(), "/ignored", false));
}

TEST(Autostart, RefusesExecutablesTheEntryCannotCarry) {
  TempDir home;
  // The bytes C2 85 are valid UTF-8 and so reach the control character test, while FF already
  // fails the encoding test, hence its different text.
  const std::pair<std::string, const char*> cases[] = {
      {"relative/app", "invalid executable"},
      {"/opt/a=b", "invalid executable"},
      {"/opt/a\tb", "invalid executable"},
      {"/opt/a\x7f", "invalid executable"},
      {"/opt/a\xc2\x85", "invalid executable"},
      {"/opt/\xff", "non-UTF8 executable"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(corvanta::testing::error_text(write_autostart_entry(home.path().string(), path, true)), text) << path;
  }
  // The directory is opened before the executable is checked, so it may exist by now; what must be
  // missing is the entry.
  EXPECT_FALSE(std::filesystem::exists(home / "autostart/corvanta.desktop"));
}

TEST(Autostart, GroupWritableDirectoryOnlyForThePerUserGroup) {
  TempDir home;
  auto dir = home / "autostart";
  std::filesystem::create_directory(dir);

  ::chmod(dir.c_str(), 0757);
  // Mode 0757 gives write access to others but not to the group, so this refusal comes from the
  // other-writable test alone.
  EXPECT_EQ(corvanta::testing::error_text(write_autostart_entry(home.path().string(), "/opt/app", true)),
            "unsafe integration directory");

  // The process's own group passes only when it is a per-user group; root's
  // group "root" has no members, like a per-user group.
  ::chmod(dir.c_str(), 0775);
  struct group* own = getgrgid(getegid());
  struct passwd* user = getpwuid(geteuid());
  ASSERT_TRUE(own && user);
  // Repeats the rule of is_per_user_group, so the expected result fits whichever account runs the
  // test.
  bool own_group_is_per_user = std::string(own->gr_name) == user->pw_name && (!own->gr_mem || !own->gr_mem[0]);
  EXPECT_EQ(write_autostart_entry(home.path().string(), "/opt/app", true).has_value(), own_group_is_per_user);

  // The checks above have already run at this point; skipping drops just the shared group case.
  if (geteuid() != 0) GTEST_SKIP() << "a shared group needs root to set";
  struct group* shared = getgrnam("users");
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(::chown(dir.c_str(), 0, shared->gr_gid), 0);
  ::chmod(dir.c_str(), 0775);
  EXPECT_EQ(corvanta::testing::error_text(write_autostart_entry(home.path().string(), "/opt/app", true)),
            "unsafe integration directory");
}

TEST(Autostart, RemoveLoginItemWithoutEntryTouchesNothing) {
  TempDir home;
  EXPECT_EQ(remove_login_item(home.path().string(), "/opt/app"), std::nullopt);
  // A missing directory shows that the removal returned before write_autostart_entry, which would
  // have created it.
  EXPECT_FALSE(std::filesystem::exists(home / "autostart"));
  ASSERT_TRUE(write_autostart_entry(home.path().string(), "/opt/app", true));
  // The same nullopt now means that an entry was removed without error, so the file itself has to
  // be checked as well.
  EXPECT_EQ(remove_login_item(home.path().string(), "/opt/app"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home / "autostart/corvanta.desktop"));
}

TEST(Autostart, EnabledStateFollowsTheEntry) {
  TempDir home;
  // Both variables point into the temporary directory, so the test does not touch the real user's
  // autostart entry.
  corvanta::testing::ScopedEnv env_home("HOME", home.path().c_str());
  corvanta::testing::ScopedEnv env_config("XDG_CONFIG_HOME", (home / "cfg").c_str());
  EXPECT_EQ(xdg_config_home(), (home / "cfg").string());
  EXPECT_EQ(launch_at_login_enabled(), false);
  ASSERT_TRUE(set_launch_at_login(true));
  EXPECT_EQ(launch_at_login_enabled(), true);
  auto text = corvanta::testing::read_file(home / "cfg/autostart/corvanta.desktop");
  ASSERT_TRUE(text);
  // The path is that of the test binary and varies, so only its absolute start is compared.
  EXPECT_NE(text->find("Exec=\"/"), std::string::npos);
  ASSERT_TRUE(set_launch_at_login(false));
  EXPECT_EQ(launch_at_login_enabled(), false);

  // Something other than a regular file at the entry's name starts nothing.
  std::filesystem::create_directories(home / "cfg/autostart/corvanta.desktop");
  // The earlier disabling removed the file, which lets a directory take its name; stat then
  // succeeds, and the file type decides.
  EXPECT_EQ(launch_at_login_enabled(), false);
  std::filesystem::remove(home / "cfg/autostart/corvanta.desktop");
  // A link to a regular file is followed.
  std::ofstream(home / "entry") << "[Desktop Entry]\n";
  std::filesystem::create_symlink(home / "entry", home / "cfg/autostart/corvanta.desktop");
  EXPECT_EQ(launch_at_login_enabled(), true);
}

}  // namespace
}  // namespace corvanta::platform::desktop
