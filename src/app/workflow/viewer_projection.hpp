#pragma once
// What the remote desktop viewer engine needs to know of each mesh's desktop
// hosts: one row per mesh, answered for the viewer's requested sequence.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/app/desktop_state.hpp"

namespace corvanta::app::workflow {

// The refresh of a mesh that left `state` behind; it counts for the viewer
// only when it started after the viewer's latest request.
struct RefreshResult {
  MeshDesktopState state;
  uint64_t generation = 0;
  uint64_t requested_sequence = 0;
};

enum class DesktopRowState : uint8_t { First = 0, Fifth = 1, Other = 2, Available = 3, DaemonStopped = 4, Withheld = 5 };

struct MeshDesktopRow {
  bool fresh = false;
  uint64_t generation = 0;
  DesktopRowState desktop_state = DesktopRowState::First;
  std::optional<control::MeshTarget> desktop;  // the record of an available desktop, only when fresh
  DaemonIdentity identity;
  friend bool operator==(const MeshDesktopRow&, const MeshDesktopRow&) = default;
};

struct ViewerProjection {
  uint64_t sequence = 0;
  std::map<std::string, MeshDesktopRow, std::less<>> desktops;
  bool stopping = false;
  friend bool operator==(const ViewerProjection&, const ViewerProjection&) = default;
};

MeshDesktopRow build_mesh_desktop_row(const MeshDesktopState& state, const RefreshResult* refresh,
                                      uint64_t requested_sequence);

// The rows withheld from a viewer whose request is newer than the build, or
// from any viewer once the workflow stops.
void withhold_desktop_rows(ViewerProjection& viewer, bool stopping);

}  // namespace corvanta::app::workflow
