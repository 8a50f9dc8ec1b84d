/*
 * Does the workflow loop's work: it sweeps mesh status, publishes, applies commands, and runs the
 * shutdown and uninstall steps. A command edits the shared WorkflowState in short state changes,
 * while slower work goes to jobs that receive the same shared object and write their outcome back
 * later. Consent and uninstall requests first claim their place in that state, so a second request
 * or an exit sees it, and the claim has to be given back when the work cannot run. Shutdown is a
 * pair of jobs in one lane, ending with the job count the loop took.
 */
#include "src/app/workflow/loop_work.hpp"

#include <algorithm>

#include "core/app/operation_token.hpp"
#include "src/app/texts/consent_offer.hpp"
#include "src/app/workflow/invite_slot.hpp"
#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {
namespace {

// Leaving the page, or picking a mesh, drops a replacement offer and a failure.
void clear_offer_and_failure(WorkflowShared& shared) {
  change_state(shared, [](WorkflowState& state) {
    state.replacement_offer.reset();
    if (std::holds_alternative<phase::Failed>(state.enrollment_phase)) state.enrollment_phase = phase::Idle{};
  });
}

// The saved notice speaks of the mesh on the page; it ends when the user
// goes to another page or another mesh.
void end_saved_notice(WorkflowShared& shared, std::optional<uint8_t> page, std::optional<std::string_view> mesh_id) {
  // The requested page is compared with the one still shown, so callers run this before
  // select_mesh; afterwards both would be the same and the notice would stay. Without a snapshot a
  // page change cannot be told, and only another mesh id ends the notice.
  const std::shared_ptr<const ModelSnapshot> shown = shared.services->snapshot();
  change_state_if(shared, [&](WorkflowState& state) {
    const auto* saved = std::get_if<phase::Saved>(&state.enrollment_phase);
    if (!saved) return false;
    const bool left = (page && shown && *page != shown->selected_page) || (mesh_id && *mesh_id != saved->instance);
    if (!left) return false;
    state.enrollment_phase = phase::Idle{};
    state.transfer_notice.reset();
    return true;
  });
}

// A mesh on its way up counts as a mesh action under way: the page says
// "Starting…" until its daemon answers, though no operation runs meanwhile.
bool any_mesh_coming_up(const std::shared_ptr<const ModelSnapshot>& snapshot) {
  // Without a snapshot no mesh counts as coming up.
  return snapshot && std::ranges::any_of(snapshot->meshes, [](const MeshSnapshot& mesh) {
           return mesh.progress || std::holds_alternative<MeshRunState::Connecting>(mesh.run_state.state);
         });
}

constexpr uint8_t kCreateJoinPage = 2;
constexpr std::string_view kExitLane = "exit";

// The quit step's failure is reported; stopping the meshes follows anyway.
void quit_model(WorkflowShared& shared) { shared.services->begin_quit(); }

void stop_meshes(WorkflowShared& shared) {
  // One deadline covers both the wait and the shutdown, so time the viewer takes is lost to the
  // meshes.
  const auto [deadline, observer] = shared.exit.deadline_and_observer(shared.clock.now() + kExitDeadline);
  // The viewer retires first so its sessions end before the daemons do.
  while (observer && !observer->load() && shared.clock.now() < deadline) {
    shared.clock.sleep_for(std::chrono::milliseconds(2));
  }
  shared.services->shutdown_meshes(deadline);
}

}  // namespace

bool WorkflowLoopWork::invite_slot_open() { return workflow::invite_slot_open(*shared_); }

// A request waiting in the services wants a tick even while the slot is closed.
bool WorkflowLoopWork::invite_tick_wanted() {
  return invite_slot_open() || shared_->services->invite_request().has_value();
}

void WorkflowLoopWork::invite_tick() { workflow::invite_tick(shared_); }

void WorkflowLoopWork::stop_invite() { close_invite_slot(*shared_); }

