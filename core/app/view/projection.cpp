/*
 * Turns a snapshot of the model into values ready to show: texts, peer rows in order, a restart
 * flag and lookup tables. project_model runs project_mesh on each mesh, and that draws on the
 * helpers above it; collect_mesh_projections adds the operation and membership tables from the
 * same snapshot. Peers take two steps: ordered_peer_rows pairs daemon records with members as
 * pointers, and mesh_peer_rows copies them into rows of their own. The snapshot has to outlive
 * those pointers.
 */
#include "core/app/view/projection.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/app/view/name_order.hpp"
#include "core/base/hex.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/config/mesh_cache.hpp"
#include "core/config/peer_block_render.hpp"
#include "core/control/status_texts.hpp"

namespace corvanta::app {
namespace {

// A daemon that says it is connected but names no mesh does not count, so mesh_status_text shows
// "Reconnecting…" for it.
bool mesh_connected(const control::StatusReply& status) { return status.mesh_id.has_value() && status.connected; }

}  // namespace

std::string mesh_status_text(const MeshSnapshot& entry) {
  // A running operation hides the run state: a connected mesh with the progress "Stopping…" shows
  // that text, not "Connected".
  if (entry.progress) return *entry.progress;
  return std::visit(
      [](const auto& state) -> std::string {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, MeshRunState::Stopped>) return "Stopped";
        if constexpr (std::is_same_v<S, MeshRunState::Connecting>) return "Connecting…";
        if constexpr (std::is_same_v<S, MeshRunState::Preparing>) return "Preparing mesh…";
        if constexpr (std::is_same_v<S, MeshRunState::Running>) {
          return mesh_connected(state.status) ? "Connected" : "Reconnecting…";
        }
        if constexpr (std::is_same_v<S, MeshRunState::Failed>) return "Connection error";
      },
      entry.run_state.state);
}

std::string mesh_detail_text(const MeshRunState& run_state) {
  using Kind = control::DaemonRunState::Kind;
  return std::visit(
      [](const auto& state) -> std::string {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, MeshRunState::Stopped>) {
          return control::daemon_run_state_text({Kind::Stopped, {}});
        }
        if constexpr (std::is_same_v<S, MeshRunState::Connecting>) {
          return control::daemon_run_state_text({Kind::Starting, {}});
        }
        if constexpr (std::is_same_v<S, MeshRunState::Preparing>) return state.detail;
        if constexpr (std::is_same_v<S, MeshRunState::Running>) {
          return control::daemon_run_state_text({Kind::WaitingForStatus, {}});
        }
        if constexpr (std::is_same_v<S, MeshRunState::Failed>) {
          return control::daemon_run_state_text({Kind::Failed, state.message});
        }
      },
      run_state.state);
}

std::optional<std::string> own_peer_id(const MeshSnapshot& mesh) {
  // The daemon's own answer wins once it has both a mesh id and a peer id. Until then the stored
  // id is used, which may be missing too.
  if (const control::StatusReply* status = mesh.run_state.status(); status && status->mesh_id && !status->peer_id.empty()) {
    return status->peer_id;
  }
  return mesh.self_peer_id;
}

// At least one of the two pointers must be set. ordered_peer_rows keeps to this: it leaves out the
// record just for a member, and the member just for a record.
std::string_view peer_row_id(const PeerRowSource& source) {
  return source.record ? std::string_view(source.record->peer_id) : std::string_view(source.member->peer_id);
}

std::string_view peer_row_name(const PeerRowSource& source) {
  // A member row without a name of the daemon's shows the member's.
  if (source.record && (!source.member || !source.record->display_name.empty())) return source.record->display_name;
  return source.member->name;
}

// Tells ordered_peer_rows whether it may pair the lists by walking them: the ids a, b, a give
// false at the third.
bool member_ids_unique(const std::vector<control::MemberRowWire>& members) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(members.size());
  for (const control::MemberRowWire& member : members) {
    if (!ids.insert(member.peer_id).second) return false;
  }
  return true;
}

