/*
 * Exercises the anchored directory chain against the real file system. Most tests open a chain
 * below a temporary home, then read, write or remove files through it and check modes, contents
 * and refusals; others start from a shared directory or from /proc. The fixture points HOME at its
 * temporary directory before a chain is opened, because that directory is the anchor. Checks that
 * need a foreign owner depend on the test process being able to change ownership. The last test
 * covers only the naming of temporary files.
 */
#include "core/config/private_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::mode_of;
using corvanta::testing::read_file;
using corvanta::testing::ScopedEnv;
using corvanta::testing::error_text;
using corvanta::testing::give_to_other_user;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

class PrivateTreeTest : public ::testing::Test {
 protected:
  TempDir home;
  // Members are built in declaration order, so `home` has to stay above this one and `base`, which
  // both use its path.
  ScopedEnv home_env{"HOME", home.path().c_str()};
  // Only the path is set here: a test that needs the directory to exist beforehand creates it.
  fs::path base = home / "cache";
};

TEST_F(PrivateTreeTest, CreatingMakesEveryDirectoryFromTheBaseDownPrivate) {
  fs::create_directory(base);
  // Starting at 0755 shows that a directory which already exists is tightened to 0700 as well, not
  // only the ones made by the call.
  fs::permissions(base, fs::perms(0755));
  auto dir = open_private_tree(base, "meshes/a", true);
  ASSERT_TRUE(dir.has_value()) << dir.error().text();
  EXPECT_EQ(mode_of(base), 0700u);
  EXPECT_EQ(mode_of(base / "meshes"), 0700u);
  EXPECT_EQ(mode_of(base / "meshes/a"), 0700u);
  EXPECT_EQ(dir->links.size(), 3u);  // cache, meshes, a below the home anchor

  ASSERT_TRUE(write_anchored_file(*dir, "PeerSettings.json", "{}").has_value());
  EXPECT_EQ(mode_of(base / "meshes/a/PeerSettings.json"), 0600u);
  EXPECT_EQ(read_anchored_file(*dir, "PeerSettings.json"), "{}");
  // The second write goes over an existing file, so it covers replacement as well as creation.
  ASSERT_TRUE(write_anchored_file(*dir, "PeerSettings.json", "{\"a\":1}").has_value());
  EXPECT_EQ(read_file(base / "meshes/a/PeerSettings.json"), "{\"a\":1}");
  // One entry after two writes means that neither write left its temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "meshes/a"), fs::directory_iterator()), 1);
}

TEST_F(PrivateTreeTest, RefusesLinksAndForeignDirectoriesBelowTheAnchor) {
  fs::create_directories(base);
  fs::create_directories(home / "elsewhere");
  fs::create_directory_symlink(home / "elsewhere", base / "meshes");
  // With `create` set, the walk still has to stop at the link instead of making `a` inside the
  // link's target.
  auto linked = open_private_tree(base, "meshes/a", true);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().text(), kUnsafePrivateDir);
  EXPECT_EQ(linked.error().code, EACCES);

  fs::remove(base / "meshes");
  fs::create_directory(base / "meshes");
  // Changing an owner normally needs privileges, so this check runs only where the helper reports
  // success.
  if (give_to_other_user(base / "meshes")) {
    EXPECT_EQ(error_text(open_private_tree(base, "meshes", false)), kUnsafePrivateDir);
  }

  EXPECT_EQ(error_text(open_private_tree(base, "/abs", true)), kUnsafePrivateDir);
  // The path is refused outright and not shortened to `b`, even though `a` does not exist.
  EXPECT_EQ(error_text(open_private_tree(base, "a/../b", true)), kUnsafePrivateDir);
}

TEST_F(PrivateTreeTest, MissingDirectoriesAreNotCreatedWithoutCreate) {
  auto dir = open_private_tree(base, "meshes/a", false);
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().not_found());
  // Even the first missing directory must not appear.
  EXPECT_FALSE(fs::exists(base));
}