// Splits the listed meshes into attaching and settled ones, cleans the hosting entries in a single
// state change, and only then starts the refresh jobs, outside that change.
void WorkflowLoopWork::refresh_sweep() {
  WorkflowServices& services = *shared_->services;
  start_recovery_refresh(shared_, true);
  const std::vector<std::string> meshes = services.list_meshes();
  std::vector<std::string> attaching;
  std::vector<std::string> settled;
  for (const std::string& mesh_id : meshes) {
    (services.mesh_attach_pending(mesh_id) ? attaching : settled).push_back(mesh_id);
  }
  change_state_if(*shared_, [&](WorkflowState& state) {
    bool changed = std::erase_if(state.hosting, [&](const auto& entry) {
                     return std::ranges::find(meshes, entry.first) == meshes.end();
                   }) > 0;
    // A mesh that no longer attaches shows no status until it attaches again.
    for (const std::string& mesh_id : settled) {
      const auto found = state.hosting.find(mesh_id);
      // An entry that shows neither a status nor a probe error is skipped, so repeated sweeps over
      // an idle mesh report no change.
      if (found == state.hosting.end() || (!found->second.status.status && !found->second.probe_error)) continue;
      HostingEntry& entry = found->second;
      entry.status.status.reset();
      // The cleared status counts as the current generation's: an entry at generation 3 with 2
      // applied ends with 3 applied.
      entry.status.applied_generation = entry.generation;
      entry.status.decode_failure.reset();
      entry.probe_error.reset();
      changed = true;
    }
    return changed;
  });
  for (const std::string& mesh_id : attaching) {
    // A refresh of the mesh still under way is not started twice.
    if (!refreshing_->lock_ignoring_poison()->insert(mesh_id).second) continue;
    // The job gets the set as well, because the mesh has to leave it when the refresh ends, failed
    // or not; otherwise later sweeps would pass the mesh over.
    start_refresh_job(shared_, mesh_id, refreshing_);
  }
}

void WorkflowLoopWork::build_and_publish() { publish(*shared_); }

void WorkflowLoopWork::start_shutdown_job() { start_shutdown_steps(shared_); }

void start_shutdown_steps(const std::shared_ptr<WorkflowShared>& shared) {
  // Both jobs name this lane, which keeps quitting the model ahead of stopping its meshes.
  const JobPlace exit_lane{std::string(kExitLane), false};
  start_job(shared, "corvanta-quit", exit_lane, quit_model);
  start_job(
      shared, "corvanta-quit", exit_lane,
      [](WorkflowShared& workflow) {
        stop_meshes(workflow);
        end_job(workflow);
      },
      [](WorkflowShared& workflow, std::string_view) {
        // If stop_meshes throws, the end_job after it is not reached, so the count is lowered here
        // instead; a count left raised would look like a shutdown still under way.
        show_job_failure(workflow);
        end_job(workflow);
      });
}

