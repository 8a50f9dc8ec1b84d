#include "core/config/private_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::mode_of;
using corvanta::testing::read_file;
using corvanta::testing::error_text;
using corvanta::testing::give_to_other_user;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(OpenPrivateDir, WalksWithoutFollowingLinks) {
  TempDir tmp;
  EXPECT_EQ(error_text(open_private_dir("relative/dir", false)), "absolute directory required");
  EXPECT_EQ(error_text(open_private_dir("/a/../b", false)), "non-normal directory component");
  EXPECT_EQ(error_text(open_private_dir(std::string_view("/a\0b", 4), false)), "NUL path");
  EXPECT_TRUE(open_private_dir("/", false).has_value());

  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "x");
  auto linked = open_private_dir((tmp / "x").native(), false);
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(linked.error().message.empty());
  EXPECT_TRUE(linked.error().code == ELOOP || linked.error().code == ENOTDIR);

  auto made = open_private_dir((tmp / "a/./b//c").native(), true);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(mode_of(tmp / "a/b/c"), 0700u);
}

TEST(CheckPrivateDirOwner, RequiresOwnerAndMode0700) {
  TempDir tmp;
  ASSERT_TRUE(check_private_dir_owner((tmp / "new").native()).has_value());
  EXPECT_EQ(mode_of(tmp / "new"), 0700u);

  fs::permissions(tmp / "new", fs::perms(0750));
  auto loose = check_private_dir_owner((tmp / "new").native());
  ASSERT_FALSE(loose.has_value());
  EXPECT_EQ(loose.error().text(), "directory must be owned by this user with mode 0700");
  EXPECT_EQ(loose.error().code, EACCES);

  fs::permissions(tmp / "new", fs::perms(0700));
  if (give_to_other_user(tmp / "new")) {
    EXPECT_EQ(error_text(check_private_dir_owner((tmp / "new").native())),
              "directory must be owned by this user with mode 0700");
  }
}

TEST(OpenCliExecutable, AcceptsOnlyFilesNobodyElseCanChange) {
  TempDir tmp;
  auto program = [&](const char* name, unsigned mode) {
    fs::path path = tmp / name;
    write_file(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    return path.native();
  };
  auto good = open_cli_executable(program("good", 0755));
  ASSERT_TRUE(good.has_value()) << good.error().text();
  EXPECT_EQ(::fcntl(good->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(good->get(), F_GETFL) & O_ACCMODE, O_RDONLY);

  fs::create_symlink(tmp / "good", tmp / "link");
  fs::create_directory(tmp / "dir");
  std::vector<std::string> unsafe{program("group-writable", 0775), program("setuid", 04755),
                                  program("setgid", 02755),        program("other-writable", 0757),
                                  program("not-executable", 0644), (tmp / "link").native(),
                                  (tmp / "dir").native()};
  if (std::string foreign = program("foreign", 0755); give_to_other_user(foreign)) unsafe.push_back(foreign);
  for (const std::string& path : unsafe) {
    auto refused = open_cli_executable(path);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().text(), "unsafe CLI executable") << path;
    EXPECT_EQ(refused.error().code, EACCES);
  }
  EXPECT_EQ(error_text(open_cli_executable("")), "executable parent missing");
  EXPECT_EQ(error_text(open_cli_executable("/")), "executable name missing");
  EXPECT_EQ(error_text(open_cli_executable("/usr/..")), "executable name missing");
  EXPECT_EQ(error_text(open_cli_executable("corvanta")), "absolute directory required");

  fs::create_directory_symlink(tmp.path(), tmp / "linked-dir");
  EXPECT_FALSE(open_cli_executable((tmp / "linked-dir/good").native()).has_value());
}

TEST(PrivateFileName, Table) {
  for (std::string_view bad : {"", ".", "..", "a/b", "/"}) {
    EXPECT_EQ(error_text(check_private_file_name(bad)), "invalid filename") << bad;
  }
  EXPECT_EQ(error_text(check_private_file_name(std::string_view("a\0b", 3))), "NUL path");
  EXPECT_EQ(check_private_file_name(".hidden"), ".hidden");
}

TEST(ReplacePrivateFileAt, OverTheLimitChangesNothing) {
  TempDir tmp;
  write_file(tmp / "app.lock", "old");
  auto dir = open_private_dir(tmp.path().native(), false);
  ASSERT_TRUE(dir.has_value());
  auto before = entries(tmp.path());
  auto refused = replace_private_file_at(dir->get(), "app.lock", std::string(16385, 'x'), 16384);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "private file exceeds limit");
  EXPECT_EQ(entries(tmp.path()), before);
  EXPECT_EQ(read_file(tmp / "app.lock"), "old");
}

TEST(ReplacePrivateFileAt, ReplacesAtomicallyAndRemovesTemporaryFiles) {
  TempDir tmp;
  write_file(tmp / "data", "old");
  ::chmod((tmp / "data").c_str(), 0644);
  auto dir = open_private_dir(tmp.path().native(), false);
  ASSERT_TRUE(dir.has_value());
  ASSERT_TRUE(replace_private_file_at(dir->get(), "data", std::string(16384, 'n'), 16384).has_value());
  EXPECT_EQ(read_file(tmp / "data"), std::string(16384, 'n'));
  EXPECT_EQ(mode_of(tmp / "data"), 0600u);
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"data"});

  fs::create_directory(tmp / "busy");
  write_file(tmp / "busy/inside", "");
  EXPECT_FALSE(replace_private_file_at(dir->get(), "busy", "x", 10).has_value());
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"busy", "data"}));
  EXPECT_EQ(error_text(replace_private_file_at(dir->get(), "../x", "x", 10)), "invalid filename");
}

TEST(RemovePrivateFileAt, MissingFileCountsAsRemoved) {
  TempDir tmp;
  auto dir = open_private_dir(tmp.path().native(), false);
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(remove_private_file_at(dir->get(), "absent").has_value());
  write_file(tmp / "present", "");
  EXPECT_TRUE(remove_private_file_at(dir->get(), "present").has_value());
  EXPECT_FALSE(fs::exists(tmp / "present"));
}

}  // namespace
}  // namespace corvanta::config
