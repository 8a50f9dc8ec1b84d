#pragma once
// Model operations that hand out platform services of one mesh: a new
// invitation session and the peer names of the daemon's state database.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/invite_session.hpp"
#include "core/app/peer_name_source.hpp"

namespace corvanta::app {

inline constexpr uint64_t kInviteTtlSecs = 120;

// A session over the model's endpoint probe and clock, asking for approval
// when the invitation preference says so.
std::shared_ptr<InviteSession> new_invite_session(const AppModel& model, std::string_view mesh_id);

// The mesh's state-database names; none for an unknown mesh. The database is
// read after the model's lock is released.
PeerNames peer_names(const AppModel& model, std::string_view mesh_id);

}  // namespace corvanta::app
