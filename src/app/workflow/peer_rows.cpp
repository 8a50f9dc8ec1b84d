#include "src/app/workflow/peer_rows.hpp"

namespace corvanta::app::workflow {
namespace {

// The daemon's record, completed from the member list where the mesh has one.
control::PeerEntryWire merged_peer_entry(const PeerRowSource& source) {
  control::PeerEntryWire entry;
  if (source.record) entry = *source.record;
  if (!source.member) return entry;
  const control::MemberRowWire& member = *source.member;
  if (!source.record) {
    entry.peer_id = member.peer_id;
    if (!member.added_by.empty()) entry.added_by = member.added_by;
  }
  entry.display_name = std::string(peer_row_name(source));
  entry.role = member.role;
  return entry;
}

}  // namespace

std::vector<texts::PeerRow> mesh_peer_texts(const MeshSnapshot& mesh, const std::optional<OwnRole>& own_role) {
  const control::StatusReply* status = mesh.run_state.status();
  const bool presence_unknown = status && !status->connected;
  const uint8_t daemon_desktop = !status ? 0 : status->desktop_viewer ? 2 : 1;
  std::vector<texts::PeerRow> rows;
  const std::vector<PeerRowSource> sources = ordered_peer_rows(mesh);
  rows.reserve(sources.size());
  for (const PeerRowSource& source : sources) {
    if (source.record && !source.member) {
      rows.push_back(texts::peer_row_texts(*source.record, presence_unknown, daemon_desktop, own_role));
    } else {
      rows.push_back(texts::peer_row_texts(merged_peer_entry(source), presence_unknown, daemon_desktop, own_role));
    }
  }
  return rows;
}

}  // namespace corvanta::app::workflow
