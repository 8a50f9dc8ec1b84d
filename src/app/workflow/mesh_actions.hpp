#pragma once
// Carrying out one mesh action: stale and refused actions are dropped before
// anything runs, and a failing action leaves its text as the notice.

#include <optional>
#include <string>
#include <string_view>

#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kActionNotCompleted =
    "The action could not complete. Your membership and pending edits were retained.";

// Recovery modes of the enrollment's guarded commands.
inline constexpr uint8_t kRecoverMode = 0;
inline constexpr uint8_t kAbandonMode = 2;

// What the actions run against; the application passes the model's
// operations, tests a fake.
class MeshActionServices {
 public:
  virtual ~MeshActionServices() = default;
  // Called once, before the workflow thread starts.
  virtual void attach(std::weak_ptr<WorkflowShared>) {}
  virtual std::optional<OperationToken> current_operation_id(std::string_view mesh_id) = 0;
  // True during the uninstall steps that must not race a mesh action.
  virtual bool uninstall_refuses_mesh_actions() = 0;
  virtual std::optional<std::string> edit_setting(std::string_view mesh_id, SettingEdit edit) = 0;
  virtual void start(std::string_view mesh_id) = 0;
  virtual void stop(std::string_view mesh_id) = 0;
  virtual void save(std::string_view mesh_id) = 0;
  virtual void apply(std::string_view mesh_id) = 0;
  virtual std::optional<std::string> reload(std::string_view mesh_id, bool keep_edits) = 0;
  virtual void probe_status(std::string_view mesh_id) = 0;
  virtual std::optional<std::string> recover(std::string_view mesh_id, const OperationId& operation_id,
                                             uint8_t mode) = 0;
};

void run_mesh_action(WorkflowShared& shared, MeshActionServices& services, MeshAction action);

// After a plain reload: ends a Resolved phase of the mesh
// that the reload showed stale. Returns the reload's failure text.
std::optional<std::string> reload_follow_up(WorkflowShared& shared, std::string_view mesh_id,
                                            const EnrollmentPhase& before, std::optional<std::string> failure);

// Arms the abandon confirmation of the mesh's pending enrollment.
void request_abandon(WorkflowShared& shared, std::string_view mesh_id, const OperationId& operation_id);

}  // namespace corvanta::app::workflow
