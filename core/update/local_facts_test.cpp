/*
 * Pins the constants an installation reports and shows that the package generation follows the
 * marker file's identity, not its content.
 */
#include "core/update/local_facts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/testing/temp_dir.hpp"
#include "core/control/control_connection.hpp"

namespace corvanta::update {
namespace {

static_assert(kControlProtocol == control::kControlProtocolVersion,
              "a release must speak the control protocol this application demands");

TEST(LocalFacts, ConstantsOfThisInstallation) {
  // stat fails on this path, which gives the generation of 0 expected below.
  LocalFacts facts = local_update_facts("/nonexistent/package-format");
  // Both versions come from the package version text, so these two lines change with each new
  // version.
  EXPECT_EQ(facts.app_version, (Version{0, 3, 4}));
  EXPECT_EQ(facts.helper_version, (Version{0, 3, 4}));
  EXPECT_EQ(facts.control_protocol, 5u);
  EXPECT_EQ(facts.helper_wire_version, 2u);
  EXPECT_EQ(facts.gui_schema, 1u);
  EXPECT_EQ(facts.daemon_schema, 1u);
  EXPECT_EQ(facts.enrollment_schema, 1u);
  EXPECT_EQ(facts.package_generation, 0u);
}

TEST(LocalFacts, PackageGenerationFollowsTheMarkerFile) {
  corvanta::testing::TempDir dir;
  auto marker = dir.path() / "package-format";
  std::ofstream(marker) << "deb\n";
  LocalFacts first = local_update_facts(marker);
  EXPECT_NE(first.package_generation, 0u);
  EXPECT_EQ(local_update_facts(marker), first);

  // A reinstall replaces the file: a new inode while the old one still exists.
  auto replacement = dir.path() / "package-format.new";
  std::ofstream(replacement) << "deb\n";
  auto kept_alive = dir.path() / "old";
  std::filesystem::create_hard_link(marker, kept_alive);
  std::filesystem::rename(replacement, marker);
  LocalFacts second = local_update_facts(marker);
  EXPECT_NE(second.package_generation, first.package_generation);
  // Apart from the generation, replacing the marker may change nothing, although the content is
  // "deb" both times.
  LocalFacts expected = first;
  expected.package_generation = second.package_generation;
  EXPECT_EQ(second, expected);
}

TEST(LocalFacts, GenerationMixesInodeAndChangeTime) {
  EXPECT_EQ(package_generation(1, 0, 0), uint64_t{1} << 32);
  // The rotation loses no inode bits: bit 40 moves to 72 and wraps round to bit 8.
  EXPECT_EQ(package_generation(uint64_t{1} << 40, 0, 0), uint64_t{1} << 8);
  EXPECT_EQ(package_generation(0, 2, 3), (2 * uint64_t{1000000007}) ^ 3);
  // Negative seconds are multiplied modulo 2^64.
  EXPECT_EQ(package_generation(0, -1, 0), static_cast<uint64_t>(-1) * uint64_t{1000000007});
}

}  // namespace
}  // namespace corvanta::update
