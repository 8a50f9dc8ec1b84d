/*
 * Builds deterministic input values: bench_mesh fills a row whose peer texts derive from the index
 * alone, and bench_projection wraps such a row in a ready projection. Peer ids come from
 * bench_peer_id, so a caller can rebuild the id of peer i to find its view. No state is kept
 * between calls, so equal peer counts give equal meshes, even in separate processes.
 */
#pragma once
// A running mesh with many peers for the peer list benchmarks: every peer
// online, ids as long as real ones, a tenth of them admins.

#include <string>
#include <utility>

#include "src/app/workflow/mesh_row.hpp"
#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::bench_support {

// Left-pads with 'p' to 52 characters: 16 becomes fifty p's and "16". An int prints in at most 11
// characters, so the unsigned subtraction cannot wrap.
inline std::string bench_peer_id(int i) {
  std::string id = std::to_string(i);
  return std::string(52 - id.size(), 'p') + id;
}

inline workflow::MeshRow bench_mesh(int peers) {
  workflow::MeshRow row;
  row.instance = "home";
  row.name = row.display_name = "Home";
  row.role_text = "Owner";
  row.status = workflow::MeshRowStatus::Plain;
  row.status_text = "Connected";
  row.healthy = true;
  row.uptime_text = "00:00:01";
  row.peers.edit().reserve(static_cast<std::size_t>(peers));
  for (int i = 0; i < peers; ++i) {
    workflow::PeerRow peer;
    peer.peer_id = bench_peer_id(i);
    peer.name = "Peer " + std::to_string(i);
    // Peer 100, for instance, is a "linux" Admin, Direct, at "10 ms" (100 % 90).
    peer.device_type = i % 3 == 0 ? "laptop" : "linux";
    peer.role_text = i % 10 == 0 ? "Admin" : "Member";
    peer.presence_text = "Online";
    peer.link_text = i % 2 == 0 ? "Direct" : "Relayed";
    peer.latency_text = std::to_string(i % 90) + " ms";
    peer.online = true;
    row.peers.edit().push_back(std::move(peer));
  }
  return row;
}

inline workflow::WorkflowProjection bench_projection(const workflow::MeshRow& row) {
  workflow::WorkflowProjection projection;
  projection.lifecycle = workflow::Lifecycle::Ready;
  projection.settings_edits.emplace(row.instance, workflow::SettingsEditState{});
  projection.meshes = {row};
  return projection;
}

}  // namespace corvanta::app::bench_support
