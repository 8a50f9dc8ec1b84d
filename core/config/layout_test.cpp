/*
 * Checks the path builders as plain strings, then the instance listing and the membership stamp
 * against temporary directories.
 */
#include "core/config/layout.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

TEST(Layout, PathsBelowTheDataRoot) {
  EXPECT_EQ(config_file_path("/h"), "/h/.corvanta/config.toml");
  EXPECT_EQ(instances_root("/h"), "/h/.corvanta/peer");
  EXPECT_EQ(control_socket_path("/h", "work"), "/h/.corvanta/peer/work/control.sock");
  EXPECT_EQ(state_db_path("/h", "work"), "/h/.corvanta/peer/work/state.db");
  // The two builders start from different inputs, the configuration file and the home directory,
  // and must agree for the standard layout.
  EXPECT_EQ(peer_subdir_path(config_file_path("/h"), "work"), instance_dir("/h", "work"));
  EXPECT_EQ(peer_subdir_path("config.toml", "work"), "peer/work");
}

TEST(Layout, ListsOnlyInstancesWithAnEnrollmentIntentInByteOrder) {
  TempDir home;
  // "plain" gets a directory but no intent file, so it must be left out of the listing.
  for (const char* name : {"b", "a", "B", "plain", "owner"}) fs::create_directories(instance_dir(home.path(), name));
  for (const char* name : {"b", "a", "B"}) write_file(instance_dir(home.path(), name) / "enrollment-intent.json", "{}");
  write_file(instance_dir(home.path(), "owner") / "owner-enrollment-intent.json", "{}");
  // The byte 0xff never occurs in UTF-8. The directory has an intent file, so the name alone is
  // what excludes it.
  fs::create_directories(instances_root(home.path()) / "bad\xff");
  write_file(instances_root(home.path()) / "bad\xff" / "enrollment-intent.json", "{}");
  EXPECT_EQ(list_instance_dirs(home.path()), (std::vector<std::string>{"B", "a", "b", "owner"}));
  EXPECT_TRUE(has_enrollment_intent(home.path(), "owner"));
  EXPECT_FALSE(has_enrollment_intent(home.path(), "plain"));
  // Nothing exists below this home, so the instances root can't be opened and the list is empty.
  TempDir empty;
  EXPECT_TRUE(list_instance_dirs(empty.path()).empty());
}

TEST(Layout, MembershipStampSeesSameSizeRewrites) {
  TempDir tmp;
  fs::path dir = tmp / "peer/work";
  fs::create_directories(dir);
  fs::path config = tmp / "config.toml";
  write_file(dir / "members.bin", "1234");
  write_file(config, "");
  MembershipStamp first = membership_stamp(dir, config);
  // Four member files and the configuration file, with an entry for each even though only the
  // first and last exist.
  ASSERT_EQ(first.files.size(), 5u);
  EXPECT_TRUE(first.files[0].present.has_value());
  EXPECT_FALSE(first.files[1].present.has_value());
  EXPECT_FALSE(first.files[2].present.has_value());
  EXPECT_FALSE(first.files[3].present.has_value());
  EXPECT_TRUE(first.files[4].present.has_value());
  EXPECT_EQ(membership_stamp(dir, config), first);

  write_file(dir / "members.bin", "5678");
  // Both contents are four bytes long and could be written within one timestamp tick. Setting the
  // modification time, the second element, to a fixed past moment makes the stamps differ whatever
  // the clock resolution.
  struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "members.bin").c_str(), times, 0), 0);
  EXPECT_NE(membership_stamp(dir, config), first);
}

}  // namespace
}  // namespace corvanta::config
