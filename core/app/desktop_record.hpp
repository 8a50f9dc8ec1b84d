#pragma once
// The desktop record the viewer needs of each running mesh: the daemon's peer
// rows in its order with the names the model shows, this device's role and
// whether the daemon can open desktops for this application.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app/desktop_state.hpp"
#include "core/app/model_state.hpp"

namespace corvanta::app {

// A fresh value for a mesh entry's `block_stamp`; never the same twice in a process.
uint64_t next_block_stamp();

control::MeshTarget mesh_desktop_record(const MeshRunState::Running& running, const std::optional<MemberList>& members);

// What a mesh's desktop state is made of; `daemon_up` is whether the mesh's
// daemon runs, as the caller could tell without waiting on its link.
struct DesktopStateSource {
  const MeshRunState& run_state;
  const std::optional<MemberList>& members;
  const std::optional<std::string>& self_peer_id;
  const std::string& config_mesh_id;
  uint64_t block_stamp = 0;
  bool daemon_up = false;
  // The mesh's last record, reused while its inputs are the same (and
  // replaced when not); none makes the record afresh.
  std::optional<DesktopRecordMemo>* memo = nullptr;
};
MeshDesktopState desktop_state_of(const DesktopStateSource& source);

// The state of an entry; its daemon counts as up while this application
// holds it or the mesh answered its last status poll.
MeshDesktopState entry_desktop_state(const MeshEntry& entry);

}  // namespace corvanta::app
