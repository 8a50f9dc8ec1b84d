/*
 * Translates a check outcome into the view to show and, separately, into a log line. Both
 * functions return nothing for outcomes that need no report.
 */
#include "core/update/update_view_state.hpp"

namespace corvanta::update {

std::optional<UpdateViewState> check_candidate_view(const CheckOutcome& outcome, const std::string& installed,
                                                    bool installable) {
  using Kind = CheckOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Available:
      return update_view::Available{outcome.version.text(), installed, outcome.notes, installable};
    case Kind::UpToDate:
      return update_view::UpToDate{installed};
    case Kind::NoResult:
      return update_view::Failed{std::string(kFeedRetrievalFailed)};
    case Kind::Rejected: {
      // A rejection without an error counts as Malformed, which selects the parse-failure text;
      // the log line below uses the same fallback.
      auto kind = outcome.error ? outcome.error->kind : UpdateError::Kind::Malformed;
      // These three kinds show the parsing message. Other rejections, such as Withdrawn or
      // Rollback, show the generic retrieval message, so the precise reason appears only in the
      // log line.
      bool unreadable = kind == UpdateError::Kind::Malformed || kind == UpdateError::Kind::Signature ||
                        kind == UpdateError::Kind::Schema;
      return update_view::Failed{std::string(unreadable ? kFeedParseFailed : kFeedRetrievalFailed)};
    }
    case Kind::Quiet:
    case Kind::Stale:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> check_outcome_log_line(const CheckOutcome& outcome) {
  if (outcome.kind == CheckOutcome::Kind::NoResult) return "Update check: no result from the feed";
  if (outcome.kind == CheckOutcome::Kind::Rejected)
    return "Update check rejected: " + (outcome.error ? outcome.error->text() : std::string("Malformed"));
  return std::nullopt;
}

}  // namespace corvanta::update
