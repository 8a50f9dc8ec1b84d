#pragma once
// A mesh's remote desktop state as the model keeps it for the viewer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/control/mesh_target.hpp"

namespace corvanta::app {

// How the model identifies a mesh's daemon: `id` names the mesh and this
// device in it, `value` rises whenever the instance's configuration block is
// replaced. Restarting the daemon changes neither.
struct DaemonIdentity {
  std::array<uint8_t, 16> id{};
  uint64_t value = 0;
  friend bool operator==(const DaemonIdentity&, const DaemonIdentity&) = default;
};

// The first 16 bytes of SHA-256(configured mesh id, 0x00, own peer id).
std::array<uint8_t, 16> daemon_identity_id(std::string_view config_mesh_id, std::string_view own_peer_id);

// The model's desktop state of one mesh. `variant` is the model's variant
// index; the available one carries the mesh's desktop record.
struct MeshDesktopState {
  uint8_t variant = 0;
  std::optional<control::MeshTarget> record;
  DaemonIdentity identity;
  bool daemon_running = false;
  friend bool operator==(const MeshDesktopState&, const MeshDesktopState&) = default;
};

// The record last made for a mesh and what it was made from: the rows are
// compared by identity, so a snapshot of a mesh whose daemon reported
// nothing new reuses the record instead of copying every peer again.
struct DesktopRecordMemo {
  SharedList<control::PeerEntryWire> peers;
  std::optional<SharedList<control::MemberRowWire>> members;
  std::optional<control::MemberRole> role;
  bool desktop_viewer = false;
  bool peers_reported = false;
  control::MeshTarget record;
};

// Variants: the mesh is stopped though its daemon runs; running with its
// peer list read (the only one with a record); anything else (starting,
// attaching, running before its first peer list); failed.
inline constexpr uint8_t kDesktopStoppedVariant = 0;
inline constexpr uint8_t kDesktopAvailableVariant = 1;
inline constexpr uint8_t kDesktopPendingVariant = 2;
inline constexpr uint8_t kDesktopFailedVariant = 4;

}  // namespace corvanta::app