void WorkflowLoopWork::carry_out(WorkflowCommand command) {
  WorkflowServices& services = *shared_->services;
  if (const auto* show = std::get_if<command::ShowPage>(&command)) {
    end_saved_notice(*shared_, show->page, std::nullopt);
    // An offer leads to the create and join page, so going there must not drop it.
    if (show->page != kCreateJoinPage) clear_offer_and_failure(*shared_);
    services.select_mesh(show->page, std::nullopt);
  } else if (const auto* select = std::get_if<command::SelectMesh>(&command)) {
    // An id that names no mesh changes nothing: a shown join failure and its
    // kept link stay.
    const std::vector<std::string> listed = services.list_meshes();
    if (std::ranges::find(listed, select->mesh_id) != listed.end()) {
      end_saved_notice(*shared_, std::nullopt, select->mesh_id);
      clear_offer_and_failure(*shared_);
      services.select_mesh(0, select->mesh_id);
    }
  } else if (std::holds_alternative<command::RefreshRecovery>(command)) {
    change_state(*shared_, [](WorkflowState& state) {
      std::erase_if(state.attempted_recoveries, [](const auto& entry) { return entry.second.finished; });
    });
    shared_->recovery_refresh.ask();
    start_recovery_refresh(shared_, false);
  } else if (auto* offer = std::get_if<command::OfferReplacement>(&command)) {
    // An offer counts only while its operation is still the mesh's current one and the mesh is
    // idle. Otherwise nothing changes, not even the page.
    if (!MeshOperation::is_current(services.current_operation_id(offer->instance), offer->operation_id) ||
        services.mesh_is_busy(offer->instance)) {
      return;
    }
    // The offer is stored and an old failure cleared in one state change, so the two are not seen
    // side by side.
    change_state(*shared_, [&](WorkflowState& state) {
      state.replacement_offer = ReplacementOffer{offer->instance, offer->operation_id, offer->owner};
      if (std::holds_alternative<phase::Failed>(state.enrollment_phase)) state.enrollment_phase = phase::Idle{};
    });
    services.select_mesh(kCreateJoinPage, offer->instance);
  } else if (const auto* dismiss = std::get_if<command::DismissFailure>(&command)) {
    change_state_if(*shared_, [&](WorkflowState& state) {
      const auto* failed = std::get_if<phase::Failed>(&state.enrollment_phase);
      // The id ties a dismissal to the failure it was meant for: a dismissal of 4 leaves failure 5
      // standing.
      if (!failed || failed->id != dismiss->failure_id) return false;
      state.enrollment_phase = phase::Idle{};
      return true;
    });
  } else if (const auto* consent = std::get_if<command::DesktopConsent>(&command)) {
    desktop_consent(*consent);
  } else if (const auto* uninstall = std::get_if<command::RequestUninstall>(&command)) {
    request_uninstall(uninstall->action);
  }
  // Commands matched above arrive here too, except an offer turned down by the early return. The
  // branches must therefore copy from the command and not move out of it.
  run_invite_action(shared_, command);
}

// Reads the mesh's status, builds the request from it, then claims the mesh by setting
// consent_action in a second state change. Only the caller that made the claim starts a job. An
// unknown action byte, a missing status or an action the status does not offer ends quietly.
void WorkflowLoopWork::desktop_consent(const command::DesktopConsent& consent) {
  const std::optional<control::ConsentAction> action = control::consent_action_of_byte(consent.action);
  if (!action) return;
  // One consent request of a mesh at a time, and none while the status that
  // confirms the last one is awaited.
  const auto idle_status = [&](const WorkflowState& state) -> std::optional<texts::HostingStatus> {
    const auto found = state.hosting.find(consent.mesh_id);
    if (found == state.hosting.end()) return std::nullopt;
    const HostingEntry& entry = found->second;
    if (entry.consent_pending.active || entry.consent_action) return std::nullopt;
    return entry.status.status;
  };
  const std::optional<texts::HostingStatus> status = with_state(*shared_, idle_status);
  if (!status || !texts::consent_action_available(*status, *action)) return;
  std::optional<json::Value> request = texts::consent_request(*status, *action);
  if (!request) return;
  const bool taken = change_state_if(*shared_, [&](WorkflowState& state) {
    // The state was free to change while the request was built. If the status differs now, or
    // another request has claimed the mesh, the request rests on old values and is dropped.
    if (idle_status(state) != status) return false;
    // The lookup cannot throw: idle_status just returned a status, so the entry exists.
    HostingEntry& entry = state.hosting.at(consent.mesh_id);
    entry.consent_action = *action;
    entry.consent_reply.reset();
    return true;
  });
  if (!taken) return;
  start_job(shared_, "corvanta-consent", JobPlace{},
            [mesh_id = consent.mesh_id, request = std::move(*request)](WorkflowShared& shared) {
              desktop_consent_job(mesh_id, request, shared);
            },
            [mesh_id = consent.mesh_id](WorkflowShared& shared, std::string_view) {
              change_state(shared, [&](WorkflowState& state) {
                // The claim must be released when the job fails, or the mesh would take no further
                // consent request. A sweep may have erased the entry meanwhile, hence the lookup.
                if (auto found = state.hosting.find(mesh_id); found != state.hosting.end()) {
                  found->second.consent_action.reset();
                }
              });
              show_job_failure(shared);
            });
}

