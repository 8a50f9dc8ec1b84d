/*
 * Pins down the source rules and error texts of media_source.hpp. Table-driven cases cover message
 * clean-up and the choice between URI and path; two further tests cover lookup across directories,
 * which needs real files, and the refused asset names.
 */
#include "host/native/media_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace vyx::host {
namespace {

using Kind = MediaFileRef::Kind;

TEST(MediaErrorMessage, KeepsTheFirstLineWithoutTheElementPrefixAndHintsAtMissingPlugins) {
  // Starts with a space because it is appended directly to the trimmed line.
  const std::string hint =
      " No installed GStreamer plug-in can play this format (H.264 / AAC need gst-libav or gst-plugins-ugly / -bad).";
  struct Case {
    std::string text;
    // The rows cover both line endings, bare colons inside an element path, a prefix with no ": "
    // after it, a plug-in note that appears only on the second line, and empty text.
    std::string expected;
  } cases[] = {
      {"Error from element /GstPlayBin:playbin0/GstURIDecodeBin:uridecodebin0: Your GStreamer installation is "
       "missing a plug-in.\nsecond line with details",
       "Your GStreamer installation is missing a plug-in." + hint},
      {"  No suitable plugins found.\r\nmore", "No suitable plugins found." + hint},
      {"Error from element without separator", "without separator"},
      {"Could not open resource for reading.\r\nfile.c(12): detail missing a plug-in", "Could not open resource for reading." + hint},
      {"  Internal data stream error.  \n", "Internal data stream error."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(media_error_message(c.text), c.expected) << c.text;
}

TEST(MediaSource, ResolvesPathsUrisAndAssets) {
  const AssetLocation dir = AssetDirectory{"/srv/assets"};
  const AssetLocation base = AssetBaseAddress{"https://cdn.example/app"};
  struct Case {
    std::string source;
    std::optional<AssetLocation> location;
    MediaFileRef expected;
  } cases[] = {
      {"asset:///movies/a.mp4", dir, {Kind::Path, "/srv/assets/movies/a.mp4"}},
      {"asset:/movies/a.mp4", base, {Kind::Uri, "https://cdn.example/app/movies/a.mp4"}},
      {"file:///tmp/clip.webm", std::nullopt, {Kind::Uri, "file:///tmp/clip.webm"}},
      {"/tmp/clip.webm", std::nullopt, {Kind::Path, "/tmp/clip.webm"}},
      {"clips/relative.webm", dir, {Kind::Path, "clips/relative.webm"}},
  };
  for (const auto& c : cases) {
    auto got = resolve_media_source(c.source, c.location);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.source << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.source;
  }
}

TEST(MediaSource, AssetListPicksTheFirstDirectoryHoldingTheFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto root = std::filesystem::temp_directory_path() / ("media-source-" + std::to_string(::getpid()));
  // Only "b" is created, so the lookup has to pass over the missing "a".
  std::filesystem::create_directories(root / "b/movies");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // lookup.
  std::ofstream(root / "b/movies/a.mp4") << "x";
  const AssetLocation dirs = AssetDirectories{{(root / "a").string(), (root / "b").string()}};
  EXPECT_EQ(resolve_media_source("asset:/movies/a.mp4", dirs)->location, (root / "b/movies/a.mp4").string());
  // With no match in any directory, the name resolves into the first one.
  EXPECT_EQ(resolve_media_source("asset:/movies/none.mp4", dirs)->location, (root / "a/movies/none.mp4").string());
  // Reached after a mismatch too, since EXPECT_EQ does not end the test.
  std::filesystem::remove_all(root);
}

TEST(MediaSource, RefusesAssetNamesThatLeaveTheDirectoryAndAssetsWithoutLocation) {
  const AssetLocation dir = AssetDirectory{"/srv/assets"};
  // Refused are ".." and "." segments, an empty segment, an empty name and a trailing slash,
  // although a directory is given each time.
  for (const std::string source : {"asset:/../secret.mp4", "asset:///movies/../../x.mp4", "asset:/a/./b.mp4",
                                   "asset:/a//b.mp4", "asset:/", "asset:/movies/"}) {
    auto got = resolve_media_source(source, dir);
    ASSERT_FALSE(got.has_value()) << source;
    EXPECT_EQ(got.error(), "not an asset URI: " + source);
  }
  // A well-formed name without a location fails with a different text.
  auto missing = resolve_media_source("asset:/movies/a.mp4", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "asset:/movies/a.mp4: no asset directory to resolve it from");
}

}  // namespace
}  // namespace vyx::host
