/*
 * Checks the release and artifact rules, including which error wins when several rules fail at
 * once. Compatibility cases start from the sample release, apply a small change and judge it
 * against one fixed installation. Artifact cases vary the arguments against a manifest prepared in
 * the test. The last test fixes the text form of the errors.
 */
#include "core/update/release_rules.hpp"

#include <gtest/gtest.h>

#include "core/update/testing/sample_release.hpp"

namespace corvanta::update {
namespace {

// Only the two versions are set. The schema, protocol and wire-version cases therefore depend on
// the default values in LocalFacts.
LocalFacts installed() {
  LocalFacts facts;
  facts.app_version = {0, 3, 4};
  facts.helper_version = {0, 3, 4};
  return facts;
}

// Changes a fresh sample on each call, so no edit carries over to the next case. The parameter is
// a plain function pointer, so the lambdas passed here cannot capture anything.
Expected<void, UpdateError> verdict(void (*change)(Release&)) {
  Release release = testing::sample_release();
  change(release);
  return check_release_compatibility(release, installed());
}

TEST(ReleaseCompatibility, FirstFailingRuleDecides) {
  using Kind = UpdateError::Kind;
  EXPECT_TRUE(verdict([](Release&) {}));
  // Equal versions pass: release 0.3.4 on app 0.3.4 is not a rollback.
  EXPECT_TRUE(verdict([](Release& r) { r.artifact.version = {0, 3, 4}; }));
  // The second version is the resident minimum. 0.3.4 just meets the installed helper, while 0.3.5
  // in the table below does not.
  EXPECT_TRUE(verdict([](Release& r) { r.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 3, 4}, 2}; }));
  EXPECT_TRUE(verdict([](Release& r) { r.compatibility.gui_schema = 2; }));
  const std::pair<void (*)(Release&), Kind> failing[] = {
      {[](Release& r) { r.compatibility.control_protocol = 6; }, Kind::Compatibility},
      {[](Release& r) { r.compatibility.minimum_app = {0, 3, 5}; }, Kind::Compatibility},
      {[](Release& r) { r.compatibility.gui_schema = 0; }, Kind::Rollback},
      {[](Release& r) { r.compatibility.daemon_schema = 0; }, Kind::Rollback},
      {[](Release& r) { r.compatibility.enrollment_schema = 0; }, Kind::Rollback},
      {[](Release& r) { r.artifact.version = {0, 3, 3}; }, Kind::Rollback},
      {[](Release& r) { r.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 3, 5}, 2}; }, Kind::Compatibility},
      {[](Release& r) { r.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 3, 0}, 3}; }, Kind::Compatibility},
      // An older release that also breaks a later rule is still a rollback.
      {[](Release& r) { r.artifact.version = {0, 3, 3}; r.compatibility.control_protocol = 6; }, Kind::Rollback},
  };
  for (size_t i = 0; i < std::size(failing); ++i) {
    auto result = verdict(failing[i].first);
    // Stops the test here on an unexpected success, because error() may not be read from a result
    // that holds a value.
    ASSERT_FALSE(result) << i;
    EXPECT_EQ(result.error(), failing[i].second) << i;
  }
}

TEST(ArtifactCheck, ComparesSizeDigestAndProductVersion) {
  Manifest manifest = testing::sample_release().artifact;
  manifest.size = 10;
  manifest.version = {0, 3, 6};
  Sha256 other = manifest.sha256;
  // Flipping one bit of the last byte gives a digest that differs as little as possible, so a
  // comparison that stopped early would be caught.
  other[31] ^= 1;
  EXPECT_TRUE(check_artifact(manifest, 10, manifest.sha256, "0.3.6"));
  EXPECT_EQ(check_artifact(manifest, 11, manifest.sha256, "0.3.6").error(), ArtifactError::oversize());
  // Size and digest are both wrong here, and the size is reported because it is tested first.
  EXPECT_EQ(check_artifact(manifest, 9, other, "0.3.6").error(), ArtifactError::size(10, 9));
  EXPECT_EQ(check_artifact(manifest, 10, other, "0.3.6").error(), ArtifactError::hash());
  EXPECT_EQ(check_artifact(manifest, 10, manifest.sha256, std::nullopt).error(),
            ArtifactError::product_version(std::nullopt));
  EXPECT_EQ(check_artifact(manifest, 10, manifest.sha256, "0.3.5").error(), ArtifactError::product_version("0.3.5"));
  // Starting with the right version is not enough: the suffix makes the whole text a mismatch.
  EXPECT_EQ(check_artifact(manifest, 10, manifest.sha256, "0.3.6-1").error(),
            ArtifactError::product_version("0.3.6-1"));
}

TEST(UpdateErrorText, NamesTheVariantAndItsFields) {
  EXPECT_EQ(UpdateError(UpdateError::Kind::Schema).text(), "Schema");
  EXPECT_EQ(UpdateError(UpdateError::Kind::RevalidationRequired).text(), "RevalidationRequired");
  EXPECT_EQ(UpdateError(ArtifactError::size(10, 9)).text(), "Artifact(Size { expected: 10, actual: 9 })");
  EXPECT_EQ(UpdateError(ArtifactError::oversize()).text(), "Artifact(Oversize)");
  EXPECT_EQ(ArtifactError::product_version("0.3.5").text(), "ProductVersion { found: Some(\"0.3.5\") }");
  EXPECT_EQ(ArtifactError::product_version(std::nullopt).text(), "ProductVersion { found: None }");
  // The five characters a, quote, b, backslash and line feed come out as eight, since the last two
  // and the quote are escaped. The error text thus stays on one line.
  EXPECT_EQ(ArtifactError::product_version("a\"b\\\n").text(), "ProductVersion { found: Some(\"a\\\"b\\\\\\n\") }");
}

}  // namespace
}  // namespace corvanta::update
