#include "core/config/private_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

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

TEST(WritePrivateAtomic, WritesThroughAPrivateTemporaryName) {
  TempDir tmp;
  fs::path dir = tmp / "state/first";
  fs::path target = dir / "PendingFirstJoinSetup.json";
  ASSERT_TRUE(write_private_atomic(dir, target, "{\"a\":1}").has_value());
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_FALSE(fs::exists(dir / "PendingFirstJoinSetup.tmp"));

  // A temporary file left by a writer that died does not block later writes,
  // and a planted link there is replaced, never written through.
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

TEST(WritePrivateAtomic, ConcurrentWritersOfOneTargetNeverMixContent) {
  TempDir tmp;
  fs::path target = tmp / "setup.json";
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  std::atomic<bool> failed{false};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 20; ++i) {
      if (!write_private_atomic(tmp.path(), target, content)) failed = true;
    }
  };
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  EXPECT_FALSE(failed);
  auto content = read_file(target);
  EXPECT_TRUE(content == a || content == b);
}

TEST(WritePrivateAtomic, FailureRemovesTheTemporaryFile) {
  TempDir tmp;
  fs::create_directories(tmp / "target.json");  // a directory cannot be renamed over
  write_file(tmp / "target.json/inside", "");
  EXPECT_FALSE(write_private_atomic(tmp.path(), tmp / "target.json", "x").has_value());
  EXPECT_FALSE(fs::exists(tmp / "target.tmp"));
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
  }
}

}  // namespace
}  // namespace corvanta::config
