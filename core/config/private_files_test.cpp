#include "core/config/private_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::mode_of;
using corvanta::testing::read_file;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

TEST(PrivateFiles, EnsurePrivateDirMakesParentsPrivate) {
  TempDir tmp;
  fs::path dir = tmp / "a/b/c";
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);

  fs::permissions(dir, fs::perms(0755));
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);

  write_file(tmp / "file", "");
  auto blocked = ensure_private_dir(tmp / "file/sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().text().starts_with("mesh configuration " + (tmp / "file/sub").string() + ": "))
      << blocked.error().text();
}

TEST(PrivateFiles, SetPrivatePermissionsByKind) {
  TempDir tmp;
  write_file(tmp / "f", "");
  fs::permissions(tmp / "f", fs::perms(0644));
  EXPECT_TRUE(set_private_permissions(tmp / "f").has_value());
  EXPECT_EQ(mode_of(tmp / "f"), 0600u);
  EXPECT_TRUE(set_private_permissions(tmp / "missing").has_value());
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WritePrivateAtomic, WritesThroughAPrivateTemporaryOfItsOwn) {
  TempDir tmp;
  fs::path dir = tmp / "state/first";
  fs::path target = dir / "PendingFirstJoinSetup.json";
  ASSERT_TRUE(write_private_atomic(dir, target, "{\"a\":1}").has_value());
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(entries_of(dir), std::vector<std::string>{"PendingFirstJoinSetup.json"});

  // A planted link where an older version put its temporary is never written through.
  write_file(tmp / "victim", "keep");
  fs::create_symlink(tmp / "victim", dir / "PendingFirstJoinSetup.tmp");
  ASSERT_TRUE(write_private_atomic(dir, target, "two").has_value());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(read_file(tmp / "victim"), "keep");

  fs::path tmp_target = dir / "x.tmp";
  write_file(tmp_target, "old");
  ASSERT_TRUE(write_private_atomic(dir, tmp_target, "new").has_value());
  EXPECT_EQ(read_file(tmp_target), "new");
}

// Two processes write one file while a reader watches it: every write
// reports success, the file only ever holds one writer's whole content, and
// no temporary is left behind.
TEST(WritePrivateAtomic, TwoProcessesWritingOneFileNeverLoseOrMixData) {
  TempDir tmp;
  fs::path target = tmp / "setup.json";
  const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
  ASSERT_TRUE(write_private_atomic(tmp.path(), target, a).has_value());
  auto start_writer = [&](const std::string& content) {
    pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0; i < 200; ++i) {
        if (!write_private_atomic(tmp.path(), target, content)) _exit(1);
      }
      _exit(0);
    }
    return child;
  };
  pid_t first = start_writer(a);
  pid_t second = start_writer(b);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  int torn_reads = 0;
  int running = 2;
  int statuses[2] = {-1, -1};
  while (running > 0) {
    auto content = read_file(target);
    if (!content || (*content != a && *content != b)) ++torn_reads;
    for (int i = 0; i < 2; ++i) {
      pid_t pid = i == 0 ? first : second;
      if (statuses[i] == -1 && ::waitpid(pid, &statuses[i], WNOHANG) == pid) --running;
    }
  }
  EXPECT_EQ(torn_reads, 0);
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"setup.json"});
}

TEST(WritePrivateAtomic, FailureRemovesTheTemporaryFile) {
  TempDir tmp;
  fs::create_directories(tmp / "target.json");  // a directory cannot be renamed over
  write_file(tmp / "target.json/inside", "");
  EXPECT_FALSE(write_private_atomic(tmp.path(), tmp / "target.json", "x").has_value());
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"target.json"});
}

TEST(WritePrivateAtomic, KilledWriterLeavesThePreviousFileIntact) {
  TempDir tmp;
  fs::path target = tmp / "settings.json";
  const std::string old_content = "previous";
  ASSERT_TRUE(write_private_atomic(tmp.path(), target, old_content).has_value());
  const std::string new_content(48 << 20, 'n');
  for (int delay_ms : {1, 20, 60}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Killed mid-write: what one write returns does not matter.
      for (;;) (void)write_private_atomic(tmp.path(), target, new_content);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto content = read_file(target);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(*content == old_content || *content == new_content) << "size " << content->size();
    ASSERT_TRUE(write_private_atomic(tmp.path(), target, old_content).has_value());
    // The next write clears what the killed writer left.
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"settings.json"});
  }
}

}  // namespace
}  // namespace corvanta::config
