/*
 * Checks the store file name, the line and field helpers, and the version readers of the three
 * formats. The version table feeds sample tool output through package_version_from_tool_output and
 * expects either a version or the `Target` error.
 */
#include "core/update/package_metadata.hpp"

#include <gtest/gtest.h>

#include "core/update/testing/sample_release.hpp"

namespace corvanta::update {
namespace {

TEST(PackageMetadata, FileNameCarriesTheDigestAndExtension) {
  Release release = testing::sample_release(PackageFormat::arch);
  release.artifact.sha256.fill(0);
  // One non-zero byte at the front shows digit order and letter case at once: 0xAB must give "ab",
  // then 62 zeros for the other 31 bytes.
  release.artifact.sha256[0] = 0xAB;
  std::string name = package_file_name(release);
  EXPECT_EQ(name, "package-ab" + std::string(62, '0') + ".pkg.tar.zst");
  release.target.format = PackageFormat::rpm;
  // The last digest byte is zero, so the name has a "0" right before the new extension.
  EXPECT_TRUE(package_file_name(release).ends_with("0.rpm"));
}

TEST(PackageMetadata, LinesAndFields) {
  // The blank line stays in the list as an empty entry, and the last line counts without a line
  // feed.
  EXPECT_EQ(tool_output_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(tool_output_lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(split_field_line("Key: a: b"), (std::pair<std::string_view, std::string_view>{"Key", "a: b"}));
  EXPECT_EQ(split_field_line("Key:value"), std::nullopt);
  // The comment line holds the prefix but does not start with it, so it is no second match.
  EXPECT_EQ(unique_line_value("# pkgname = x\npkgname = y\n", "pkgname = "), "y");
  EXPECT_FALSE(unique_line_value("pkgname = y\npkgname = y\n", "pkgname = "));
  EXPECT_FALSE(unique_line_value("name = y\n", "pkgname = "));
}

TEST(PackageMetadata, VersionFromToolOutput) {
  struct Case {
    PackageFormat format;
    std::string_view output;
    // No value means that the output must be refused.
    std::optional<std::string_view> version;
  };
  using enum PackageFormat;
  // Each refused row breaks a rule of its format's reader. Values are compared whole, so one space
  // after "amd64" is enough, and a blank line is refused in the deb and rpm outputs.
  const Case cases[] = {
      {deb, "Package: corvanta-linux\nVersion: 0.3.5-1\nArchitecture: amd64\n", "0.3.5"},
      {deb, "Architecture: amd64\r\nVersion: 0.3.5-1\r\nPackage: corvanta-linux\r\nExtra: x\n", "0.3.5"},
      {deb, "Package: corvanta-linux\nVersion: 0.3.5-2\nArchitecture: amd64\n", std::nullopt},
      {deb, "Package: corvanta-linux\nVersion: 0.3.5\nArchitecture: amd64\n", std::nullopt},
      {deb, "Package: corvanta-linux\n\nVersion: 0.3.5-1\nArchitecture: amd64\n", std::nullopt},
      {deb, "Package: corvanta-linux\nPackage: corvanta-linux\nVersion: 0.3.5-1\nArchitecture: amd64\n",
       std::nullopt},
      {deb, "Package: Corvanta-linux\nVersion: 0.3.5-1\nArchitecture: amd64\n", std::nullopt},
      {deb, "Package: corvanta-linux\nVersion: 0.3.5-1\nArchitecture: amd64 \n", std::nullopt},
      {deb, "Package: corvanta-linux\nVersion: 0.3.5-1\n", std::nullopt},
      {rpm, "corvanta-linux\n0.3.5\n1\nx86_64\n", "0.3.5"},
      {rpm, "corvanta-linux\n0.3.5\n2\nx86_64\n", std::nullopt},
      {rpm, "corvanta-linux\n0.3.5\n1\nnoarch\n", std::nullopt},
      {rpm, "corvanta-linux\n0.3.5\n1\nx86_64\n\n", std::nullopt},
      {arch, "# generated\npkgname = corvanta-linux\npkgver = 0.3.5-1\narch = x86_64\nsize = 9\n", "0.3.5"},
      {arch, "pkgname = corvanta-linux\npkgname = corvanta-linux\npkgver = 0.3.5-1\narch = x86_64\n",
       std::nullopt},
      {arch, "pkgname = corvanta-linux\npkgver = 0.3.5-1\narch = any\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto version = package_version_from_tool_output(c.format, c.output);
    if (c.version) {
      // ASSERT ends the test here on failure, because the next line reads the version.
      ASSERT_TRUE(version) << c.output;
      EXPECT_EQ(*version, *c.version);
    } else {
      // The error may be read only when there is no version, so this too must be an ASSERT.
      ASSERT_FALSE(version) << c.output;
      EXPECT_EQ(version.error(), UpdateError(UpdateError::Kind::Target));
    }
  }
}

}  // namespace
}  // namespace corvanta::update
