#pragma once
// The model's own short requests to a mesh's daemon: reading the member
// list, changing a member's role and resolving a peer reference, and storing
// a member list without letting an older reply overwrite a newer one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/operation_token.hpp"
#include "core/base/expected.hpp"
#include "core/control/control_reply.hpp"
#include "core/control/control_request.hpp"
#include "core/control/control_transport.hpp"

namespace corvanta::app {

inline constexpr std::string_view kDaemonNotRunning = "The mesh daemon isn't running.";
inline constexpr std::string_view kUnexpectedDaemonReply = "The mesh daemon gave an unexpected reply.";
inline constexpr Clock::Duration kMeshRequestLimit = std::chrono::seconds(4);

struct MemberLookup {
  std::string peer_id;  // the resolved id, or the reference unchanged when unresolved
  std::optional<OwnRole> role;
  std::optional<OwnRole> own_role;
  bool unresolved = false;
  friend bool operator==(const MemberLookup&, const MemberLookup&) = default;
};

// The control cycle's attach stamp read when a member-list poll began.
using MemberListStamp = AttachStamp;

// One request over the transport; control failures and the daemon's error
// replies become the texts shown to the user.
Expected<control::ControlReply, std::string> mesh_daemon_request(control::ControlTransport& transport,
                                                                 std::string_view mesh_id,
                                                                 const control::ControlRequest& request,
                                                                 Clock::Duration limit);

// The member list the model keeps, from the daemon's `members` reply.
MemberList member_list_from_reply(control::reply::Members reply);

Expected<control::reply::Members, std::string> fetch_members_reply(const AppModel& model,
                                                                   std::string_view mesh_id);
Expected<MemberList, std::string> request_members(const AppModel& model, std::string_view mesh_id);
Expected<void, std::string> request_ok(const AppModel& model, std::string_view mesh_id,
                                       const control::ControlRequest& request);
Expected<void, std::string> set_member_role(AppModel& model, std::string_view mesh_id, std::string_view peer_id,
                                            bool admin);
Expected<MemberLookup, std::string> mesh_peer_query(const AppModel& model, std::string_view mesh_id,
                                                    std::string_view peer_reference,
                                                    const std::optional<OwnRole>& role_hint);

// Stores `list` in the mesh's entry unless it is stale (an entry stamp that
// no longer matches, or a generation that moved on) or equal to the one held;
// then tells the membership sink, with no lock held, about each member added
// or removed when this device owns or administers the mesh.
void apply_member_list(AppModel& model, std::string_view mesh_id, MemberList list, bool check_generation,
                       uint64_t expected_generation, std::optional<MemberListStamp> stamp);

void bump_members_generation(AppModel& model, std::string_view mesh_id);
uint64_t members_generation_of(const AppModel& model, std::string_view mesh_id);

}  // namespace corvanta::app
