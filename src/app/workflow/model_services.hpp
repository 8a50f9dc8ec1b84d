/*
 * Declares the bridge between the workflow and the two things it depends on: the application model
 * and a set of optional platform hooks. The hooks are handed over once, at construction, and each
 * method that needs one checks for it when called, so a partly filled set is valid and only
 * narrows what works. Results that can fail come back as empty, null or error values.
 */
#pragma once
// The workflow's services over the application model, and the model-derived
// part of the window's projection.

#include <functional>

#include "core/app/app_model.hpp"
#include "core/app/enrollment_services.hpp"
#include "core/app/exit_preparation.hpp"
#include "core/app/view/projection.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {

// The daemon-facing steps that only the platform can run; without them a
// refresh runs the model's step over the mesh's own transport and reads no
// status, and a status probe fails.
struct DaemonHooks {
  // Replaces the model's own reconcile step when set. It may leave the desktop state of its result
  // empty, which is then filled from the model.
  std::function<std::optional<RefreshRun>(std::string_view mesh_id)> refresh_mesh;
  std::function<Expected<json::Value, std::string>(std::string_view mesh_id)> probe_status;
  // Serves two callers: enrollment_status, which reports that the read did not run if this is
  // null, and enroll_mesh, which refuses.
  std::shared_ptr<EnrollmentStatusQuery> status_query;
  // Enrollment: the daemon program's runner and capabilities, the operation
  // ids and the join log.
  std::shared_ptr<EnrollmentRunner> runner;
  // Passed along with each command that is run, and used to build and validate recovery plans, so
  // it has to describe the same program that the runner starts.
  CliCapabilities capabilities;
  // When empty, random_operation_id returns an error.
  std::function<Expected<OperationId, std::string>()> operation_ids;
  // An empty path turns the join log off. Its parent directory must be private to the current
  // user, or nothing is written.
  std::filesystem::path join_log;
  // Zero selects the default cap of the command log.
  uint64_t join_log_limit = 0;
  // Hands out the permit needed before an address read or a recovery command. If it is null, or
  // gives no permit, neither is started.
  std::shared_ptr<ExitPreparation> exit_preparation;
};

// Forwards the workflow's calls to the model or to a hook. Apart from those two members it holds
// no state, so repeated calls reflect whatever the model holds at that moment.
class ModelWorkflowServices final : public WorkflowServices {
 public:
  ModelWorkflowServices(AppModel model, DaemonHooks hooks) : model_(std::move(model)), hooks_(std::move(hooks)) {}

  void load_model() override;
  void load_mesh_config() override;
  std::vector<std::string> list_meshes() override;
  bool mesh_attach_pending(std::string_view mesh_id) override;
  bool mesh_is_busy(std::string_view mesh_id) override;
  std::optional<OperationToken> current_operation_id(std::string_view mesh_id) override;
  void select_mesh(uint8_t page, std::optional<std::string_view> mesh_id) override;
  std::optional<FirstJoinPrompt> invite_request() override;
  void request_invite(std::string_view mesh_id) override;
  void clear_invite_request() override;
  std::shared_ptr<InviteSession> new_invite_session(std::string_view mesh_id) override;
  bool set_invite_requires_approval(bool required) override;
  // Shares the model's snapshot as const instead of copying it, so callers can read it but not
  // change it.
  std::shared_ptr<const ModelSnapshot> snapshot() override { return model_.shared_snapshot(); }
  std::string computer_name() override { return model_.context().default_device_name; }
  std::optional<MeshRecord> mesh_record(std::string_view mesh_id) override;
  bool mesh_daemon_ready(std::string_view mesh_id) override;
  bool mesh_stopped_by_user(std::string_view mesh_id) override;
  void clear_mesh_notice(std::string_view mesh_id) override;
  void clear_notice() override;
  std::optional<PendingFirstJoinSetup> first_join_state(std::string_view mesh_id) override;
  void load_first_join_setup(std::string_view mesh_id) override;
  void discard_first_join_setup(std::string_view mesh_id) override;
  bool first_join_shown(std::string_view mesh_id) override;
  void record_first_join_shown(std::string_view mesh_id, std::string_view peer_id,
                               std::string_view device_name) override;
  void save_first_join_setup(std::string_view mesh_id, std::string_view device_name) override;
  void clear_first_device_invite_pending(std::string_view mesh_id) override;
  bool create_shared_folder(std::string_view mesh_id, const FirstJoinLevels& levels,
                            std::string_view export_path) override;
  Expected<void, std::string> set_member_role(std::string_view mesh_id, std::string_view peer_id,
                                              bool admin) override;
  Expected<MemberLookup, std::string> mesh_peer_query(std::string_view mesh_id,
                                                      std::string_view peer_id) override;
  EnrollmentOutcome enroll_mesh(const EnrollmentArgs& args) override;
  Expected<OperationId, std::string> random_operation_id() override;
  // Blocks the calling thread for up to about ten seconds while the command runs.
  std::optional<std::string> read_overlay_ip(std::string_view instance) override;
  void log_enrollment_output(std::string_view instance, const CliCompleted& output) override;
  // Only builds and validates a plan. The result is meant for run_recovery_plan, which starts it
  // without checking it again.
  std::optional<CliRunPlan> recovery_plan(std::string_view instance, const EnrollmentRecoveryResult& record,
                                          const OperationId& operation_id, std::string_view verb) override;
  // Does not wait for the command: the child that it returns may still be running.
  std::shared_ptr<CliChild> run_recovery_plan(const CliRunPlan& plan) override;
  Expected<EnrollmentRecoveryResult, uint8_t> enrollment_status(std::string_view instance) override;
  std::optional<RefreshRun> refresh_mesh(std::string_view mesh_id) override;
  std::optional<MeshDesktopState> mesh_desktop_state(std::string_view mesh_id) override;
  Expected<json::Value, std::string> probe_status(std::string_view mesh_id) override;
  void begin_quit() override;
  void shutdown_meshes(Clock::Instant deadline) override;

 private:
  // Copies of an AppModel share their state, so an edit made through another copy is visible here
  // without replacing this one.
  AppModel model_;
  DaemonHooks hooks_;
};

}  // namespace corvanta::app::workflow
