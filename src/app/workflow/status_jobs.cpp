#include "src/app/workflow/status_jobs.hpp"

#include <algorithm>
#include <filesystem>

#include "core/config/instance_name.hpp"
#include "core/config/layout.hpp"
#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/spawn_thread.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {
namespace {

HostingEntry& entry_of(std::map<std::string, HostingEntry, std::less<>>& table, std::string_view instance) {
  auto found = table.find(instance);
  if (found == table.end()) found = table.emplace(std::string(instance), HostingEntry{}).first;
  return found->second;
}

// Takes the entry's next generation for a probe; the probe's answer counts
// only for it.
uint64_t begin_probe(WorkflowShared& shared, std::string_view instance) {
  auto hosting = shared.hosting.lock_ignoring_poison();
  HostingEntry& entry = entry_of(*hosting, instance);
  ++entry.generation;
  entry.probe_pending = true;
  entry.probe_generation = entry.generation;
  return entry.generation;
}

ProbeOutcome probe_outcome(std::expected<json::Value, std::string> probed) {
  if (probed) return std::move(*probed);
  return ProbeFailure{std::move(probed.error()), 0};
}

// The reply says the request was taken or the sharing state moved on, so a
// status of a later generation must confirm it.
bool consent_moved_on(const json::Value& reply) {
  const json::Value* kind = reply.find("kind");
  if (!kind || !kind->is_string()) return false;
  const std::string& word = *kind->as_string();
  if (word == "accepted" || word == "requested" || word == "revoked") return true;
  if (word != "refused") return false;
  const json::Value* code = reply.find("code");
  return code && code->is_string() && (*code->as_string() == "backend_changed" || *code->as_string() == "stale_revision");
}

// The instance names to refresh: the model's meshes, then the valid names
// in the instances directory. None when that directory cannot be opened.
std::optional<std::vector<std::string>> collect_instances(WorkflowShared& shared) {
  std::vector<std::string> names = shared.services->list_meshes();
  std::error_code error;
  std::filesystem::directory_iterator entries(config::instances_root(shared.home), error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return names;
    return std::nullopt;
  }
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::string name = entries->path().filename().string();
    if (!config::check_instance_name(name)) continue;
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  return names;
}

template <typename State>
bool holds(const RecoveryRead& read) {
  const auto* record = std::get_if<EnrollmentRecoveryResult>(&read);
  return record && std::holds_alternative<State>(record->state);
}

}  // namespace

void startup_job(std::shared_ptr<WorkflowShared> shared) {
  shared->services->load_model();
  refresh_all_recovery(*shared);
  shared->startup_done.store(true);
  end_job(*shared);
}

void run_refresh_job(std::string instance, std::shared_ptr<RefreshingSet> refreshing,
                     std::shared_ptr<WorkflowShared> shared) {
  const uint64_t requested = shared->requested_sequence.load();
  const uint64_t generation = shared->refresh_generation.fetch_add(1) + 1;
  const uint64_t entry_generation = begin_probe(*shared, instance);
  if (std::optional<RefreshRun> run = shared->services->refresh_mesh(instance)) {
    ProbeOutcome outcome = ProbeFailure{std::string(kDaemonUnreachable), 0};
    if (!shared->start_option) {
      outcome = probe_outcome(shared->services->probe_status(instance));
    } else if (run->last_status) {
      outcome = std::move(*run->last_status);
    }
    record_mesh_status(*shared, instance, entry_generation, std::move(outcome));
    if (run->desktop_state) {
      auto results = shared->refresh_results.lock_ignoring_poison();
      store_refresh_result(*results, instance, RefreshResult{std::move(*run->desktop_state), generation, requested});
    }
  }
  refreshing->lock_ignoring_poison()->erase(instance);
  end_job(*shared);
}

void store_refresh_result(std::map<std::string, RefreshResult, std::less<>>& table, std::string_view instance,
                          RefreshResult result) {
  const auto found = table.find(instance);
  if (found != table.end()) {
    if (found->second.generation >= result.generation) return;
    found->second = std::move(result);
    return;
  }
  table.emplace(std::string(instance), std::move(result));
}

