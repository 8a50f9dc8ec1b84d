#pragma once
// One mesh as the main window shows it.

#include <optional>
#include <string>
#include <vector>

#include "core/base/shared_value.hpp"
#include "src/app/texts/peer_texts.hpp"
#include "src/app/texts/settings_summary.hpp"
#include "src/app/texts/sharing_status.hpp"

namespace corvanta::app::workflow {

// One peer as the peer list shows it, worded by the workflow.
using texts::PeerRow;

enum class MeshRowStatus : uint8_t { Plain, NoPeers, Starting, Incomplete, Failed };

struct MeshRow {
  std::string instance;
  std::string name;
  // Shared: every copy of the projection holds the same rows.
  SharedList<PeerRow> peers;
  // The peer whose detail is open: the one the mesh's draft names, while it is listed.
  std::optional<std::string> selected_peer;
  std::string detail_text;
  std::string role_text;  // "Owner", "Admin", "Member" or empty
  std::string address_text;
  std::string uptime_text;
  std::string status_extra;
  std::string device_name;  // the draft's display name
  MeshRowStatus status = MeshRowStatus::NoPeers;
  std::string failure;  // the message of a failed mesh
  std::string failure_detail;  // what its daemon printed last, when the failure is its exit
  // A Stop is under way: the page says so and offers nothing else.
  bool stopping = false;
  bool status_without_address = false;
  // The configured mesh name, "My Mesh" without one: what the pages title the mesh.
  std::string display_name;
  // The run state in words: the progress text, else "Stopped", "Connecting…"...
  std::string status_text;
  // Running, connected and admitted by the rendezvous service.
  bool healthy = false;
  // The mesh's settings draft worded for the settings page; none without a settings entry.
  std::optional<texts::SettingsSummary> settings;
  // Sharing this computer's desktop with the mesh, worded; none while the
  // mesh's draft keeps desktop access off or nothing is worth saying.
  std::optional<texts::SharingStatus> sharing;
  friend bool operator==(const MeshRow&, const MeshRow&) = default;
};

}  // namespace corvanta::app::workflow
