/*
 * Pins the exact wording of provider errors and the table that classifies finished checks. The
 * classification test feeds combinations of ticket, automatic flag, verdict and release through
 * one loop, then checks the payload fields for the kinds that carry them.
 */
#include "core/update/update_platform.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

TEST(ProviderErrorText, NamesEachVariantAsTheUserSeesIt) {
  // An I/O error shows its own text with no prefix, unlike the other two variants.
  EXPECT_EQ(ProviderError(IoError::other("update cancelled")).text(), "update cancelled");
  EXPECT_EQ(ProviderError(PackageManagerError{PackageFormat::arch, "/usr/bin/pacman", "No such file"}).text(),
            "Arch package manager unavailable (/usr/bin/pacman): No such file");
  EXPECT_EQ(ProviderError(UpdateError::Kind::Schema).text(), "update rejected: Schema");
  // Covers the full nesting: the provider prefix, then the update error's kind, then the package
  // reason with its two byte counts.
  EXPECT_EQ(ProviderError(UpdateError(ArtifactError::size(10, 9))).text(),
            "update rejected: Artifact(Size { expected: 10, actual: 9 })");
}

TEST(ClassifyCheckResult, LostTicketsAreStaleAndAutomaticChecksStayQuiet) {
  using Kind = CheckOutcome::Kind;
  Release newer;
  newer.artifact.version = Version{0, 3, 5};
  newer.artifact.notes = "**Faster** start";
  Release same;
  // Equal to the installed version, so it exercises the boundary where a verified release is no
  // longer an update.
  same.artifact.version = Version{0, 3, 4};
  const Version installed{0, 3, 4};
  const std::optional<UpdateError> signature = UpdateError(UpdateError::Kind::Signature);
  struct Case {
    bool current, automatic;
    FeedVerdictKind verdict;
    const Release* release;
    Kind expected;
  };
  // Apart from the Stale row, rows come in manual and automatic pairs; only the newer release
  // gives the same result in both.
  const Case cases[] = {
      {false, false, FeedVerdictKind::Verified, &newer, Kind::Stale},
      {true, false, FeedVerdictKind::Verified, &newer, Kind::Available},
      {true, true, FeedVerdictKind::Verified, &newer, Kind::Available},
      {true, false, FeedVerdictKind::Verified, &same, Kind::UpToDate},
      {true, true, FeedVerdictKind::Verified, &same, Kind::Quiet},
      {true, false, FeedVerdictKind::FetchFailed, nullptr, Kind::NoResult},
      {true, true, FeedVerdictKind::FetchFailed, nullptr, Kind::Quiet},
      {true, false, FeedVerdictKind::Rejected, nullptr, Kind::Rejected},
      {true, true, FeedVerdictKind::Rejected, nullptr, Kind::Quiet},
  };
  for (const Case& c : cases) {
    // The signature error is passed for each row, though only a manual Rejected outcome is
    // expected to carry it.
    CheckOutcome outcome = classify_check_result(c.current, c.automatic, c.verdict, signature, c.release, installed);
    EXPECT_EQ(outcome.kind, c.expected) << c.current << c.automatic << static_cast<int>(c.verdict);
    if (outcome.kind == Kind::Available) {
      // The extra parentheses keep the commas inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(outcome.version, (Version{0, 3, 5}));
      EXPECT_FALSE(outcome.notes.empty());
    }
    if (outcome.kind == Kind::Rejected) {
      EXPECT_EQ(outcome.error, signature);
    }
  }
}

}  // namespace
}  // namespace corvanta::update
