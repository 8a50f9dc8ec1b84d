/*
 * Builds the target of a member request, either from a full-length id and a known own role alone
 * or by matching the text against member rows.
 */
#include "core/control/member_target.hpp"

namespace corvanta::control {

std::optional<MemberTarget> member_target_from_known(std::string_view peer,
                                                     const std::optional<MemberRole>& own_role) {
  // Only the length is tested, so any 52-byte text passes here as a full id.
  if (peer.size() != kFullPeerIdLength || !own_role) return std::nullopt;
  // The target's real role is not looked up: the daemon checks the request itself.
  return MemberTarget{std::string(peer), MemberRole(MemberRole::Kind::Member), *own_role, false};
}

MemberTarget member_target_from_members(std::string_view peer, const std::optional<MemberRole>& own_role,
                                        const reply::Members& members) {
  const bool full_id = peer.size() == kFullPeerIdLength;
  const MemberRowWire* match = nullptr;
  size_t candidates = 0;
  // Every id starts with the empty prefix, so empty text would otherwise pick the member of a
  // one-row list.
  if (!peer.empty()) {
    for (const MemberRowWire& row : members.members) {
      bool fits = full_id ? row.peer_id == peer : std::string_view(row.peer_id).starts_with(peer);
      if (!fits) continue;
      ++candidates;
      match = &row;
    }
  }
  MemberTarget target;
  target.own_role = own_role.value_or(members.own_role);
  // With several fits `match` is merely the last one, so it counts only when it is alone.
  if (candidates == 1) {
    target.peer_id = match->peer_id;
    target.target_role = match->role;
  } else {
    target.peer_id = std::string(peer);
    target.unresolved = true;
  }
  return target;
}

}  // namespace corvanta::control
