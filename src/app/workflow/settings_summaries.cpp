/*
 * Joins the settings edits to the mesh rows by instance and words each draft found into its row's
 * summary.
 */
#include "src/app/workflow/settings_summaries.hpp"

namespace corvanta::app::workflow {

void attach_settings_summaries(WorkflowProjection& projection) {
  const texts::ToggleState approval = projection.require_approval ? texts::ToggleState::On : texts::ToggleState::Off;
  for (MeshRow& row : projection.meshes) {
    const auto edit = projection.settings_edits.find(row.instance);
    if (edit == projection.settings_edits.end()) {
      // Drops a summary left from an entry that is gone.
      row.settings.reset();
      continue;
    }
    row.settings = texts::settings_summary(edit->second.draft, approval, texts::ToggleState::Unavailable);
  }
}

}  // namespace corvanta::app::workflow
