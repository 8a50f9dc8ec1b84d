#pragma once
// Read-only copies of the model shaped for the views: pure functions of the
// published snapshot, which never read a file or talk to the daemon.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/app/model_requests.hpp"

namespace corvanta::app {

// One row of a mesh's peer list: the daemon's record of the peer, or a row
// made from the member list for a member the daemon did not report.
struct PeerRow {
  control::PeerEntryWire peer;
  bool status_known = true;
  std::optional<control::MemberRowWire> member;
  friend bool operator==(const PeerRow&, const PeerRow&) = default;
};

struct MeshProjection {
  MeshRunState run_state;
  std::string id;
  std::string display_name;
  std::string status_text;
  std::string detail_text;
  std::vector<PeerRow> peers;
  std::optional<std::string> progress;
  std::optional<std::string> notice;
  bool restart_pending = false;
  bool no_member_list = false;
  bool stopped_by_user = false;
  friend bool operator==(const MeshProjection&, const MeshProjection&) = default;
};

struct ModelProjection {
  std::vector<MeshProjection> meshes;
  std::string selected_mesh_id;
  uint8_t selected_page = 0;
  std::optional<FirstJoinPrompt> first_join_prompt;
  std::optional<std::string> load_error;
  std::optional<std::string> notice;
  friend bool operator==(const ModelProjection&, const ModelProjection&) = default;
};

struct MeshOperationView {
  std::string id;
  OperationToken operation_id;
  SettingsStatus settings_status;
  PasswordCacheState password_cache_state = PasswordCacheState::Failed;
  friend bool operator==(const MeshOperationView&, const MeshOperationView&) = default;
};

struct CollectedProjections {
  ModelProjection projection;
  std::map<std::string, MeshOperationView> operations;
  std::map<std::string, OperationToken> pending;
  MembershipTable memberships;
};

std::string mesh_status_text(const MeshSnapshot& mesh);
std::string mesh_detail_text(const MeshRunState& run_state);
// This device's peer id: the daemon's report within the mesh, else the last one kept.
std::optional<std::string> own_peer_id(const MeshSnapshot& mesh);

// Where a row of a mesh's peer list comes from: the daemon's record of the
// peer, the member it was made from, or both. Points into the snapshot.
struct PeerRowSource {
  const control::PeerEntryWire* record = nullptr;
  const control::MemberRowWire* member = nullptr;
};
// The rows of the mesh's peer list in their order (online peers first, then
// by name) without copying them: what mesh_peer_rows shows. A caller that
// knows every member id of the mesh's member list to be there once says so
// in `member_ids_unique`, which lets members and records that come in one
// order be paired without a search.
std::vector<PeerRowSource> ordered_peer_rows(const MeshSnapshot& mesh, bool member_ids_unique = false);
// Whether no peer id is on the list twice.
bool member_ids_unique(const std::vector<control::MemberRowWire>& members);
std::string_view peer_row_id(const PeerRowSource& source);
// The name the row shows.
std::string_view peer_row_name(const PeerRowSource& source);
std::vector<PeerRow> mesh_peer_rows(const MeshSnapshot& mesh);

// The mesh's name, else its instance name.
std::string mesh_display_name(const MeshSnapshot& mesh);
// The daemon runs with other settings than the saved ones, or none are
// known to have been launched: a restart would change something.
bool settings_restart_pending(const MeshSnapshot& mesh);

MeshProjection project_mesh(const MeshSnapshot& mesh);
ModelProjection project_model(const ModelSnapshot& snapshot);
ModelProjection model_projection(const AppModel& model);
CollectedProjections collect_mesh_projections(const AppModel& model);

// SHA-256 of the settings rendered as their [[peer]] block, in lower-case hex.
std::string settings_fingerprint(const config::PeerSettings& settings, std::string_view password);

std::string display_name_or_default(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                    const std::optional<std::string>& c);
std::string mesh_name_or_default(const std::optional<std::string>& name);

}  // namespace corvanta::app
