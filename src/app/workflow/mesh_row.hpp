#pragma once
// One mesh as the main window shows it.

#include <optional>
#include <string>
#include <vector>

namespace corvanta::app::workflow {

// The detail page shows a peer's desktop section under the first flag and
// enables its view button under the second.
struct PeerRow {
  std::string peer_id;
  std::string name;
  bool desktop_shown = false;
  bool desktop_viewable = false;
  friend bool operator==(const PeerRow&, const PeerRow&) = default;
};

struct MeshRow {
  std::string instance;
  std::string name;
  std::vector<PeerRow> peers;
  std::optional<std::string> selected_peer;  // the peer the mesh's draft names
  friend bool operator==(const MeshRow&, const MeshRow&) = default;
};

}  // namespace corvanta::app::workflow
