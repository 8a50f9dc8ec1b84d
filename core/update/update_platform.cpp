/*
 * Words updater errors for display and reduces a finished check to one outcome.
 * classify_check_result tests the ticket first, then the verdict, and only then applies the
 * automatic-check silence, so a lost ticket stays Stale even for an automatic check.
 */
#include "core/update/update_platform.hpp"

#include "core/update/release_notes.hpp"

namespace corvanta::update {

std::string_view format_title(PackageFormat format) {
  switch (format) {
    case PackageFormat::deb: return "Deb";
    case PackageFormat::rpm: return "Rpm";
    case PackageFormat::arch: return "Arch";
  }
  return "Deb";
}

std::string ProviderError::text() const {
  if (auto* io = std::get_if<IoError>(&value)) return io->text();
  if (auto* manager = std::get_if<PackageManagerError>(&value))
    return std::string(format_title(manager->format)) + " package manager unavailable (" + manager->tool +
           "): " + manager->detail;
  // The two earlier get_if calls rule out the other alternatives, so this get finds an
  // UpdateError.
  return "update rejected: " + std::get<UpdateError>(value).text();
}

CheckOutcome classify_check_result(bool ticket_current, bool automatic, FeedVerdictKind verdict,
                                   const std::optional<UpdateError>& rejection, const Release* release,
                                   const Version& installed) {
  using Kind = CheckOutcome::Kind;
  if (!ticket_current) return {Kind::Stale};
  CheckOutcome outcome;
  switch (verdict) {
    case FeedVerdictKind::FetchFailed: outcome.kind = Kind::NoResult; break;
    case FeedVerdictKind::Rejected:
      outcome.kind = Kind::Rejected;
      outcome.error = rejection;
      break;
    case FeedVerdictKind::Verified:
      // The comparison is strict: 0.3.4 installed against a 0.3.4 release is UpToDate, as is an
      // older or null release.
      if (release && installed < release->artifact.version) {
        outcome.kind = Kind::Available;
        outcome.notes = render_release_notes(release->artifact.notes);
        outcome.version = release->artifact.version;
      } else {
        outcome.kind = Kind::UpToDate;
      }
      break;
  }
  // Returning a fresh outcome drops the stored error together with the kind.
  if (automatic && outcome.kind != Kind::Available) return {Kind::Quiet};
  return outcome;
}

}  // namespace corvanta::update
