/*
 * Compares mesh details and reads the state of a mesh's settings for the projection. The
 * comparison feeds the projection's own equality, which decides whether a new one is published.
 */
#include "src/app/workflow/workflow_projection.hpp"

#include <tuple>

namespace corvanta::app::workflow {
namespace {

// A tuple of references, so nothing is copied and it must not outlive the record. A change in a
// field left out here would not count as a difference.
auto record_fields(const MeshRecord& r) {
  return std::tie(r.draft, r.id, r.run_state, r.progress, r.connection_operation, r.notice, r.no_member_list);
}

}  // namespace

// A state not named below answers None, so a new alternative compiles without notice.
SettingsOutcome settings_outcome(const SettingsStatus& status) {
  return std::visit(
      [](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, SettingsStatus::Saved>) return SettingsOutcome::Saved;
        if constexpr (std::is_same_v<S, SettingsStatus::Conflict>) return SettingsOutcome::ChangedElsewhere;
        if constexpr (std::is_same_v<S, SettingsStatus::Invalidated>) return SettingsOutcome::MembershipChanged;
        if constexpr (std::is_same_v<S, SettingsStatus::AccessUnsaved>) return SettingsOutcome::PartiallyApplied;
        return SettingsOutcome::None;
      },
      status.state);
}

// Written out by hand: a field added to MeshDetail must be added here too, or its changes go
// unpublished.
bool operator==(const MeshDetail& a, const MeshDetail& b) {
  return record_fields(a.record) == record_fields(b.record) && a.membership == b.membership &&
         a.recovery == b.recovery && a.operation_id == b.operation_id && a.restart_pending == b.restart_pending &&
         a.operation_running == b.operation_running && a.record_flag == b.record_flag &&
         a.external_daemon == b.external_daemon && a.membership_flag == b.membership_flag &&
         a.membership_saved == b.membership_saved;
}

// A mesh without a settings entry answers false.
bool password_cache_unavailable(const WorkflowProjection& projection, std::string_view instance) {
  const auto edit = projection.settings_edits.find(instance);
  if (edit == projection.settings_edits.end()) return false;
  const uint8_t cache = edit->second.password_cache_state;
  return cache == static_cast<uint8_t>(PasswordCacheState::Locked) ||
         cache == static_cast<uint8_t>(PasswordCacheState::Failed);
}

}  // namespace corvanta::app::workflow
