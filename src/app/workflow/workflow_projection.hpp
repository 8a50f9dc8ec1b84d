#pragma once
// What the main window shows, as the workflow publishes it: built from one
// model snapshot and the workflow's state, and published only when it
// differs from the last, which moves `sequence`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/enrollment_contract.hpp"
#include "core/app/enrollment_status.hpp"
#include "core/app/mesh_request.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/model_requests.hpp"
#include "src/app/workflow/enrollment_phase.hpp"
#include "src/app/workflow/hosting_entry.hpp"
#include "src/app/workflow/invite_wizard.hpp"
#include "src/app/workflow/mesh_row.hpp"
#include "src/app/workflow/uninstall_model.hpp"
#include "src/app/workflow/workflow_state.hpp"

namespace corvanta::app::workflow {

// Per-mesh membership details of the mesh page.
struct MeshDetail {
  MeshRecord record;
  MembershipState membership;
  std::optional<RecoveryRead> recovery;  // carried over from `recovery_states`
  OperationToken operation_id;
  bool restart_pending = false;
  bool operation_running = false;   // the mesh shows a progress text
  bool record_flag = false;         // the mesh keeps no member list
  bool external_daemon = false;     // its daemon was not started by this application
  bool membership_flag = false;     // the membership changed elsewhere
  bool membership_saved = false;    // its membership record names this device

  friend bool operator==(const MeshDetail& a, const MeshDetail& b);
};

// How the last save of a mesh's settings ended, as the settings page tells it.
enum class SettingsOutcome : uint8_t { None, Saved, ChangedElsewhere, MembershipChanged, PartiallyApplied };

// One mesh's settings form: the model's draft and where its save stands.
struct SettingsEditState {
  config::PeerSettings draft;
  SettingsOutcome outcome = SettingsOutcome::None;
  // The flags a Saved outcome keeps.
  bool cache_failed = false;
  PasswordCacheStatus password_status = PasswordCacheStatus::Stored;
  std::string status_text;
  OperationToken token;
  bool has_changes = false;
  bool busy = false;             // a progress text shows
  bool legacy = false;           // the mesh keeps no member list
  bool service_managed = false;  // its daemon was not started by this application
  uint8_t password_cache_state = 3;
  bool has_password = false;  // the configuration holds a rendezvous password
  // The user's Save wrote the draft as it stands, and nothing else has
  // happened to the mesh's settings since.
  bool save_confirmed = false;
  friend bool operator==(const SettingsEditState&, const SettingsEditState&) = default;
};

SettingsOutcome settings_outcome(const SettingsStatus& status);

struct WorkflowProjection {
  uint64_t sequence = 0;
  std::vector<MeshRow> meshes;
  std::optional<std::string> selected_mesh;
  uint8_t page = 0;
  ByInstance<MeshDetail> mesh_details;
  ByInstance<HostingEntry> hosting_entries;
  ByInstance<SettingsEditState> settings_edits;
  // Present while an invite is open.
  std::optional<InviteWizardState> invite_wizard;
  bool require_approval = false;
  std::optional<std::string> notice;
  uint64_t action_counter = 0;  // makes a repeated notice show again
  std::optional<std::string> transfer_notice;
  std::optional<std::string> preference_notice;
  std::optional<ReplacementOffer> replacement_offer;
  EnrollmentPhase enrollment_phase;
  std::optional<std::string> recovery_running;
  ByInstance<RecoveryRead> recovery_states;
  ByInstance<AttemptedRecovery> attempted_recoveries;
  // Abandons armed per mesh, waiting for their confirmation.
  ByInstance<OperationId> abandon_confirmations;
  // Per-mesh draft text; a row shows the peer it names as selected.
  ByInstance<std::string> drafts;
  std::optional<UninstallStep> uninstall;
  // Moves when an enrollment job ends and when an uninstall begins, so the
  // forms drop what was typed.
  uint64_t form_reset_stamp = 0;
  // This computer's name: the display name the forms offer where the
  // selected mesh names none.
  std::string computer_name;
  // Written by the window only: what failed and what to do, then, after a
  // line feed, the system's detail.
  std::optional<std::string> startup_failure;
  bool window_visible = true;
  bool guarded_recovery = false;
  Lifecycle lifecycle = Lifecycle::Starting;
  // A daemon this application started runs for some mesh: closing the
  // window hides it rather than quitting.
  bool owned_daemon_running = false;
  friend bool operator==(const WorkflowProjection&, const WorkflowProjection&) = default;
};

// Whether the mesh's password could not go to the cache (the cache is locked
// or there is none), as its settings entry shows it.
bool password_cache_unavailable(const WorkflowProjection& projection, std::string_view instance);

}  // namespace corvanta::app::workflow
