/*
 * Checks that level words survive a round trip, that the JSON reader rejects everything else, and
 * how sharing labels read. The words and messages are compared in full, so rewording one breaks a
 * test.
 */
#include "core/rules/access_level.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"

namespace corvanta::rules {
namespace {

TEST(AccessLevel, WordsRoundTripExactly) {
  for (AccessLevel level : {AccessLevel::Off, AccessLevel::Owner, AccessLevel::Admin, AccessLevel::Member}) {
    EXPECT_EQ(access_level_from_word(access_level_word(level)), level);
  }
  EXPECT_EQ(access_level_word(AccessLevel::Admin), "admin");
  // Neither case nor surrounding blanks are forgiven.
  EXPECT_EQ(access_level_from_word("Admin"), std::nullopt);
  EXPECT_EQ(access_level_from_word(" off"), std::nullopt);
  // Levels are compared by code, so their numeric order is part of the contract.
  EXPECT_LT(AccessLevel::Owner, AccessLevel::Member);
}

TEST(AccessLevel, StrictJsonReading) {
  EXPECT_EQ(parse_access_level(json::Value("member")), AccessLevel::Member);
  auto unknown = parse_access_level(json::Value("everyone"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown variant `everyone`, expected one of `off`, `owner`, `admin`, `member`");
  // A number is refused even though 3 is the code of Member.
  EXPECT_FALSE(parse_access_level(json::Value(3)));
}

TEST(SharingFeatureLabel, NamesAndViewOnly) {
  EXPECT_EQ(sharing_feature_label(false, 0), "Files");
  EXPECT_EQ(sharing_feature_label(false, 1), "File changes");
  EXPECT_EQ(sharing_feature_label(false, 2), "Shell");
  EXPECT_EQ(sharing_feature_label(true, 3), "Remote Desktop (view only)");
  EXPECT_EQ(sharing_feature_label(false, 4), "Ports");
}

}  // namespace
}  // namespace corvanta::rules
