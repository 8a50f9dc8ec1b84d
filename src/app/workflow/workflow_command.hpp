#pragma once
// What the windows, pages and jobs ask of the workflow thread. The variant's
// order is the command's tag.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/app/enrollment_contract.hpp"
#include "core/app/mesh_request.hpp"
#include "core/app/model_state.hpp"
#include "core/app/settings/settings_edit.hpp"

namespace corvanta::app::workflow {

// One action on one mesh. Setting edits carry their own kind (0 to 7); the
// other kinds have fixed bytes, 14 unused.
namespace mesh_action {
struct EditSetting {
  SettingEdit edit;
};
struct Start {};
struct Stop {};
struct Save {};
struct Apply {};
struct Reload {};
struct ReloadKeepingEdits {};
struct ProbeStatus {};
struct Recover {
  OperationId operation_id{};
};
// Arms the abandon confirmation.
struct Abandon {
  OperationId operation_id{};
};
struct ConfirmAbandon {
  OperationId operation_id{};
};
}  // namespace mesh_action

using MeshActionKind =
    std::variant<mesh_action::EditSetting, mesh_action::Start, mesh_action::Stop, mesh_action::Save,
                 mesh_action::Apply, mesh_action::Reload, mesh_action::ReloadKeepingEdits, mesh_action::ProbeStatus,
                 mesh_action::Recover, mesh_action::Abandon, mesh_action::ConfirmAbandon>;

// The kind byte as the pages and the workers know it.
uint8_t mesh_action_kind_byte(const MeshActionKind& kind);
// True for the kinds that run on the mesh's own worker (all but setting edits).
bool runs_on_mesh_worker(const MeshActionKind& kind);

struct MeshAction {
  std::string mesh_id;
  MeshActionKind action;
  OperationToken operation_token{};  // the mesh's operation as the page saw it
};

namespace command {
struct Wake {};
struct SetViewerActive {
  bool active = false;
};
struct ShowPage {
  uint8_t page = 0;
};
struct SelectMesh {
  std::string mesh_id;
};
struct RefreshRecovery {};
struct Enrollment {
  EnrollmentJob job;
};
struct OfferReplacement {
  std::string instance;
  OperationId operation_id{};
  bool owner = false;
};
struct DismissFailure {
  uint64_t failure_id = 0;
};
struct DetachMesh {
  std::string mesh_id;
};
struct DesktopConsent {
  std::string mesh_id;
  uint8_t action = 0;
};
struct OpenDesktop {
  std::string mesh_id;
  std::string peer_id;
};
struct SetDraft {
  std::string key;
  std::optional<std::string> value;
};
struct OpenInvite {
  std::string mesh_id;
};
struct CloseInvite {};
struct DecideInvite {
  bool approve = false;
};
struct RenewInvite {};
struct SetRequireApproval {
  bool on = false;
};
struct SetShareLevel {
  uint8_t level = 0;
  uint8_t which = 0;  // 0 shell, 1 files, 2 writes, 3 ports, 4 desktop
};
// 255 keeps the files level (or raises an Off one to Admin).
inline constexpr uint8_t kKeepFilesLevel = 255;
struct SetExportFolder {
  std::string path;
  uint8_t target = kKeepFilesLevel;
};
struct ShowFolderError {
  std::string message;
};
struct SaveShareLevels {};
struct SetJoinedRole {
  uint64_t choice = 0;  // only the low byte counts
};
struct DismissRoleNotice {};
struct RequestUninstall {
  uint8_t action = 0;  // the uninstall action code 0 to 4
};
struct WindowHidden {};
struct WindowShown {};
struct BeginExit {};
}  // namespace command

using WorkflowCommand =
    std::variant<command::Wake, command::SetViewerActive, command::ShowPage, command::SelectMesh,
                 command::RefreshRecovery, MeshAction, command::Enrollment, command::OfferReplacement,
                 command::DismissFailure, command::DetachMesh, command::DesktopConsent, command::OpenDesktop,
                 command::SetDraft, command::OpenInvite, command::CloseInvite, command::DecideInvite,
                 command::RenewInvite, command::SetRequireApproval, command::SetShareLevel,
                 command::SetExportFolder, command::ShowFolderError, command::SaveShareLevels,
                 command::SetJoinedRole, command::DismissRoleNotice, command::RequestUninstall,
                 command::WindowHidden, command::WindowShown, command::BeginExit>;

// Commands that start work on a mesh or an enrollment; refused while an
// uninstall runs.
bool is_uninstall_guarded(const WorkflowCommand& command);

}  // namespace corvanta::app::workflow
