/*
 * Builds the desktop state of one mesh from its run state, member list and identity. Only a
 * running mesh whose peers were reported gets a record, made by joining the daemon's peer rows
 * with member names. That join copies the rows, so a memo keeps the last record beside the inputs
 * it came from and is replaced once one of them differs. Nothing here locks, so calls that share a
 * memo must not overlap.
 */
#include "core/app/desktop_record.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace corvanta::app {

// Counts from 1, so the default stamp of 0 is not handed out. Relaxed order is enough because only
// the uniqueness of the number matters; it publishes no other data.
uint64_t next_block_stamp() {
  static std::atomic<uint64_t> stamps{0};
  return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::array<uint8_t, 16> daemon_identity_id(std::string_view config_mesh_id, std::string_view own_peer_id) {
  std::string input;
  input.reserve(config_mesh_id.size() + 1 + own_peer_id.size());
  input.append(config_mesh_id);
  // The zero byte marks where the first id ends. Without it, "ab" with "c" and "a" with "bc" would
  // hash the same bytes.
  input.push_back('\0');
  input.append(own_peer_id);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length test also guards the copy below, which takes 16 of the 32 digest bytes.
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    std::fputs("corvanta: SHA-256 is unavailable\n", stderr);
    std::abort();
  }
  std::array<uint8_t, 16> id{};
  std::copy_n(digest, id.size(), id.begin());
  return id;
}

control::MeshTarget mesh_desktop_record(const MeshRunState::Running& running, const std::optional<MemberList>& members) {
  // Member names are looked up only for rows the daemon named nobody, so the
  // table is made only when there is such a row.
  std::unordered_map<std::string_view, std::string_view> member_names;
  const auto unnamed = [](const control::PeerEntryWire& row) { return row.display_name.empty(); };
  if (members && std::ranges::any_of(running.peers, unnamed)) {
    // The table holds views into the member list, which must stay unchanged while it is used. For
    // a repeated peer id try_emplace keeps the first name.
    member_names.reserve(members->members.size());
    for (const control::MemberRowWire& member : members->members) member_names.try_emplace(member.peer_id, member.name);
  }
  control::MeshTarget target;
  std::vector<control::MeshTargetPeer>& peers = target.peers.edit();
  peers.reserve(running.peers.size());
  for (const control::PeerEntryWire& row : running.peers) {
    control::MeshTargetPeer& peer = peers.emplace_back();
    peer.row = row;
    // The name the peer list shows: the daemon's, else the member's.
    if (!row.display_name.empty()) {
      peer.label = row.display_name;
    } else if (auto name = member_names.find(row.peer_id); name != member_names.end() && !name->second.empty()) {
      // An empty member name counts as no name, and the label then keeps its default.
      peer.label = std::string(name->second);
    }
  }
  control::MeshTargetStatus status;
  if (members) status.role = members->own_role;
  status.desktop_support = running.status.desktop_viewer ? 1 : 0;
  status.peers_reported = running.peers_reported;
  target.status = status;
  return target;
}

namespace {

// Separate lists with equal rows count as different. That costs a rebuild but cannot keep a stale
// record.
bool same_members(const std::optional<SharedList<control::MemberRowWire>>& held,
                  const std::optional<MemberList>& members) {
  if (!held || !members) return !held && !members;
  return held->shares(members->members);
}

control::MeshTarget memo_desktop_record(const MeshRunState::Running& running, const std::optional<MemberList>& members,
                                        std::optional<DesktopRecordMemo>* memo) {
  if (!memo) return mesh_desktop_record(running, members);
  std::optional<DesktopRecordMemo>& held = *memo;
  const std::optional<control::MemberRole> role = members ? members->own_role : std::nullopt;
  const bool desktop_viewer = running.status.desktop_viewer;
  // This compares every input mesh_desktop_record reads. A new input must be added to the memo and
  // to this test, or a change in it alone would return the old record.
  if (!held || !held->peers.shares(running.peers) || !same_members(held->members, members) || held->role != role ||
      held->desktop_viewer != desktop_viewer || held->peers_reported != running.peers_reported) {
    held = DesktopRecordMemo{running.peers,
                             members ? std::optional(members->members) : std::nullopt,
                             role,
                             desktop_viewer,
                             running.peers_reported,
                             mesh_desktop_record(running, members)};
  }
  return held->record;
}

}  // namespace

MeshDesktopState desktop_state_of(const DesktopStateSource& source) {
  MeshDesktopState state;
  state.daemon_running = source.daemon_up;
  // The id depends on the own peer id, so it changes when that becomes known.
  state.identity.id = daemon_identity_id(source.config_mesh_id, source.self_peer_id.value_or(std::string()));
  state.identity.value = source.block_stamp;
  const auto& run = source.run_state.state;
  if (const auto* running = std::get_if<MeshRunState::Running>(&run)) {
    if (running->peers_reported) {
      state.variant = kDesktopAvailableVariant;
      state.record = memo_desktop_record(*running, source.members, source.memo);
    } else {
      state.variant = kDesktopPendingVariant;
    }
  } else if (std::holds_alternative<MeshRunState::Failed>(run)) {
    state.variant = kDesktopFailedVariant;
  } else if (std::holds_alternative<MeshRunState::Stopped>(run) && source.daemon_up) {
    // A stopped mesh whose daemon is down does not come here but falls through to pending.
    state.variant = kDesktopStoppedVariant;
  } else {
    state.variant = kDesktopPendingVariant;
  }
  return state;
}

// Although the entry is const, this may replace its memo, so it needs the same exclusion as a
// write.
MeshDesktopState entry_desktop_state(const MeshEntry& entry) {
  const bool daemon_up = entry.runtime.run_state.is_running() ||
                         (entry.runtime.daemon_handle && entry.runtime.daemon_handle->holds_daemon_child());
  return desktop_state_of({entry.runtime.run_state, entry.runtime.members, entry.runtime.self_peer_id,
                           entry.config_mesh_id, entry.block_stamp, daemon_up, &entry.desktop_memo});
}

}  // namespace corvanta::app
