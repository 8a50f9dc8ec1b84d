#pragma once
// The model's small operations on behalf of the window: selection, the
// first-join prompt and files, the invitation approval preference, and
// read-only queries about one mesh. An unknown mesh id is never an error.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/app/first_join/first_join_files.hpp"

namespace corvanta::app {

struct MeshRecord {
  config::PeerSettings draft;
  std::string id;
  MeshRunState run_state;
  std::optional<std::string> progress;
  bool connection_operation = false;
  std::optional<std::string> notice;
  bool no_member_list = false;
};

struct MeshRunInfo {
  MeshRunState run_state;
  OperationToken operation_id;
  uint64_t context_generation = 0;
  bool connection_operation = false;
};

// This device's role in a mesh; an unknown role word is kept as text.
using OwnRole = control::MemberRole;

// The entry's password when `state` is Found (cached).
struct CachedPassword {
  PasswordCacheState state = PasswordCacheState::Failed;
  SecretString password;
};

inline constexpr std::string_view kInviteRequireApprovalFile = "InviteRequireApproval";

void select_mesh(AppModel& model, uint8_t page, std::optional<std::string_view> mesh_id);
// Asks for the add-device wizard of the mesh; its first-device flag is set
// while the mesh's FirstDeviceInvitePending marker exists.
void request_first_join_prompt(AppModel& model, std::string_view mesh_id);
// A mesh this computer has just created: marks its first device as owed and
// asks for the wizard with the first-device flag.
void begin_first_device_invite(AppModel& model, std::string_view mesh_id);
void clear_first_join_prompt(AppModel& model);

std::optional<MeshRecord> mesh_record(const AppModel& model, std::string_view mesh_id);
bool mesh_is_busy(const AppModel& model, std::string_view mesh_id);
std::vector<std::string> list_meshes(const AppModel& model);
std::shared_ptr<DaemonLink> mesh_daemon_handle(const AppModel& model, std::string_view mesh_id);
bool mesh_attach_pending(const AppModel& model, std::string_view mesh_id);
bool mesh_daemon_ready(const AppModel& model, std::string_view mesh_id);
// The mesh's desktop state for the viewer, as its snapshot shows it.
std::optional<MeshDesktopState> mesh_desktop_state(const AppModel& model, std::string_view mesh_id);
bool mesh_stopped_by_user(const AppModel& model, std::string_view mesh_id);
std::optional<MeshRunInfo> mesh_run_info(const AppModel& model, std::string_view mesh_id);
CachedPassword cached_password(const AppModel& model, std::string_view mesh_id);
std::optional<OwnRole> mesh_own_role(const AppModel& model, std::string_view mesh_id);
// The same from an entry or its snapshot: the member list's role, else the
// status's, which counts only inside its mesh section.
inline std::optional<OwnRole> own_role_of(const std::optional<MemberList>& members, const MeshRunState& run_state) {
  if (members && members->own_role) return members->own_role;
  const control::StatusReply* status = run_state.status();
  if (status && status->mesh_id) return status->role;
  return std::nullopt;
}
inline std::optional<OwnRole> own_role_of(const MeshEntry& mesh) {
  return own_role_of(mesh.runtime.members, mesh.runtime.run_state);
}
inline std::optional<OwnRole> own_role_of(const MeshSnapshot& mesh) {
  return own_role_of(mesh.members, mesh.run_state);
}
Clock::Instant model_now(const AppModel& model);

std::optional<PendingFirstJoinSetup> pending_first_join_setup(AppModel& model, std::string_view mesh_id);
bool first_join_shown(const AppModel& model, std::string_view mesh_id);
void record_first_join_shown(AppModel& model, std::string_view mesh_id, std::string_view peer_id,
                             std::string_view device_name);
void update_first_join_device_name(AppModel& model, std::string_view mesh_id, std::string_view device_name);
void discard_first_join_setup(AppModel& model, std::string_view mesh_id);
void clear_first_device_invite_pending(AppModel& model, std::string_view mesh_id);

bool invite_requires_approval(const AppModel& model);
// Stores the preference in its marker file and, once stored, in the state the snapshot shows.
IoResult<void> set_invite_requires_approval(AppModel& model, bool required);

std::string owner_transfer_notice(const std::optional<std::string>& previous, const std::optional<std::string>& current);

// True when the platform's TUN service needs nothing more.
bool tun_setup_ready(const AppModel& model);
// As tun_setup_ready, storing a refusal in the caller's launch outcome cell.
bool tun_ready_or_record_refusal(const AppModel& model, Mutex<std::optional<PlatformRefusal>>& outcome);

AccessLevel min_access_level(AccessLevel a, AccessLevel b);

}  // namespace corvanta::app
