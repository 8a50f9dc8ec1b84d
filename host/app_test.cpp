/*
 * Checks the asset loader's refusals, its reads from a real temporary directory, and the default
 * configuration. The loader tests compare error texts as well as failure, so a change of wording
 * in the loader shows up here.
 */
#include "host/app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace vyx::host {
namespace {

namespace fs = std::filesystem;

TEST(HostAssetLoader, RefusesOtherUrisAndNeedsALocation) {
  HostAssetLoader none(std::nullopt);
  // "asset:" is one character shorter than the scheme, and "asse:/x" has the scheme's length but
  // not its text, so the length and the prefix are both exercised.
  for (const char* uri : {"https://example.com/a.png", "asset:", "", "asse:/x"}) {
    auto loaded = none.load(uri);
    ASSERT_FALSE(loaded.has_value()) << uri;
    EXPECT_EQ(loaded.error(), std::string("not an asset URI: ") + uri);
  }
  auto loaded = none.load("asset:/img/a.png");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "asset:/img/a.png: no asset location configured");
  EXPECT_EQ(none.location(), std::nullopt);
  EXPECT_EQ(none.second_location(), std::nullopt);
}

TEST(HostAssetLoader, ReadsFromItsDirectoryAndStaysUsableAfterAFailure) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char tmpl[] = "/tmp/vyx-host-assets-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "img");
  std::ofstream(dir / "img" / "a.png") << "png!";
  HostAssetLoader loader(AssetDirectory{dir.string()});

  auto missing = loader.load("asset:/img/none.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("none.png"), std::string::npos);
  // A path that climbs out of the directory must fail; the message is left open.
  auto escape = loader.load("asset:/../etc/passwd");
  EXPECT_FALSE(escape.has_value());
  // The same loader is used again after two failures, which shows that a failed load leaves no
  // state behind.
  auto loaded = loader.load("asset:/img/a.png");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(std::string(loaded->begin(), loaded->end()), "png!");
  EXPECT_EQ(loader.location(), std::optional<AssetLocation>(AssetDirectory{dir.string()}));
  fs::remove_all(dir);
}

TEST(HostConfig, Defaults) {
  HostConfig a = default_host_config();
  HostConfig b = default_host_config();
  // The placeholder "dev.vyx.application.app" has 23 characters.
  EXPECT_EQ(a.app_id.size(), 23u);
  EXPECT_FALSE(a.asset_location || a.data_dir || a.frame_timing);
  EXPECT_EQ(a.color_scheme, 0);
  EXPECT_EQ(a.engine_values.limits,
            (std::array<uint64_t, 8>{268435456, 4194304, 8000000, 1000000, 200000, 10, 0, 2}));
  // Each configuration has its own tables and registries.
  EXPECT_NE(a.engine_values.table, b.engine_values.table);
  EXPECT_NE(a.native_components.components, b.native_components.components);
  EXPECT_TRUE(a.native_components.components->borrow()->empty());
}

}  // namespace
}  // namespace vyx::host