TEST(PrivateTreeOutsideHome, LinkInAWorldWritableDirectoryIsNeverFollowed) {
  TempDir home;
  TempDir shared;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  // Mode 01777 lets any user add entries, as in /tmp. The directory lies outside HOME, so the walk
  // starts at "/" and meets `u` as an ordinary component.
  fs::permissions(shared.path(), fs::perms(01777));
  fs::create_directory(shared / "real");
  fs::create_directory_symlink(shared / "real", shared / "u");
  EXPECT_FALSE(open_private_tree(shared / "u", "cache", true).has_value());
  // Looks behind the link, since a refusal that came after creating the directory would still have
  // followed it.
  EXPECT_FALSE(fs::exists(shared / "real/cache"));

  auto direct = open_private_tree(shared / "real", "cache", true);
  ASSERT_TRUE(direct.has_value()) << direct.error().text();
  EXPECT_EQ(mode_of(shared / "real/cache"), 0700u);
}

TEST_F(PrivateTreeTest, DirectorySwappedForALinkAfterOpeningFailsTheRead) {
  auto dir = open_private_tree(base, "meshes/a", true);
  ASSERT_TRUE(dir.has_value());
  write_file(base / "meshes/a/f", "secret");
  // The open descriptors keep reaching the moved directory, and the link makes the old path lead
  // there too. Only checking the chain again can reveal the swap.
  fs::rename(base / "meshes", home / "moved");
  fs::create_directory_symlink(home / "moved", base / "meshes");
  auto read = read_anchored_file(*dir, "f");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), kUnsafePrivateDir);
  EXPECT_FALSE(write_anchored_file(*dir, "g", "x").has_value());
  EXPECT_FALSE(fs::exists(home / "moved/a/g"));
}

TEST_F(PrivateTreeTest, ReadsAreBoundedAndRefuseLinksAndForeignFiles) {
  auto dir = open_private_tree(base, "", true);
  ASSERT_TRUE(dir.has_value());
  // 4097 bytes is one over the bound and 4096 is exactly at it, so the pair shows that the bound
  // is inclusive.
  write_file(base / "big", std::string(4097, 'x'));
  write_file(base / "fits", std::string(4096, 'x'));
  auto big = read_anchored_file(*dir, "big", 4096);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(), kPrivateFileOverBound);
  // The code must differ from that of an unsafe directory, so that callers can tell the two cases
  // apart.
  EXPECT_NE(big.error().code, EACCES);
  EXPECT_EQ(read_anchored_file(*dir, "fits", 4096)->size(), 4096u);
  EXPECT_EQ(read_anchored_file(*dir, "big")->size(), 4097u);

  fs::create_symlink(base / "fits", base / "link");
  EXPECT_FALSE(read_anchored_file(*dir, "link").has_value());
  if (give_to_other_user(base / "fits")) {
    EXPECT_EQ(error_text(read_anchored_file(*dir, "fits")), kUnsafePrivateDir);
    EXPECT_EQ(error_text(write_anchored_file(*dir, "fits", "y")), kUnsafePrivateDir);
  }
  EXPECT_FALSE(read_anchored_file(*dir, "../etc").has_value());
}

TEST(PrivateTreeBound, FileLongerThanItsRecordedSizeFailsTheBound) {
  // /proc files report size 0 and then read longer: the bound must hold on
  // what is read, not only on the size seen before reading.
  auto dir = open_private_tree("/proc/self", "", false);
  // Opened without `create`, which would try to set modes inside /proc.
  ASSERT_TRUE(dir.has_value()) << dir.error().text();
  EXPECT_EQ(error_text(read_anchored_file(*dir, "status", 16)), kPrivateFileOverBound);
  // Without a bound the read has to go on to the end of the file, since the recorded size of 0
  // says nothing about its length.
  auto whole = read_anchored_file(*dir, "status");
  ASSERT_TRUE(whole.has_value());
  EXPECT_GT(whole->size(), 16u);
}

TEST_F(PrivateTreeTest, RemovingAMissingFileIsAnError) {
  auto dir = open_private_tree(base, "", true);
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(remove_anchored_file(*dir, "absent").error().not_found());
  write_file(base / "present", "");
  EXPECT_TRUE(remove_anchored_file(*dir, "present").has_value());
  EXPECT_FALSE(fs::exists(base / "present"));
}

TEST(PrivateTempName, NamesTheTargetAndIsUnique) {
  std::string first = private_temp_name("/x/PeerSettings.json");
  std::string second = private_temp_name("/x/PeerSettings.json");
  EXPECT_TRUE(first.starts_with(".PeerSettings.json." + std::to_string(::getpid()) + "."));
  EXPECT_TRUE(first.ends_with(".tmp"));
  // Both names share target and process, so the counter keeps them apart even if the clock returns
  // the same value twice.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace corvanta::config
