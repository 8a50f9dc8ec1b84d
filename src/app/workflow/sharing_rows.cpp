/*
 * Gives each mesh row of a projection its desktop sharing status, or none. The row's instance
 * picks the hosting entry, which is read through a struct of pointers into it, so an entry must
 * not be replaced while its status is being worded. The settings draft alone decides whether
 * sharing counts as shown.
 */
#include "src/app/workflow/sharing_rows.hpp"

namespace corvanta::app::workflow {

texts::DesktopHostState desktop_host_state(const HostingEntry& entry) {
  return texts::DesktopHostState{
      .status = entry.status.status ? &*entry.status.status : nullptr,
      .read_error = entry.status.decode_failure ? &*entry.status.decode_failure : nullptr,
      .last_outcome = entry.consent_reply ? &*entry.consent_reply : nullptr,
      .awaiting_confirmation = entry.consent_pending.active,
      .in_flight = entry.consent_action,
  };
}

bool sharing_shown(const WorkflowProjection& projection, const std::string& mesh_id) {
  // A mesh without settings edits counts as not shared.
  const auto edits = projection.settings_edits.find(mesh_id);
  return edits != projection.settings_edits.end() && edits->second.draft.desktop_access != AccessLevel::Off;
}

void attach_sharing_statuses(WorkflowProjection& projection) {
  for (MeshRow& row : projection.meshes) {
    const auto entry = projection.hosting_entries.find(row.instance);
    if (entry == projection.hosting_entries.end()) {
      row.sharing.reset();
      continue;
    }
    const texts::DesktopHostState state = desktop_host_state(entry->second);
    row.sharing = texts::sharing_status(row.instance, sharing_shown(projection, row.instance), &state);
  }
}

}  // namespace corvanta::app::workflow