// Decides and fetches the next step under the model's lock, then hands the step to the runner with
// the lock released. A step that no runner takes is marked interrupted under a fresh lock.
void WorkflowLoopWork::request_uninstall(uint8_t action) {
  WorkflowShared& shared = *shared_;
  std::optional<UninstallJobStep> step;
  {
    auto uninstall = shared.uninstall.model();
    UninstallModel& model = **uninstall;
    // Stays true for actions that do not start an uninstall, so they go to the model without the
    // checks below.
    bool may_step = true;
    if (model.starts_uninstall(action)) {
      may_step = false;
      // During an exit the request gets no text and no step.
      if (shared.exit.stopping()) {
      } else if (shared.enrollment.held() || shared.counts.mesh_actions() > 0 ||
                 std::ranges::any_of(shared.services->list_meshes(),
                                     [&](const std::string& mesh) { return shared.services->mesh_is_busy(mesh); }) ||
                 any_mesh_coming_up(shared.services->snapshot())) {
        model.record_user_text(std::string(kUninstallWaitText));
      } else {
        // The exit check and the claim share one state change, so an exit cannot slip in between
        // them; the result decides whether the model may step.
        may_step = change_state(shared, [](WorkflowState& state) {
          // An uninstall and an exit exclude each other; the exclusion stays
          // while the flow runs.
          if (state.lifecycle >= Lifecycle::Exiting) return false;
          state.uninstalling = true;
          ++state.form_reset_stamp;
          return true;
        });
      }
    }
    if (may_step) step = model.next_step(action);
    publish_uninstall_state(shared, model.status());
  }
  if (!step) return;
  // Counted before the runner sees the step, since a job that ends at once would otherwise lower a
  // count not yet raised. A runner that returns true takes over that count.
  if (step->needs_job) shared.counts.job_started();
  if (shared.uninstall_runner && shared.uninstall_runner(*step, shared_)) return;
  if (step->needs_job) end_job(shared);
  auto uninstall = shared.uninstall.model();
  (*uninstall)->mark_interrupted();
  publish_uninstall_state(shared, (*uninstall)->status());
}

void publish_uninstall_state(WorkflowShared& shared, const UninstallStatus& status) {
  if (status.ended || (status.current && status.current->has_data && (status.current->flag || !status.current->has_result))) {
    shared.uninstall.mark_ended();
  }
  change_state_if(shared, [&](WorkflowState& state) {
    // The old value is part of the condition, so publishing can end the exclusion but not begin
    // it; request_uninstall sets it.
    const bool uninstalling = state.uninstalling && uninstall_step_running(status.current);
    // The pages say so only while something is being removed: a check, a
    // confirmation or a refusal removes nothing. The notice goes with the
    // step, whether it ended, failed or was cancelled.
    const auto removes = [](bool running, const std::optional<UninstallStep>& step) {
      return running && step && step->variant == kUninstallRemoveStep;
    };
    const bool removing = removes(uninstalling, status.current);
    const bool says_uninstalling = state.notice == kUninstallingRefusal;
    bool changed = false;
    // Compares with the step stored so far, so the notice and counter change on entering the
    // removal and not on each repeat of it. The stored step must be overwritten only after this.
    if (removing && !removes(state.uninstalling, state.uninstall) && !says_uninstalling) {
      state.notice = std::string(kUninstallingRefusal);
      ++state.action_counter;
      changed = true;
    } else if (!uninstalling && says_uninstalling) {
      state.notice.reset();
      changed = true;
    }
    if (state.uninstalling != uninstalling || state.uninstall != status.current) {
      state.uninstalling = uninstalling;
      state.uninstall = status.current;
      changed = true;
    }
    return changed;
  });
}

}  // namespace corvanta::app::workflow