void record_mesh_status(WorkflowShared& shared, std::string_view instance, uint64_t generation, ProbeOutcome outcome) {
  // Asked before the lock: the model is never called under a workflow lock.
  const bool attaching =
      std::holds_alternative<ProbeFailure>(outcome) && shared.services->mesh_attach_pending(instance);
  {
    auto hosting = shared.hosting.lock_ignoring_poison();
    HostingEntry& entry = entry_of(*hosting, instance);
    if (auto* failure = std::get_if<ProbeFailure>(&outcome)) {
      // Only the probe under way counts, and only while the mesh attaches.
      if (entry.probe_pending && entry.probe_generation == generation && attaching) {
        entry.status.status.reset();
        entry.status.applied_generation = entry.generation;
        entry.status.decode_failure.reset();
        entry.probe_error = ProbeError{std::move(failure->text), failure->kind};
      }
    } else {
      json::Value& status = std::get<json::Value>(outcome);
      StatusSlot& slot = entry.status;
      const bool stale = generation <= slot.applied_generation || generation > entry.generation;
      if (!stale) {
        slot.applied_generation = generation;
        const bool decoded = status.is_object();
        bool changed = false;
        if (decoded) {
          changed = slot.status != status;
          slot.status = std::move(status);
          slot.decode_failure.reset();
        } else {
          slot.status.reset();
          slot.decode_failure = HostingDecodeError{HostingDecodeError::NotStatus{}}.text();
        }
        entry.probe_error.reset();
        if (entry.probe_generation == generation) entry.probe_pending = false;
        if (decoded && (!entry.consent_pending.active || entry.consent_pending.generation < generation)) {
          entry.consent_pending = ConsentMarker{};
          if (changed) entry.consent_reply.reset();
        }
      }
    }
  }
  wake_workflow(shared);
}

void desktop_consent_job(std::string instance, json::Value request, std::shared_ptr<WorkflowShared> shared) {
  json::Value reply = shared->send_consent ? shared->send_consent(instance, request) : json::Value();
  {
    auto hosting = shared->hosting.lock_ignoring_poison();
    HostingEntry& entry = entry_of(*hosting, instance);
    entry.consent_action.reset();
    if (consent_moved_on(reply)) {
      ++entry.generation;
      entry.probe_pending = true;
      entry.probe_generation = entry.generation;
      entry.consent_pending = ConsentMarker{true, entry.generation};
    }
    entry.consent_reply = std::move(reply);
  }
  wake_workflow(*shared);
  const uint64_t generation = begin_probe(*shared, instance);
  record_mesh_status(*shared, instance, generation, probe_outcome(shared->services->probe_status(instance)));
  end_job(*shared);
}

void start_recovery_refresh(std::shared_ptr<WorkflowShared> shared, bool load_first) {
  if (shared->refresh_worker_running.exchange(true)) return;
  shared->running_jobs.fetch_add(1);
  spawn_detached("corvanta-recover", [shared, load_first] {
    if (load_first) shared->services->load_mesh_config();
    run_recovery_refresh(*shared);
    end_job(*shared);
  });
}

void run_recovery_refresh(WorkflowShared& shared) {
  for (;;) {
    while (!shared.stop.load() && shared.refresh_requested.exchange(false)) {
      shared.services->load_mesh_config();
      refresh_all_recovery(shared);
      publish_build(shared, build_projection(shared));
    }
    shared.refresh_worker_running.store(false);
    if (shared.stop.load() || !shared.refresh_requested.load()) return;
    // A request came in after the last look: serve it unless another
    // worker has started meanwhile.
    if (shared.refresh_worker_running.exchange(true)) return;
  }
}

void refresh_all_recovery(WorkflowShared& shared) {
  std::optional<std::vector<std::string>> names = collect_instances(shared);
  if (names) {
    republish(shared, [&](WorkflowProjection& projection) {
      auto pending = shared.pending_enrollments.lock_ignoring_poison();
      const auto stale = [&](const std::string& instance) {
        return std::ranges::find(*names, instance) == names->end() && !pending->contains(instance) &&
               !projection.attempted_recoveries.contains(instance) && projection.recovery_running != instance;
      };
      std::erase_if(projection.recovery_states, [&](const auto& entry) { return stale(entry.first); });
      std::erase_if(projection.abandon_confirmations, [&](const auto& entry) { return stale(entry.first); });
    });
  } else {
    names.emplace();
  }
  {
    auto pending = shared.pending_enrollments.lock_ignoring_poison();
    for (const auto& [instance, enrollment] : *pending) {
      if (std::ranges::find(*names, instance) == names->end()) names->push_back(instance);
    }
  }
  for (const std::string& instance : *names) {
    if (shared.stop.load()) return;
    probe_mesh_status(shared, instance);
  }
}

