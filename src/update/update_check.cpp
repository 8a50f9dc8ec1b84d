/*
 * Turns one fetch of the feed into an outcome for the user interface, and leaves an available
 * release in a shared slot. The ticket can lose its validity at any moment, so it is asked again
 * after each longer step instead of once at the start. A verified feed also triggers the store
 * cleanup, before the release is published.
 */
#include "src/update/update_check.hpp"

#include "core/update/release_rules.hpp"
#include "src/update/store_cleanup.hpp"
#include "src/update/update_transport.hpp"

namespace corvanta::update {

CheckedFeed check_feed(const CheckTicket& ticket, const CancelFlag& cancel, const HttpClient& client,
                       const FeedConfig& config, const LocalFacts& facts) {
  FeedVerdict verdict = check_feed_response(fetch_feed(client, config, *cancel), config);
  const Release* release = std::get_if<Release>(&verdict);
  bool current = ticket_is_current(ticket);
  // Only a newer release is judged for compatibility; the same or an older version goes straight
  // to the classification below.
  if (release && current && facts.app_version < release->artifact.version) {
    if (auto compatible = check_release_compatibility(*release, facts); !compatible) {
      // Judged against the ticket as it is now: a check that lost it while
      // judging still reports the refusal.
      if (ticket.automatic && ticket_is_current(ticket)) return {{CheckOutcome::Kind::Quiet}, std::nullopt};
      // Neither return in this branch sets `verified`, so run() skips the cleanup after a refusal.
      CheckOutcome rejected{CheckOutcome::Kind::Rejected};
      rejected.error = compatible.error();
      return {std::move(rejected), std::nullopt};
    }
  }
  std::optional<UpdateError> rejection;
  FeedVerdictKind kind = FeedVerdictKind::Verified;
  if (std::holds_alternative<FeedFetchError>(verdict)) kind = FeedVerdictKind::FetchFailed;
  if (auto* error = std::get_if<UpdateError>(&verdict)) {
    kind = FeedVerdictKind::Rejected;
    rejection = *error;
  }
  // One answer serves both the classification and `verified`, so the two cannot disagree about the
  // ticket.
  bool current_now = ticket_is_current(ticket);
  CheckedFeed checked{
      classify_check_result(current_now, ticket.automatic, kind, rejection, release, facts.app_version),
      std::nullopt, current_now && kind == FeedVerdictKind::Verified};
  // Moved out only after the classification, because `release` points into `verdict`.
  if (checked.outcome.kind == CheckOutcome::Kind::Available) checked.release = std::move(*std::get_if<Release>(&verdict));
  return checked;
}

CheckOutcome UpdaterCheckJob::run() {
  LocalFacts facts = facts_();
  CheckedFeed checked = check_feed(begun_.ticket, begun_.cancel, *client_, *config_, facts);
  // Housekeeping only: a busy or failing store is cleaned by a later check.
  if (checked.verified && store_) (void)clean_update_store(*store_);
  // Other outcomes leave the slot as it was.
  if (checked.outcome.kind != CheckOutcome::Kind::Available || !checked.release) return checked.outcome;
  CheckResult result{std::move(*checked.release), checked.outcome, begun_.ticket, begun_.cancel};
  *found_->lock_ignoring_poison() = std::move(result);
  return checked.outcome;
}

}  // namespace corvanta::update
