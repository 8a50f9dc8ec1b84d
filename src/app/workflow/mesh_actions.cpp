/*
 * Takes one mesh action from request to outcome. The action is dropped while the workflow is
 * stopping, refused with a notice during an uninstall, and dropped silently when its operation
 * token no longer fits. What remains clears the old notice, is dispatched on its kind, and may
 * return a text that becomes the new notice. Shared state is changed in separate change_state
 * steps around the service calls, and a Save is confirmed by comparing model snapshots taken
 * before and after it.
 */
#include "src/app/workflow/mesh_actions.hpp"

#include <algorithm>
#include <type_traits>

#include "core/app/operation_token.hpp"
#include "src/app/workflow/projection_build.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {
namespace {

// Probing and the recovery actions serve meshes without an operation too.
bool runs_without_operation(const MeshActionKind& kind) {
  return std::holds_alternative<mesh_action::ProbeStatus>(kind) || std::holds_alternative<mesh_action::Recover>(kind) ||
         std::holds_alternative<mesh_action::Abandon>(kind) ||
         std::holds_alternative<mesh_action::ConfirmAbandon>(kind);
}

bool uninstall_runs(WorkflowShared& shared) {
  auto uninstall = shared.uninstall.model();
  return uninstall_step_running((*uninstall)->status().current);
}

// Without a current operation only the kinds listed above pass. With current {7, 3}, an edit
// carrying {7, 2} still passes, while a Start carrying {7, 2} does not.
bool token_matches(const MeshAction& action, const std::optional<OperationToken>& current) {
  if (!current) return runs_without_operation(action.action);
  // A setting edit survives the operation moving on to its next step.
  if (std::holds_alternative<mesh_action::EditSetting>(action.action)) {
    return MeshOperation::same_operation(current, action.operation_token);
  }
  return MeshOperation::is_current(current, action.operation_token);
}

// The armed id is taken out before it is compared, so a confirmation uses it up even when it names
// another operation. The service is called only after the state change has ended.
std::optional<std::string> confirm_abandon(WorkflowShared& shared, MeshActionServices& services,
                                           const std::string& mesh_id, const OperationId& operation_id) {
  std::optional<OperationId> armed = change_state(shared, [&](WorkflowState& state) -> std::optional<OperationId> {
    if (auto node = state.abandon_confirmations.extract(mesh_id)) return node.mapped();
    return std::nullopt;
  });
  // An unarmed mesh gives nullopt, which also differs from the id. The empty text tells
  // run_mesh_action to show kActionNotCompleted.
  if (armed != operation_id) return std::string();
  return services.recover(mesh_id, operation_id, kAbandonMode);
}

// Returns the text to show as the notice, or nullopt when there is none. Services that return
// nothing fall through to the final nullopt.
std::optional<std::string> run_kind(WorkflowShared& shared, MeshActionServices& services, const std::string& mesh_id,
                                    MeshActionKind kind) {
  return std::visit(
      [&](auto&& action) -> std::optional<std::string> {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, mesh_action::EditSetting>) {
          return services.edit_setting(mesh_id, std::move(action.edit));
        } else if constexpr (std::is_same_v<A, mesh_action::Start>) {
          services.start(mesh_id);
        } else if constexpr (std::is_same_v<A, mesh_action::Stop>) {
          services.stop(mesh_id);
        } else if constexpr (std::is_same_v<A, mesh_action::Save>) {
          services.save(mesh_id);
        } else if constexpr (std::is_same_v<A, mesh_action::Apply>) {
          services.apply(mesh_id);
        } else if constexpr (std::is_same_v<A, mesh_action::Reload>) {
          // Copied before the reload runs, so that reload_follow_up can tell whether the
          // enrollment moved on meanwhile.
          const EnrollmentPhase before =
              with_state(shared, [](const WorkflowState& state) { return state.enrollment_phase; });
          return reload_follow_up(shared, mesh_id, before, services.reload(mesh_id, false));
        } else if constexpr (std::is_same_v<A, mesh_action::ReloadKeepingEdits>) {
          return services.reload(mesh_id, true);
        } else if constexpr (std::is_same_v<A, mesh_action::ProbeStatus>) {
          services.probe_status(mesh_id);
        } else if constexpr (std::is_same_v<A, mesh_action::Recover>) {
          return services.recover(mesh_id, action.operation_id, kRecoverMode);
        } else if constexpr (std::is_same_v<A, mesh_action::Abandon>) {
          request_abandon(shared, mesh_id, action.operation_id);
        } else {
          // A kind added to the variant without its own branch stops the build here instead of
          // being run as a ConfirmAbandon.
          static_assert(std::is_same_v<A, mesh_action::ConfirmAbandon>);
          return confirm_abandon(shared, services, mesh_id, action.operation_id);
        }
        return std::nullopt;
      },
      std::move(kind));
}

