/*
 * Tests the delay before the next check, the mapping from outcomes to views, the log wording and
 * the equality of view states. The rejected helper builds the failed outcomes that the view and
 * log tests share.
 */
#include "core/update/update_view_state.hpp"

#include <gtest/gtest.h>

#include "core/update/check_schedule.hpp"

namespace corvanta::update {
namespace {

TEST(CheckDelay, CountsADayFromTheLastCheck) {
  // The times straddle one day of 86400 seconds: a check 86399 seconds ago leaves 1 second to
  // wait, and one 86400 seconds ago leaves none. A last check ahead of the clock waits a full day
  // and is the only row that sets the flag. In the final row, a stored time of 0 counts as a real
  // check, unlike an absent one.
  struct Case {
    uint64_t now;
    std::optional<uint64_t> last;
    CheckDelay expected;
  } cases[] = {
      {1'000'000, std::nullopt, {0, false}},
      {1'000'000, 1'000'000, {86400, false}},
      {1'000'000, 1'000'000 - 86399, {1, false}},
      {1'000'000, 1'000'000 - 86400, {0, false}},
      {1'000'000, 1'000'000 - 86401, {0, false}},
      {1'000'000, 1'000'000 + 3600, {86400, true}},
      {0, 0, {86400, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_delay(c.now, c.last), c.expected) << c.now << " " << c.last.value_or(0);
}

CheckOutcome rejected(UpdateError::Kind kind) {
  // Aggregate initialization sets only the kind; notes and version keep their defaults.
  CheckOutcome outcome{CheckOutcome::Kind::Rejected};
  outcome.error = UpdateError(kind);
  return outcome;
}

TEST(CheckCandidateView, MapsEveryOutcomeToItsView) {
  CheckOutcome available{CheckOutcome::Kind::Available, "Fixes.", Version{0, 3, 5}};
  // Withdrawn and Rollback stand for the rejections that fall outside the parsing group, so they
  // expect the retrieval text. Quiet and Stale expect no view at all, which differs from expecting
  // an Idle view.
  struct Case {
    CheckOutcome outcome;
    std::optional<UpdateViewState> expected;
  } cases[] = {
      {available, update_view::Available{"0.3.5", "0.3.4", "Fixes.", true}},
      {{CheckOutcome::Kind::UpToDate}, update_view::UpToDate{"0.3.4"}},
      {{CheckOutcome::Kind::NoResult}, update_view::Failed{std::string(kFeedRetrievalFailed)}},
      {rejected(UpdateError::Kind::Malformed), update_view::Failed{std::string(kFeedParseFailed)}},
      {rejected(UpdateError::Kind::Signature), update_view::Failed{std::string(kFeedParseFailed)}},
      {rejected(UpdateError::Kind::Schema), update_view::Failed{std::string(kFeedParseFailed)}},
      {rejected(UpdateError::Kind::Withdrawn), update_view::Failed{std::string(kFeedRetrievalFailed)}},
      {rejected(UpdateError::Kind::Rollback), update_view::Failed{std::string(kFeedRetrievalFailed)}},
      {{CheckOutcome::Kind::Quiet}, std::nullopt},
      {{CheckOutcome::Kind::Stale}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_candidate_view(c.outcome, "0.3.4", true), c.expected);
}

TEST(CheckOutcomeLogLine, NamesTheFailureOnly) {
  EXPECT_EQ(check_outcome_log_line({CheckOutcome::Kind::NoResult}), "Update check: no result from the feed");
  EXPECT_EQ(check_outcome_log_line(rejected(UpdateError::Kind::Signature)), "Update check rejected: Signature");
  // A quiet outcome must give no line at all, not an empty string.
  EXPECT_EQ(check_outcome_log_line({CheckOutcome::Kind::Quiet}), std::nullopt);
}

TEST(UpdateViewState, EqualityComparesEveryPayloadField) {
  UpdateViewState a = update_view::Available{"0.3.5", "0.3.4", "n", true};
  EXPECT_EQ(a, (UpdateViewState{update_view::Available{"0.3.5", "0.3.4", "n", true}}));
  // Only the installable flag differs here, and below only the total, so leaving either field out
  // of the comparison would fail the test.
  EXPECT_NE(a, (UpdateViewState{update_view::Available{"0.3.5", "0.3.4", "n", false}}));
  EXPECT_NE((UpdateViewState{update_view::Downloading{1, 2}}), (UpdateViewState{update_view::Downloading{1, 3}}));
  EXPECT_NE((UpdateViewState{update_view::Idle{}}), (UpdateViewState{update_view::Installing{}}));
}

}  // namespace
}  // namespace corvanta::update