// The bool hides the function of the same name and must hold its answer for this member list. With
// members a, a and records a, a, the walk would give the second member the second record, while
// the search gives both the first.
std::vector<PeerRowSource> ordered_peer_rows(const MeshSnapshot& entry, bool member_ids_unique) {
  const std::optional<std::string> self = own_peer_id(entry);
  const auto* running = std::get_if<MeshRunState::Running>(&entry.run_state.state);
  static const std::vector<control::PeerEntryWire> kNone;
  // A mesh that is not running has no records, so its members get no record and sort as offline.
  const std::vector<control::PeerEntryWire>& records = running ? running->peers.rows() : kNone;

  std::vector<PeerRowSource> rows;
  bool paired = false;
  if (entry.members && member_ids_unique) {
    // The daemon usually lists its peers in the member list's order: walking
    // both pairs them, and only lists that part are searched. With every
    // member id there once, the record met is the first of its id.
    rows.reserve(entry.members->members.size());
    size_t next = 0;
    paired = true;
    for (const control::MemberRowWire& member : entry.members->members) {
      // The own id is skipped without moving `next`: members a, self, b pair with records a, b. If
      // the records hold the own id as well, the walk stops there and the search takes over.
      if (self && member.peer_id == *self) continue;
      if (next == records.size() || records[next].peer_id != member.peer_id) {
        paired = false;
        // The rows paired so far are dropped, as the search starts again from the first member and
        // would otherwise list them twice.
        rows.clear();
        break;
      }
      rows.push_back(PeerRowSource{&records[next++], &member});
    }
  }
  if (entry.members && !paired) {
    // The first record of a peer id counts, as a scan in order would find it.
    std::unordered_map<std::string_view, const control::PeerEntryWire*> by_id;
    by_id.reserve(records.size());
    // try_emplace leaves an id that is already there alone, which keeps the first record;
    // assigning would keep the last.
    for (const control::PeerEntryWire& record : records) by_id.try_emplace(record.peer_id, &record);
    rows.reserve(entry.members->members.size());
    for (const control::MemberRowWire& member : entry.members->members) {
      if (self && member.peer_id == *self) continue;
      const auto record = by_id.find(member.peer_id);
      rows.push_back(PeerRowSource{record == by_id.end() ? nullptr : record->second, &member});
    }
  } else if (!entry.members) {
    rows.reserve(records.size());
    for (const control::PeerEntryWire& record : records) rows.push_back(PeerRowSource{&record, nullptr});
  }

  // Online peers first, then by name as a person counts; the order is
  // decided on indices so that nothing but the keys is moved while sorting.
  const NameOrder order_of_names;
  std::vector<NameOrderKey> keys;
  keys.reserve(rows.size());
  // keys[i] belongs to rows[i], so `rows` must stay in place until `ordered` has been filled.
  for (const PeerRowSource& row : rows) keys.push_back(order_of_names.key(peer_row_name(row)));
  const auto online = [&](size_t i) { return rows[i].record && rows[i].record->online; };
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // "Device 10" online comes before "Device 2" offline; with both online, "Device 2" is first.
  // Rows equal in both respects keep the order they were paired in.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (online(a) != online(b)) return online(a);
    return keys[a] < keys[b];
  });
  std::vector<PeerRowSource> ordered;
  ordered.reserve(rows.size());
  for (size_t i : order) ordered.push_back(rows[i]);
  return ordered;
}

std::vector<PeerRow> mesh_peer_rows(const MeshSnapshot& entry) {
  std::vector<PeerRow> rows;
  const std::vector<PeerRowSource> sources = ordered_peer_rows(entry);
  rows.reserve(sources.size());
  for (const PeerRowSource& source : sources) {
    PeerRow& row = rows.emplace_back();
    if (source.record) {
      row.peer = *source.record;
    } else {
      row.peer.peer_id = source.member->peer_id;
      // Without a record the online state in `peer` is a default and not a report; this flag lets
      // the reader tell the two apart.
      row.status_known = false;
    }
    if (!source.member) continue;
    if (row.peer.display_name.empty()) row.peer.display_name = source.member->name;
    // The member list decides the role even where the daemon's record has one, while the name
    // above is just filled in when empty.
    row.peer.role = source.member->role;
    row.member = *source.member;
  }
  return rows;
}