// Where the mesh's settings stand in the model's snapshot now: its operation
// generation and whether the last operation left them saved without a notice.
struct SaveState {
  uint64_t operation_generation = 0;
  bool saved = false;
};

// Gives nullopt when there are no services, no snapshot or no such mesh; save_written then treats
// the save as unconfirmed.
std::optional<SaveState> save_state(WorkflowShared& shared, std::string_view mesh_id) {
  if (!shared.services) return std::nullopt;
  const std::shared_ptr<const ModelSnapshot> snapshot = shared.services->snapshot();
  if (!snapshot) return std::nullopt;
  const auto mesh = std::ranges::find(snapshot->meshes, mesh_id, &MeshSnapshot::id);
  if (mesh == snapshot->meshes.end()) return std::nullopt;
  return SaveState{mesh->operation_generation,
                   !mesh->notice && std::holds_alternative<SettingsStatus::Saved>(mesh->settings_status.state)};
}

// A save that began after `before` and left the settings saved; a save the
// model refused to begin (another operation ran) left the generation alone.
bool save_written(WorkflowShared& shared, std::string_view mesh_id, const std::optional<SaveState>& before) {
  const std::optional<SaveState> after = save_state(shared, mesh_id);
  // From generation 4, a saved state at generation 5 counts; a saved state still at 4 is left from
  // an earlier save and does not.
  return before && after && after->operation_generation != before->operation_generation && after->saved;
}

}  // namespace

// The checks come before any state change, so a dropped action leaves the notice and the confirmed
// saves as they were.
void run_mesh_action(WorkflowShared& shared, MeshActionServices& services, MeshAction action) {
  if (shared.exit.stopping()) return;
  // Kinds that do not run on the mesh worker skip this check; a setting edit gets through an
  // uninstall this way.
  if (runs_on_mesh_worker(action.action) && (uninstall_runs(shared) || services.uninstall_refuses_mesh_actions())) {
    show_refusal(shared, std::string(kUninstallingRefusal));
    return;
  }
  if (!token_matches(action, services.current_operation_id(action.mesh_id))) return;
  // A status probe changes nothing the user did; anything else ends what the
  // last Save confirmed.
  const bool probe = std::holds_alternative<mesh_action::ProbeStatus>(action.action);
  // Both flags are worked out here because the kind is moved into run_kind below.
  const bool save = std::holds_alternative<mesh_action::Save>(action.action);
  // Has to be read before the save runs, or there would be no older generation to compare with.
  const std::optional<SaveState> before = save ? save_state(shared, action.mesh_id) : std::nullopt;
  change_state(shared, [&](WorkflowState& state) {
    state.notice.reset();
    if (!probe) state.confirmed_saves.erase(action.mesh_id);
  });

  // A Save that returns no text is still not confirmed until the snapshot shows that it wrote.
  if (auto text = run_kind(shared, services, action.mesh_id, std::move(action.action))) {
    change_state(shared, [&](WorkflowState& state) {
      state.notice = text->empty() ? std::string(kActionNotCompleted) : std::move(*text);
    });
  } else if (save && save_written(shared, action.mesh_id, before)) {
    change_state(shared, [&](WorkflowState& state) { state.confirmed_saves.insert(action.mesh_id); });
  }
  wake_workflow(shared);
}

std::optional<std::string> reload_follow_up(WorkflowShared& shared, std::string_view mesh_id,
                                            const EnrollmentPhase& before, std::optional<std::string> failure) {
  if (!shared.services) return failure;
  // Read after the reload has returned, so it reflects what the reload left in the model.
  const std::optional<MeshDetail> detail = mesh_detail_of(*shared.services->snapshot(), mesh_id);
  change_state(shared, [&](WorkflowState& state) {
    // A stale Resolved phase of this mesh goes once the reload shows where
    // the mesh stands.
    const auto* resolved = std::get_if<phase::Resolved>(&before);
    // Leaves the phase alone if it belonged to another mesh or changed while the reload ran.
    if (!resolved || resolved->instance != mesh_id || state.enrollment_phase != before) return;
    const bool gone = !detail;
    // After a failure the phase ends if the mesh is no longer listed or the text says exactly that
    // it does not exist. After a success it ends only once the mesh shows an own role, so a listed
    // mesh without one stays Resolved.
    if (failure ? gone || *failure == "peer instance '" + std::string(mesh_id) + "' does not exist"
                : !gone && detail->membership.own_role.has_value()) {
      state.enrollment_phase = phase::Idle{};
    }
  });
  return failure;
}

// Each mesh holds one armed id, and a later request replaces it. No service is called until
// confirm_abandon finds the same id.
void request_abandon(WorkflowShared& shared, std::string_view mesh_id, const OperationId& operation_id) {
  change_state(shared, [&](WorkflowState& state) {
    state.abandon_confirmations.insert_or_assign(std::string(mesh_id), operation_id);
  });
}

}  // namespace corvanta::app::workflow
