/*
 * Runs open_instance_lock against temporary homes. One test checks the modes and content it leaves
 * on disk, the other that each of its three steps (name check, directory, open) fails with its own
 * error.
 */
#include "core/config/instance_lock.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/config/layout.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::mode_of;
using corvanta::testing::read_file;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

TEST(InstanceLock, CreatesPrivatelyAndKeepsContent) {
  TempDir home;
  fs::path config = config_file_path(home.path());
  auto lock = open_instance_lock(config, "work");
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  EXPECT_EQ(mode_of(instance_dir(home.path(), "work")), 0700u);
  EXPECT_EQ(mode_of(instance_dir(home.path(), "work") / "instance.lock"), 0600u);

  // Stands in for text left by an earlier holder; a truncating second open would lose it.
  write_file(instance_dir(home.path(), "work") / "instance.lock", "pid 12");
  ASSERT_TRUE(open_instance_lock(config, "work").has_value());
  EXPECT_EQ(read_file(instance_dir(home.path(), "work") / "instance.lock"), "pid 12");
}

TEST(InstanceLock, ErrorsAreConfigErrors) {
  TempDir home;
  auto invalid = open_instance_lock(config_file_path(home.path()), "..");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, ConfigError::Kind::InvalidInstance);
  EXPECT_EQ(invalid.error().text(), "invalid peer instance '..'");

  // A regular file sits where the configuration directory should be, so creating the directory
  // fails before the lock file is tried.
  write_file(home / "file", "");
  auto blocked = open_instance_lock(home / "file/config.toml", "work");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, ConfigError::Kind::Io);
  EXPECT_TRUE(blocked.error().text().starts_with("mesh configuration " + (home / "file/peer/work").string() + ": "));

  // Makes instance.lock itself a directory, so the directory step succeeds and only the read-write
  // open fails.
  fs::create_directories(home / "peer/work/instance.lock/x");
  auto not_a_file = open_instance_lock(home / "config.toml", "work");
  ASSERT_FALSE(not_a_file.has_value());
  EXPECT_EQ(not_a_file.error().kind, ConfigError::Kind::LockFailed);
  EXPECT_TRUE(not_a_file.error().text().starts_with("couldn't lock mesh configuration: "));
}

}  // namespace
}  // namespace corvanta::config
