#pragma once
// What a viewer needs of one mesh, as the workflow projects it and each host
// entry copies it: the daemon's peer rows and the part of its status that
// decides whether desktops can be opened at all.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/shared_value.hpp"
#include "core/control/open_word.hpp"
#include "core/control/wire_rows.hpp"

namespace corvanta::control {

// The mesh state byte of a mesh's desktop record. 0, 1 and 2 are reported
// without a record; 3 is the only one in which desktops can be opened.
inline constexpr uint8_t kMeshStateRunning = 3;
inline constexpr uint8_t kMeshStateDaemonDown = 4;
inline constexpr uint8_t kMeshStateStopping = 5;

struct MeshTargetPeer {
  PeerEntryWire row;
  std::optional<std::string> label;
  friend bool operator==(const MeshTargetPeer&, const MeshTargetPeer&) = default;
};

struct MeshTargetStatus {
  std::optional<MemberRole> role;  // this device's role in the mesh, once reported
  uint8_t desktop_support = 0;     // 1: the daemon can open desktop sessions for this application
  bool peers_reported = false;     // the daemon has reported its whole peer list
  friend bool operator==(const MeshTargetStatus&, const MeshTargetStatus&) = default;
};

// Its rows are shared, so every holder's copy (the projection's, each
// viewer host's) costs a reference, not the mesh's peers.
struct MeshTarget {
  SharedList<MeshTargetPeer> peers;  // in the daemon's order; the first row of a peer id counts
  std::optional<MeshTargetStatus> status;
  friend bool operator==(const MeshTarget&, const MeshTarget&) = default;
};

// A mesh's target, when it has one, with the mesh state byte kept beside it.
struct MeshTargetCopy {
  std::optional<MeshTarget> target;
  uint8_t mesh_state = 0;
  friend bool operator==(const MeshTargetCopy&, const MeshTargetCopy&) = default;
};

}  // namespace corvanta::control
