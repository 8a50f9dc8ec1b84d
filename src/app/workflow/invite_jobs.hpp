#pragma once
// The jobs of an open invite: saving the sharing choices, asking the daemon
// for the joined device's role, and changing that role. Each writes only
// into the invite it began for, and stops or drops its result once that
// invite's liveness flag is 0.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/workflow/invite_slot.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kSettingsNotSaved = "Settings weren't saved; try again.";

class WorkflowServices;

// Changes the invite that `live` belongs to under the state's lock; false,
// changing nothing, once that invite is closed. `change` answers whether it
// changed anything.
template <typename Change>
bool change_invite(WorkflowShared& shared, const Liveness& live, Change&& change) {
  return change_state_if(shared, [&](WorkflowState& state) {
    if (!state.invite || state.invite->live != live) return false;
    return static_cast<bool>(change(*state.invite));
  });
}

// A draft from the mesh's current levels and export folder; all off for an
// unknown mesh.
SharingChoices new_sharing_draft(WorkflowServices& services, std::string_view mesh_id);

// Marks the invite's draft as saving and starts its save job.
void save_sharing_choices(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                          const Liveness& live, bool finish);
void save_sharing_job(WorkflowShared& shared, const std::string& mesh_id, FirstJoinLevels levels,
                      std::string export_path, const Liveness& live, bool finish);

// After a finished save: discards the mesh's first-join setup and closes its invite.
void finish_invite_for_mesh(WorkflowShared& shared, std::string_view mesh_id);

// The role step's first state: the daemon is always asked, since only its
// member list knows the new device's role.
PeerQueryState waiting_peer_query(std::string label);
// Asks the daemon for the joined device as a job; the invite holding its
// query must already be in the state.
void start_peer_query(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                      const Liveness& live, const std::string& peer_id);
void peer_query_job(WorkflowShared& shared, const std::string& mesh_id, const std::string& peer_id,
                    const Liveness& live);

// `choice`: 1 makes the device an admin, 0 a member.
void joined_role_job(WorkflowShared& shared, const std::string& mesh_id, const std::string& peer_id, uint8_t choice,
                     const Liveness& live);

}  // namespace corvanta::app::workflow