std::string settings_fingerprint(const config::PeerSettings& settings, std::string_view password) {
  // The password is part of the hashed block, so a change of password alone gives another
  // fingerprint.
  std::string block = config::render_peer_block(settings, password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, 64 characters in hex. There is no error to return, and a made-up
  // fingerprint would mislead settings_restart_pending, so a failure ends the program.
  if (EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    std::fputs("corvanta: SHA-256 is unavailable\n", stderr);
    std::abort();
  }
  // The block holds the password in plain text, so it is wiped before the string gives its memory
  // back.
  secure_wipe(block);
  return hex::encode(std::span<const uint8_t>(digest, length));
}

bool settings_restart_pending(const MeshSnapshot& mesh) {
  if (mesh.has_unsaved_edits) return true;
  // With no fingerprint of a launch there is nothing to compare with, and the answer is yes.
  if (!mesh.launched_fingerprint) return true;
  // A password waiting to be used goes before the stored one, so entering a different one is
  // enough to ask for a restart.
  const SecretString& password = mesh.pending_password ? *mesh.pending_password : mesh.stored_password;
  return *mesh.launched_fingerprint != settings_fingerprint(mesh.draft, password.view());
}

std::string mesh_display_name(const MeshSnapshot& mesh) {
  return mesh.draft.mesh_name.empty() ? mesh.id : mesh.draft.mesh_name;
}

MeshProjection project_mesh(const MeshSnapshot& entry) {
  MeshProjection projection;
  projection.run_state = entry.run_state;
  projection.id = entry.id;
  projection.display_name = mesh_display_name(entry);
  projection.status_text = mesh_status_text(entry);
  projection.detail_text = mesh_detail_text(entry.run_state);
  projection.peers = mesh_peer_rows(entry);
  projection.progress = entry.progress;
  projection.notice = entry.notice;
  projection.restart_pending = settings_restart_pending(entry);
  projection.no_member_list = entry.no_member_list;
  projection.stopped_by_user = entry.stopped_by_user;
  return projection;
}

ModelProjection project_model(const ModelSnapshot& state) {
  ModelProjection projection;
  for (const MeshSnapshot& entry : state.meshes) projection.meshes.push_back(project_mesh(entry));
  projection.selected_mesh_id = state.selected_mesh_id;
  projection.selected_page = state.selected_page;
  projection.first_join_prompt = state.first_join_prompt;
  projection.load_error = state.load_error;
  projection.notice = state.notice;
  return projection;
}

ModelProjection model_projection(const AppModel& model) { return project_model(model.published_snapshot()); }

CollectedProjections collect_mesh_projections(const AppModel& model) {
  // One published snapshot: the projection and the tables agree with each other.
  ModelSnapshot snapshot = model.published_snapshot();
  CollectedProjections collected;
  collected.projection = project_model(snapshot);
  std::map<std::string, OperationToken> pending(snapshot.pending_operations.begin(), snapshot.pending_operations.end());
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    auto found = pending.find(mesh.id);
    // An operation under way gives its own token; otherwise one is built from the mesh's serial
    // and generation, so a mesh has an entry in `operations` either way.
    OperationToken id = found != pending.end() ? found->second : OperationToken{mesh.serial, mesh.operation_generation};
    collected.operations[mesh.id] = MeshOperationView{mesh.id, id, mesh.settings_status, mesh.password_cache_state};
  }
  // Moved after the loop, which still looks tokens up in it.
  collected.pending = std::move(pending);
  collected.memberships = membership_table(snapshot);
  return collected;
}

std::string display_name_or_default(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                    const std::optional<std::string>& c) {
  // A name that is present but empty is passed over like a missing one: none, "" and "Laptop" give
  // "Laptop".
  for (const auto* text : {&a, &b, &c}) {
    if (*text && !(*text)->empty()) return **text;
  }
  return "Your device";
}

std::string mesh_name_or_default(const std::optional<std::string>& name) {
  // The comparison is exact: "My mesh" becomes "My Mesh", but "my mesh" is kept as it is.
  if (!name || name->empty() || *name == "My mesh") return "My Mesh";
  return *name;
}

}  // namespace corvanta::app
