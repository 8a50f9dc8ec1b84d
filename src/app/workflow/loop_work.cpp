#include "src/app/workflow/loop_work.hpp"

#include <algorithm>

#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/spawn_thread.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {
namespace {

// Leaving the page, or picking a mesh, drops a replacement offer and a failure.
void clear_offer_and_failure(WorkflowShared& shared) {
  republish(shared, [](WorkflowProjection& projection) {
    projection.replacement_offer.reset();
    if (std::holds_alternative<phase::Failed>(projection.enrollment_phase)) projection.enrollment_phase = phase::Idle{};
  });
}

constexpr uint8_t kCreateJoinPage = 2;

}  // namespace

OperationId token_bytes(const OperationToken& token) {
  OperationId bytes{};
  for (size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(token.serial >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(token.generation >> (8 * i));
  }
  return bytes;
}

bool WorkflowLoopWork::invite_slot_open() { return workflow::invite_slot_open(*shared_); }

bool WorkflowLoopWork::invite_tick_wanted() {
  return invite_slot_open() || shared_->services->invite_request().has_value();
}

void WorkflowLoopWork::invite_tick() { workflow::invite_tick(shared_); }

void WorkflowLoopWork::stop_invite() { close_invite_slot(*shared_); }

void WorkflowLoopWork::refresh_sweep() {
  WorkflowServices& services = *shared_->services;
  start_recovery_refresh(shared_, true);
  const std::vector<std::string> meshes = services.list_meshes();
  bool removed = false;
  {
    auto hosting = shared_->hosting.lock_ignoring_poison();
    removed = std::erase_if(*hosting, [&](const auto& entry) {
                return std::ranges::find(meshes, entry.first) == meshes.end();
              }) > 0;
  }
  if (removed) wake_workflow(*shared_);
  for (const std::string& mesh_id : meshes) {
    if (!services.mesh_attach_pending(mesh_id)) {
      bool reset = false;
      {
        auto hosting = shared_->hosting.lock_ignoring_poison();
        const auto found = hosting->find(mesh_id);
        if (found != hosting->end() && (found->second.status.status || found->second.probe_error)) {
          HostingEntry& entry = found->second;
          entry.status.status.reset();
          entry.status.applied_generation = entry.generation;
          entry.status.decode_failure.reset();
          entry.probe_error.reset();
          reset = true;
        }
      }
      if (reset) wake_workflow(*shared_);
      continue;
    }
    // A refresh of the mesh still under way is not started twice.
    if (!refreshing_->lock_ignoring_poison()->insert(mesh_id).second) continue;
    shared_->running_jobs.fetch_add(1);
    spawn_detached("corvanta-refresh", [mesh_id, refreshing = refreshing_, shared = shared_] {
      run_refresh_job(mesh_id, refreshing, shared);
    });
  }
}

void WorkflowLoopWork::build_and_publish() { publish_build(*shared_, build_projection(*shared_)); }

void WorkflowLoopWork::start_shutdown_job() {
  spawn_detached("corvanta-quit", [shared = shared_] { shutdown_job(*shared); });
}

void WorkflowLoopWork::carry_out(WorkflowCommand command) {
  WorkflowServices& services = *shared_->services;
  if (const auto* show = std::get_if<command::ShowPage>(&command)) {
    if (show->page != kCreateJoinPage) clear_offer_and_failure(*shared_);
    services.select_mesh(show->page, std::nullopt);
  } else if (const auto* select = std::get_if<command::SelectMesh>(&command)) {
    clear_offer_and_failure(*shared_);
    services.select_mesh(0, select->mesh_id);
  } else if (std::holds_alternative<command::RefreshRecovery>(command)) {
    republish(*shared_, [](WorkflowProjection& projection) {
      std::erase_if(projection.attempted_recoveries, [](const auto& entry) { return entry.second.finished; });
    });
    shared_->refresh_requested.store(true);
    start_recovery_refresh(shared_, false);
  } else if (auto* offer = std::get_if<command::OfferReplacement>(&command)) {
    const std::optional<OperationToken> current = services.current_operation_id(offer->instance);
    if (!current || token_bytes(*current) != offer->operation_id || services.mesh_is_busy(offer->instance)) return;
    republish(*shared_, [&](WorkflowProjection& projection) {
      projection.replacement_offer = ReplacementOffer{offer->instance, offer->operation_id, offer->owner};
      if (std::holds_alternative<phase::Failed>(projection.enrollment_phase)) projection.enrollment_phase = phase::Idle{};
    });
    services.select_mesh(kCreateJoinPage, offer->instance);
  } else if (const auto* dismiss = std::get_if<command::DismissFailure>(&command)) {
    republish(*shared_, [&](WorkflowProjection& projection) {
      const auto* failed = std::get_if<phase::Failed>(&projection.enrollment_phase);
      if (failed && failed->id == dismiss->failure_id) projection.enrollment_phase = phase::Idle{};
    });
  } else if (const auto* consent = std::get_if<command::DesktopConsent>(&command)) {
    desktop_consent(*consent);
  } else if (const auto* uninstall = std::get_if<command::RequestUninstall>(&command)) {
    request_uninstall(uninstall->action);
  }
  run_invite_action(shared_, command);
}

void WorkflowLoopWork::desktop_consent(const command::DesktopConsent& consent) {
  std::optional<json::Value> request;
  {
    auto hosting = shared_->hosting.lock_ignoring_poison();
    const auto found = hosting->find(consent.mesh_id);
    if (found == hosting->end()) return;
    HostingEntry& entry = found->second;
    // One consent request of a mesh at a time.
    if (entry.consent_pending.active || entry.consent_action || !entry.status.status || !shared_->consent_request) {
      return;
    }
    request = shared_->consent_request(*entry.status.status, consent.action);
    if (!request) return;
    entry.consent_action = consent.action;
    entry.consent_reply.reset();
  }
  wake_workflow(*shared_);
  shared_->running_jobs.fetch_add(1);
  spawn_detached("corvanta-consent", [mesh_id = consent.mesh_id, request = std::move(*request), shared = shared_] {
    desktop_consent_job(mesh_id, request, shared);
  });
}

void WorkflowLoopWork::request_uninstall(uint8_t action) {
  WorkflowShared& shared = *shared_;
  std::optional<UninstallJobStep> step;
  {
    auto uninstall = shared.uninstall.lock_ignoring_poison();
    UninstallModel& model = **uninstall;
    bool may_step = true;
    if (model.starts_uninstall(action)) {
      may_step = false;
      if (shared.stop.load()) {
      } else if (shared.enrollment_busy.load() || shared.running_mesh_actions.load() > 0 ||
                 std::ranges::any_of(shared.services->list_meshes(),
                                     [&](const std::string& mesh) { return shared.services->mesh_is_busy(mesh); })) {
        model.record_user_text(std::string(kUninstallWaitText));
      } else {
        uint8_t normal = static_cast<uint8_t>(Lifecycle::Normal);
        // An uninstall and an exit exclude each other; 1 stays while the flow runs.
        may_step = shared.lifecycle.compare_exchange_strong(normal, static_cast<uint8_t>(Lifecycle::Uninstalling)) ||
                   normal == static_cast<uint8_t>(Lifecycle::Uninstalling);
        if (may_step) {
          republish(shared, [](WorkflowProjection& projection) { ++projection.form_reset_stamp; });
        }
      }
    }
    if (may_step) step = model.next_step(action);
    publish_uninstall_state(shared, model.status());
  }
  if (!step) return;
  if (step->needs_job) shared.running_jobs.fetch_add(1);
  if (shared.uninstall_runner && shared.uninstall_runner(*step, shared_)) return;
  if (step->needs_job) end_job(shared);
  auto uninstall = shared.uninstall.lock_ignoring_poison();
  (*uninstall)->mark_interrupted();
  publish_uninstall_state(shared, (*uninstall)->status());
}

void shutdown_job(WorkflowShared& shared) {
  shared.services->begin_quit();
  Clock::Instant deadline;
  ExitObserver observer;
  {
    auto exit = shared.exit.lock_ignoring_poison();
    if (!exit->deadline) exit->deadline = shared.clock.now() + kExitDeadline;
    deadline = *exit->deadline;
    observer = exit->observer;
  }
  // The viewer retires first so its sessions end before the daemons do.
  while (observer && !observer->load() && shared.clock.now() < deadline) {
    shared.clock.sleep_for(std::chrono::milliseconds(2));
  }
  shared.services->shutdown_meshes(deadline);
  end_job(shared);
}

void publish_uninstall_state(WorkflowShared& shared, const UninstallStatus& status) {
  if (!uninstall_step_running(status.current)) {
    uint8_t uninstalling = static_cast<uint8_t>(Lifecycle::Uninstalling);
    shared.lifecycle.compare_exchange_strong(uninstalling, static_cast<uint8_t>(Lifecycle::Normal));
  }
  if (status.ended || (status.current && status.current->has_data && (status.current->flag || !status.current->has_result))) {
    shared.uninstall_ended.exchange(true);
  }
  republish(shared, [&](WorkflowProjection& projection) { projection.uninstall = status.current; });
}

}  // namespace corvanta::app::workflow
