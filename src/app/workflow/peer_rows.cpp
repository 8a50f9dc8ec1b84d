#include "src/app/workflow/peer_rows.hpp"

#include <algorithm>

namespace corvanta::app::workflow {
namespace {

// A member the daemon did not report, as a record of its own.
control::PeerEntryWire member_only_entry(const control::MemberRowWire& member) {
  control::PeerEntryWire entry;
  entry.peer_id = member.peer_id;
  if (!member.added_by.empty()) entry.added_by = member.added_by;
  return entry;
}

// What the rows say of the daemon: whether an offline peer may merely be
// unseen, and whether it can open desktop sessions (0 not known yet).
bool presence_unknown_of(const MeshSnapshot& mesh) {
  const control::StatusReply* status = mesh.run_state.status();
  return status && !status->connected;
}
uint8_t daemon_desktop_of(const MeshSnapshot& mesh) {
  const control::StatusReply* status = mesh.run_state.status();
  return !status ? 0 : status->desktop_viewer ? 2 : 1;
}

}  // namespace

std::vector<texts::PeerRow> mesh_peer_texts(const MeshSnapshot& mesh, const std::optional<OwnRole>& own_role,
                                            bool member_ids_unique) {
  const bool presence_unknown = presence_unknown_of(mesh);
  const uint8_t daemon_desktop = daemon_desktop_of(mesh);
  std::vector<texts::PeerRow> rows;
  const std::vector<PeerRowSource> sources = ordered_peer_rows(mesh, member_ids_unique);
  rows.reserve(sources.size());
  for (const PeerRowSource& source : sources) {
    if (!source.member) {
      rows.push_back(texts::peer_row_texts(*source.record, presence_unknown, daemon_desktop, own_role));
      continue;
    }
    // The daemon's record, completed from the member list: the name the row shows and the member's role.
    const std::optional<control::MemberRole> role = source.member->role;
    if (source.record) {
      rows.push_back(texts::peer_row_texts(*source.record, peer_row_name(source), role, presence_unknown,
                                           daemon_desktop, own_role));
    } else {
      rows.push_back(texts::peer_row_texts(member_only_entry(*source.member), peer_row_name(source), role,
                                           presence_unknown, daemon_desktop, own_role));
    }
  }
  return rows;
}

SharedList<texts::PeerRow> PeerTextsMemo::rows(const MeshSnapshot& mesh, const std::optional<OwnRole>& own_role) {
  const auto* running = std::get_if<MeshRunState::Running>(&mesh.run_state.state);
  Made inputs{.records = running ? running->peers : SharedList<control::PeerEntryWire>(),
              .members = mesh.members ? std::optional(mesh.members->members) : std::nullopt,
              .self = own_peer_id(mesh),
              .own_role = own_role,
              .presence_unknown = presence_unknown_of(mesh),
              .daemon_desktop = daemon_desktop_of(mesh)};
  std::optional<bool> unique_ids;
  {
    std::lock_guard lock(mutex_);
    const auto held = made_.find(mesh.id);
    if (held != made_.end()) {
      const Made& made = held->second;
      const bool same_members = made.members && inputs.members ? made.members->shares(*inputs.members)
                                                               : !made.members && !inputs.members;
      if (made.records.shares(inputs.records) && same_members && made.self == inputs.self &&
          made.own_role == inputs.own_role && made.presence_unknown == inputs.presence_unknown &&
          made.daemon_desktop == inputs.daemon_desktop) {
        return made.rows;
      }
      if (same_members) unique_ids = made.member_ids_unique;
    }
  }
  // Worded without the lock: another build may word the same mesh meanwhile,
  // and the later one is kept.
  inputs.member_ids_unique = unique_ids ? *unique_ids : inputs.members && member_ids_unique(inputs.members->rows());
  inputs.rows = mesh_peer_texts(mesh, own_role, inputs.member_ids_unique);
  SharedList<texts::PeerRow> rows = inputs.rows;
  std::lock_guard lock(mutex_);
  made_.insert_or_assign(mesh.id, std::move(inputs));
  return rows;
}

void PeerTextsMemo::keep_only(const std::vector<std::string>& meshes) {
  std::lock_guard lock(mutex_);
  std::erase_if(made_, [&](const auto& entry) { return std::ranges::find(meshes, entry.first) == meshes.end(); });
}

}  // namespace corvanta::app::workflow