void probe_mesh_status(WorkflowShared& shared, std::string_view instance) {
  std::optional<PendingEnrollment> pending;
  {
    auto enrollments = shared.pending_enrollments.lock_ignoring_poison();
    if (const auto found = enrollments->find(instance); found != enrollments->end()) pending = found->second;
  }
  std::expected<EnrollmentRecoveryResult, uint8_t> outcome = shared.services->enrollment_status(instance);
  bool same = false;
  bool resolved = false;
  if (pending && outcome) {
    const auto* completed = std::get_if<recovery::Completed>(&outcome->state);
    same = completed && completed->operation_id == pending->operation_id;
    resolved = same || std::holds_alternative<recovery::None>(outcome->state) || completed;
    // The enrollment this workflow ran has finished: nothing is pending.
    if (same) outcome->state = recovery::None{};
  }
  std::optional<ProjectionBuild> build;
  if (resolved) build = build_projection(shared);

  const std::string name(instance);
  republish(shared, [&](WorkflowProjection& projection) {
    {
      auto enrollments = shared.pending_enrollments.lock_ignoring_poison();
      const auto now = enrollments->find(instance);
      const bool unchanged = now == enrollments->end() ? !pending : pending && now->second.sequence == pending->sequence;
      // A new enrollment began while the command ran: this read is stale.
      if (!unchanged) return;
    }
    RecoveryRead read = outcome ? RecoveryRead(*outcome) : RecoveryRead(outcome.error());
    const auto old = projection.recovery_states.find(instance);
    if (old == projection.recovery_states.end() || old->second != read) projection.abandon_confirmations.erase(name);
    projection.recovery_states.insert_or_assign(name, read);
    if (outcome) {
      const auto attempt = projection.attempted_recoveries.find(instance);
      if (attempt != projection.attempted_recoveries.end()) {
        const auto* still = std::get_if<recovery::Pending>(&outcome->state);
        if (!still || still->operation_id != attempt->second.operation_id) projection.attempted_recoveries.erase(attempt);
      }
    }

    EnrollmentPhase& phase = projection.enrollment_phase;
    const auto* unknown = std::get_if<phase::OutcomeUnknown>(&phase);
    const auto* resolved_phase = std::get_if<phase::Resolved>(&phase);
    if (std::holds_alternative<phase::Enrolling>(phase) || (unknown && unknown->instance != instance) ||
        (resolved_phase && resolved_phase->instance != instance)) {
      return;
    }
    if (outcome) {
      const RecoveryState& state = outcome->state;
      if (std::holds_alternative<recovery::Pending>(state) || std::holds_alternative<recovery::UnsupportedVersion>(state) ||
          std::holds_alternative<recovery::Conflict>(state)) {
        phase = phase::Pending{*outcome};
      } else if (const auto* shown = std::get_if<phase::Pending>(&phase); shown && shown->record.instance == instance) {
        phase = phase::Idle{};
      }
      if (pending) shared.pending_enrollments.lock_ignoring_poison()->erase(name);
    }
    if (!build || !pending) return;
    if (const auto* done = std::get_if<phase::Resolved>(&phase); done && done->instance == instance) return;
    publish_projection(shared, projection, std::move(*build));
    const auto detail = projection.mesh_details.find(instance);
    if (detail == projection.mesh_details.end()) {
      phase = phase::Idle{};
    } else if (!same || pending->replacing) {
      phase = phase::Resolved{name, false};
    } else if (pending->recovery_requested || detail->second.operation_running || detail->second.record.id != instance ||
               !detail->second.membership.own_role) {
      phase = phase::Resolved{name, true};
    } else {
      phase = phase::Saved{name, password_cache_unavailable(projection, instance)};
    }
  });
}

}  // namespace corvanta::app::workflow
