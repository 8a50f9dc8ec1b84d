/*
 * Builds a mesh's desktop row for the viewer and strips rows it must not use, so that a desktop
 * record goes out only with a refresh that answers the viewer's request.
 */
#include "src/app/workflow/viewer_projection.hpp"

namespace corvanta::app::workflow {

// With a requested sequence of 9, a refresh recorded at 9 counts and one at 8 does not. A recent
// one is also ignored once the mesh's state differs from what it left behind.
MeshDesktopRow build_mesh_desktop_row(const MeshDesktopState& state, const RefreshResult* refresh,
                                      uint64_t requested_sequence) {
  // A refresh that started before the viewer's latest request never counts.
  const bool counts = refresh && refresh->requested_sequence >= requested_sequence &&
                      refresh->state.identity == state.identity && refresh->state == state;
  MeshDesktopRow row;
  row.identity = state.identity;
  if (!state.daemon_running) {
    row.desktop_state = DesktopRowState::DaemonStopped;
  } else if (state.variant == 0) {
    row.desktop_state = DesktopRowState::First;
  } else if (state.variant == kDesktopAvailableVariant) {
    row.desktop_state = DesktopRowState::Available;
    // Without a counting refresh the row still says Available, but carries no record.
    if (counts) row.desktop = state.record;
  } else if (state.variant == 4) {
    row.desktop_state = DesktopRowState::Fifth;
  } else {
    row.desktop_state = DesktopRowState::Other;
  }
  row.fresh = counts;
  if (counts) row.generation = refresh->generation;
  return row;
}

void withhold_desktop_rows(ViewerProjection& viewer, bool stopping) {
  for (auto& [instance, row] : viewer.desktops) {
    row.fresh = false;
    row.desktop.reset();
    if (stopping) row.desktop_state = DesktopRowState::Withheld;
  }
}

}  // namespace corvanta::app::workflow
