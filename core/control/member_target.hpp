#pragma once
// Resolving a peer the user named (a full peer id or a prefix of one) to the
// member that a role or removal request is aimed at.

#include <optional>
#include <string>
#include <string_view>

#include "core/control/control_reply.hpp"
#include "core/control/open_word.hpp"

namespace corvanta::control {

inline constexpr size_t kFullPeerIdLength = 52;

struct MemberTarget {
  std::string peer_id;  // the full id, or the text as given when unresolved
  std::optional<MemberRole> target_role;
  MemberRole own_role;
  bool unresolved = false;
  friend bool operator==(const MemberTarget&, const MemberTarget&) = default;
};

// The target without asking the daemon, or nothing when the daemon must be asked.
std::optional<MemberTarget> member_target_from_known(std::string_view peer, const std::optional<MemberRole>& own_role);

// The target among the rows of a `members` reply; a given own role wins over the reply's.
MemberTarget member_target_from_members(std::string_view peer, const std::optional<MemberRole>& own_role,
                                        const reply::Members& members);

}  // namespace corvanta::control
