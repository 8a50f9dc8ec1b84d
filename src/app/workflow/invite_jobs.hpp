#pragma once
// The jobs of an open invite: saving the sharing choices, asking the daemon
// for the joined device's role, and changing that role. Each touches only
// its own shared record, and stops or drops its result once the invite's
// liveness flag is 0.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/workflow/invite_slot.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kSettingsNotSaved = "Settings weren't saved; try again.";

class WorkflowServices;

// A draft from the mesh's current levels and export folder; all off for an
// unknown mesh.
std::shared_ptr<SharingDraft> new_sharing_draft(WorkflowServices& services, std::string_view mesh_id);

// Marks the draft as saving and starts its save job.
void save_sharing_choices(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                          const std::shared_ptr<SharingDraft>& draft, const Liveness& live, bool finish);
void save_sharing_job(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id, FirstJoinLevels levels,
                      std::string export_path, const std::shared_ptr<SharingDraft>& draft, const Liveness& live,
                      bool finish);

// After a finished save: rereads the mesh's first-join setup and closes its invite.
void finish_invite_for_mesh(WorkflowShared& shared, std::string_view mesh_id);

// Answers at once when the daemon need not be asked, else starts the query job.
std::shared_ptr<PeerQuerySlot> start_peer_query(const std::shared_ptr<WorkflowShared>& shared,
                                                const std::string& mesh_id, const Liveness& live,
                                                const std::string& peer_id, std::string label);
void peer_query_job(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                    const std::string& peer_id, const std::shared_ptr<PeerQuerySlot>& slot, const Liveness& live);

// `choice`: 1 makes the device an admin, 0 a member.
void joined_role_job(const std::shared_ptr<WorkflowShared>& shared, const std::string& mesh_id,
                     const std::string& peer_id, uint8_t choice, const std::shared_ptr<PeerQuerySlot>& slot,
                     const Liveness& live);

}  // namespace corvanta::app::workflow
