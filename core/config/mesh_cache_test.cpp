/*
 * Checks the mesh cache against real files in a temporary home directory. The tests write through
 * the cache functions, then look at modes, content and links on disk, or plant content by hand and
 * read it back through the cache. Between them they pin down that bad or missing content reads as
 * nothing and that paths outside the root are refused before anything is created.
 */
#include "core/config/mesh_cache.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::mode_of;
using corvanta::testing::read_file;
using corvanta::testing::ScopedEnv;
using corvanta::testing::error_text;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

class MeshCacheTest : public ::testing::Test {
 protected:
  // The members below are initialized from home, so it has to be declared first; it also outlives
  // them on destruction.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  fs::path root = home / ".cache/corvanta";
  MeshCacheDir cache = mesh_cache_dir(root, "work");
};

TEST_F(MeshCacheTest, MissingDirectoryReadsAsNothing) {
  EXPECT_FALSE(read_cached_peer_settings(cache).has_value());
  EXPECT_FALSE(read_launched_snapshot(cache).has_value());
  EXPECT_TRUE(read_peer_order(cache).empty());
  EXPECT_FALSE(is_stopped_by_user(cache));
  // Clearing a marker that is not there is a success, not an error.
  EXPECT_TRUE(set_stopped_by_user(cache, false).has_value());
  remove_launched_snapshot(cache);
  // Neither the reads nor the two removals may create the cache root as a side effect.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(MeshCacheTest, WritingCreatesPrivateDirectoriesAndReadsBack) {
  fs::create_directories(root);
  ASSERT_TRUE(write_peer_settings_cache(cache, default_peer_settings("work")).has_value());
  EXPECT_EQ(mode_of(root / "meshes"), 0700u);
  EXPECT_EQ(mode_of(root / "meshes/work"), 0700u);
  EXPECT_EQ(mode_of(root / "meshes/work/PeerSettings.json"), 0600u);
  EXPECT_EQ(read_cached_peer_settings(cache), default_peer_settings("work"));

  // Content planted by hand tries the decoder: a repeated key here, and text after the object
  // below, each void the cached copy.
  write_file(root / "meshes/work/PeerSettings.json", "{\"instance\":\"a\",\"instance\":\"a\"}");
  EXPECT_FALSE(read_cached_peer_settings(cache).has_value());
  write_file(root / "meshes/work/PeerSettings.json", "{\"instance\":\"a\"} x");
  EXPECT_FALSE(read_cached_peer_settings(cache).has_value());
  // Unknown keys and surrounding whitespace are accepted, and absent fields take their defaults.
  // The instance comes from the content, so the result is that of "a" although the directory is
  // "work".
  write_file(root / "meshes/work/PeerSettings.json", " {\"instance\":\"a\",\"other\":[1,{}]}\n");
  EXPECT_EQ(read_cached_peer_settings(cache), default_peer_settings("a"));
}

TEST_F(MeshCacheTest, SnapshotAndStoppedMarker) {
  ASSERT_TRUE(write_launched_snapshot(cache, "fp-1").has_value());
  EXPECT_EQ(read_launched_snapshot(cache), "fp-1");
  // The byte 0xff can't occur in UTF-8, so the read gives nothing although the file is there.
  write_file(root / "meshes/work/LaunchedSnapshot", "bad\xff");
  EXPECT_FALSE(read_launched_snapshot(cache).has_value());
  remove_launched_snapshot(cache);
  EXPECT_FALSE(fs::exists(root / "meshes/work/LaunchedSnapshot"));

  ASSERT_TRUE(set_stopped_by_user(cache, true).has_value());
  EXPECT_TRUE(is_stopped_by_user(cache));
  EXPECT_EQ(read_file(root / "meshes/work/StoppedByUser"), "");
  ASSERT_TRUE(set_stopped_by_user(cache, false).has_value());
  EXPECT_FALSE(is_stopped_by_user(cache));

  // A planted link is neither believed nor removed.
  write_file(home / "elsewhere", "");
  fs::create_symlink(home / "elsewhere", root / "meshes/work/StoppedByUser");
  EXPECT_FALSE(is_stopped_by_user(cache));
  // Clearing finds no marker it can read and returns success early, which is why the link stays.
  EXPECT_TRUE(set_stopped_by_user(cache, false).has_value());
  EXPECT_TRUE(fs::is_symlink(root / "meshes/work/StoppedByUser"));
  // Writing replaces the link itself; the file it pointed at is untouched.
  write_file(home / "elsewhere", "keep");
  ASSERT_TRUE(set_stopped_by_user(cache, true).has_value());
  EXPECT_FALSE(fs::is_symlink(root / "meshes/work/StoppedByUser"));
  EXPECT_EQ(read_file(home / "elsewhere"), "keep");
}

TEST_F(MeshCacheTest, PeerOrderMustBeOneArrayOfStrings) {
  fs::create_directories(root / "meshes/work");
  struct Case {
    std::string content;
    std::vector<std::string> ids;
  };
  // Text after the array, an object, a mixed array and an empty file all give an empty list. For
  // ["a",1] the valid "a" is dropped as well.
  for (const auto& [content, ids] : std::vector<Case>{
           {"[\"a\",\"b\"]\n", {"a", "b"}},
           {"[\"a\",\"b\"]x", {}},
           {"{}", {}},
           {"[\"a\",1]", {}},
           {"", {}},
       }) {
    write_file(root / "meshes/work/PeerOrder.json", content);
    EXPECT_EQ(read_peer_order(cache), ids) << content;
  }
}

TEST_F(MeshCacheTest, PathRulesOfTheRoot) {
  EXPECT_EQ(error_text(read_private_file(root, "")), "cache filename missing");
  EXPECT_EQ(error_text(write_private_file(root, "meshes/..", "x")), "cache filename missing");
  // Seen from .cache/corvanta this directory is ../../other/work, so the write is refused before
  // its walk could create home/other.
  MeshCacheDir outside{home / "other/work", root};
  EXPECT_FALSE(write_launched_snapshot(outside, "x").has_value());
  EXPECT_EQ(error_text(write_launched_snapshot(outside, "x")), "cache path escaped its root");
  EXPECT_FALSE(fs::exists(home / "other"));
}

}  // namespace
}  // namespace corvanta::config
