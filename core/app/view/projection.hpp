#pragma once
// What the views are shown of the model, as pure functions of one row of the
// published snapshot: they never read a file or talk to the daemon. The
// snapshot itself is the model's read-only copy; the workflow words its
// rows for the window from it and these functions, with no copy in between.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/app/model_requests.hpp"

namespace corvanta::app {

std::string mesh_status_text(const MeshSnapshot& mesh);
std::string mesh_detail_text(const MeshRunState& run_state);
// This device's peer id: the daemon's report within the mesh, else the last one kept.
std::optional<std::string> own_peer_id(const MeshSnapshot& mesh);

// Where a row of a mesh's peer list comes from: the daemon's record of the
// peer, the member it was made from (a member the daemon did not report has
// no record), or both. Points into the snapshot.
struct PeerRowSource {
  const control::PeerEntryWire* record = nullptr;
  const control::MemberRowWire* member = nullptr;
};
// The rows of the mesh's peer list in their order (online peers first, then
// by name) without copying them. A caller that
// knows every member id of the mesh's member list to be there once says so
// in `member_ids_unique`, which lets members and records that come in one
// order be paired without a search.
std::vector<PeerRowSource> ordered_peer_rows(const MeshSnapshot& mesh, bool member_ids_unique = false);
// Whether no peer id is on the list twice.
bool member_ids_unique(const std::vector<control::MemberRowWire>& members);
std::string_view peer_row_id(const PeerRowSource& source);
// The name the row shows.
std::string_view peer_row_name(const PeerRowSource& source);

// The mesh's name, else its instance name.
std::string mesh_display_name(const MeshSnapshot& mesh);
// The daemon runs with other settings than the saved ones, or none are
// known to have been launched: a restart would change something.
bool settings_restart_pending(const MeshSnapshot& mesh);

// SHA-256 of the settings rendered as their [[peer]] block, in lower-case hex.
std::string settings_fingerprint(const config::PeerSettings& settings, std::string_view password);

std::string display_name_or_default(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                    const std::optional<std::string>& c);
std::string mesh_name_or_default(const std::optional<std::string>& name);

}  // namespace corvanta::app
