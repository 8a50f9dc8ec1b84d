/*
 * Checks how asset URIs become names, paths and bytes. The fixture gives each test a fresh
 * temporary root with two trees, a and b, and puts logo.svg under b alone, so a list lookup that
 * starts at a has to move on to b.
 */
#include "vyx/engine/assets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vyx {
namespace {

namespace fs = std::filesystem;

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array rather than a
    // pointer to a literal.
    char tmpl[] = "/tmp/vyx-assets-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "a" / "img");
    fs::create_directories(root_ / "b" / "img");
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // test reads it.
    std::ofstream(root_ / "b" / "img" / "logo.svg") << "<svg/>";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST(AssetName, TakesTheNameAndRefusesEscapes) {
  EXPECT_EQ(asset_name("asset:/img/a.png"), "img/a.png");
  EXPECT_EQ(asset_name("asset:///img/a.png"), "img/a.png");
  for (const char* bad : {"asset:", "asset:/", "https://x/a.png", "", "asset:/../etc/passwd",
                          "asset:/img/../../x", "asset:/img//a", "asset:/./a"}) {
    EXPECT_FALSE(asset_name(bad)) << bad;
  }
}

TEST_F(AssetsTest, ResolvesEachLocationForm) {
  EXPECT_EQ(resolve_asset(AssetBaseAddress{"https://h/app"}, "asset:/x.png"), "https://h/app/x.png");
  // A base that already ends in a slash gets no second one.
  EXPECT_EQ(resolve_asset(AssetBaseAddress{"https://h/app/"}, "asset:/x.png"), "https://h/app/x.png");
  std::string a = (root_ / "a").string();
  std::string b = (root_ / "b").string();
  EXPECT_EQ(resolve_asset(AssetDirectory{b + "/"}, "asset:/img/logo.svg"), b + "/img/logo.svg");
  // A list takes the first directory that holds the asset, else the first.
  EXPECT_EQ(resolve_asset(AssetDirectories{{a, b}}, "asset:/img/logo.svg"), b + "/img/logo.svg");
  EXPECT_EQ(resolve_asset(AssetDirectories{{a, b}}, "asset:/img/none.svg"), a + "/img/none.svg");
  EXPECT_FALSE(resolve_asset(AssetDirectories{}, "asset:/img/logo.svg"));
}

TEST_F(AssetsTest, ReadsFromDirectoriesAndReportsFailures) {
  auto bytes = read_asset(AssetDirectories{{(root_ / "a").string(), (root_ / "b").string()}},
                          "asset:/img/logo.svg");
  // Stops the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "<svg/>");
  auto missing = read_asset(AssetDirectory{root_.string()}, "asset:/nope.png");
  ASSERT_FALSE(missing);
  // The wording is strerror's for a file that does not exist.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(read_asset(AssetDirectory{root_.string()}, "asset:/../x").error(),
            "not an asset URI: asset:/../x");
}

}  // namespace
}  // namespace vyx
