#pragma once
// What the workflow's loop and jobs ask of the application model and the
// daemon. The application passes the model's operations; tests a fake.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/enroll_mesh.hpp"
#include "core/app/enrollment_status.hpp"
#include "core/app/first_join/first_join_files.hpp"
#include "core/app/invite_session.hpp"
#include "core/app/members/member_requests.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/model_requests.hpp"
#include "core/app/model_state.hpp"
#include "core/app/operation_token.hpp"
#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/json.hpp"
#include "src/app/workflow/viewer_projection.hpp"
#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::workflow {

// One refresh of a mesh inside its control cycle: the desktop state the
// model's refresh step left, and the last status object the cycle read.
struct RefreshRun {
  std::optional<MeshDesktopState> desktop_state;
  std::optional<json::Value> last_status;
};

class WorkflowServices {
 public:
  virtual ~WorkflowServices() = default;

  // Start-up: reads config.toml and the meshes' state; starts nothing.
  virtual void load_model() = 0;
  virtual void load_mesh_config() = 0;
  virtual std::vector<std::string> list_meshes() = 0;
  virtual bool mesh_attach_pending(std::string_view mesh_id) = 0;
  virtual bool mesh_is_busy(std::string_view mesh_id) = 0;
  virtual std::optional<OperationToken> current_operation_id(std::string_view mesh_id) = 0;
  virtual void select_mesh(uint8_t page, std::optional<std::string_view> mesh_id) = 0;
  // The add-device wizard the model asks for: the mesh and the flag byte.
  virtual std::optional<FirstJoinPrompt> invite_request() = 0;
  // Asks for the wizard of a mesh (and selects it) unless the mesh has no
  // member list; clearing withdraws any request.
  virtual void request_invite(std::string_view mesh_id) = 0;
  virtual void clear_invite_request() = 0;
  // The inviting session of a mesh, with the model's lifetime and approval setting.
  virtual std::shared_ptr<InviteSession> new_invite_session(std::string_view mesh_id) = 0;
  // Stores whether joining devices wait for approval; false when it could not be stored.
  virtual bool set_invite_requires_approval(bool required) = 0;
  // The model's published snapshot: everything the projection shows of it.
  virtual std::shared_ptr<const ModelSnapshot> snapshot() = 0;
  // This computer's name: what a new membership calls this device unless told otherwise.
  virtual std::string computer_name() { return {}; }

  // What the invite slot reads of a mesh, and its first join.
  virtual std::optional<MeshRecord> mesh_record(std::string_view mesh_id) = 0;
  virtual bool mesh_daemon_ready(std::string_view mesh_id) = 0;
  virtual bool mesh_stopped_by_user(std::string_view mesh_id) = 0;
  virtual void clear_mesh_notice(std::string_view mesh_id) = 0;
  virtual void clear_notice() = 0;
  virtual std::optional<PendingFirstJoinSetup> first_join_state(std::string_view mesh_id) = 0;
  // Rereads the mesh's pending first-join setup file into the model.
  virtual void load_first_join_setup(std::string_view mesh_id) = 0;
  // Removes the mesh's pending first-join setup: the user is done with it.
  virtual void discard_first_join_setup(std::string_view mesh_id) = 0;
  virtual bool first_join_shown(std::string_view mesh_id) = 0;
  virtual void record_first_join_shown(std::string_view mesh_id, std::string_view peer_id,
                                       std::string_view device_name) = 0;
  virtual void save_first_join_setup(std::string_view mesh_id, std::string_view device_name) = 0;
  virtual void clear_first_device_invite_pending(std::string_view mesh_id) = 0;
  // Stores the levels and the export folder in the mesh's settings; false
  // when it did not save (the mesh's notice says why).
  virtual bool create_shared_folder(std::string_view mesh_id, const FirstJoinLevels& levels,
                                    std::string_view export_path) = 0;
  virtual Expected<void, std::string> set_member_role(std::string_view mesh_id, std::string_view peer_id,
                                                      bool admin) = 0;
  // The joined device's id and role; an error while the daemon cannot answer yet.
  virtual Expected<MemberLookup, std::string> mesh_peer_query(std::string_view mesh_id,
                                                              std::string_view peer_id) = 0;

  // One create, join or owner replacement through the model; blocks for its run.
  virtual EnrollmentOutcome enroll_mesh(const EnrollmentArgs& args) = 0;
  virtual Expected<OperationId, std::string> random_operation_id() = 0;
  // This computer's overlay address in the instance, when the daemon program tells it.
  virtual std::optional<std::string> read_overlay_ip(std::string_view instance) = 0;
  // Appends a join's command output to the private join log.
  virtual void log_enrollment_output(std::string_view instance, const CliCompleted& output) = 0;

  // The guarded recovery command `verb` for exactly this pending record,
  // built and checked; none when the builder or the checks refuse it.
  virtual std::optional<CliRunPlan> recovery_plan(std::string_view instance, const EnrollmentRecoveryResult& record,
                                                  const OperationId& operation_id, std::string_view verb) = 0;
  // Starts a checked plan inside the quit gate; none when it did not start.
  virtual std::shared_ptr<CliChild> run_recovery_plan(const CliRunPlan& plan) = 0;

  // The instance's enrollment record, or the error code of the read.
  virtual Expected<EnrollmentRecoveryResult, uint8_t> enrollment_status(std::string_view instance) = 0;
  // None when the control cycle itself failed; otherwise it carries the
  // mesh's desktop state as the refresh left it.
  virtual std::optional<RefreshRun> refresh_mesh(std::string_view mesh_id) = 0;
  // The mesh's desktop state for the viewer; none for an unknown mesh.
  virtual std::optional<MeshDesktopState> mesh_desktop_state(std::string_view) { return std::nullopt; }
  virtual Expected<json::Value, std::string> probe_status(std::string_view mesh_id) = 0;
  // Quits the model: no new long operation starts. Idempotent.
  virtual void begin_quit() = 0;
  // Stops or releases every mesh's daemon within the deadline.
  virtual void shutdown_meshes(Clock::Instant deadline) = 0;
};

}  // namespace corvanta::app::workflow
