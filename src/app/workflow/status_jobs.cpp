/*
 * Runs the workflow's background reads of the daemon and of enrollment records and folds the
 * answers into the shared state. Slow calls to the services are made outside the state's lock, so
 * an answer is checked against what changed meanwhile before it is stored. Status probes take a
 * number from begin_probe and hand it to record_mesh_status, which refuses outdated ones. Recovery
 * reads compare the pending enrollment's sequence before and after. The recovery worker claims
 * recovery_refresh before it runs and gives it up when no request is left.
 */
#include "src/app/workflow/status_jobs.hpp"

#include <algorithm>
#include <filesystem>

#include "core/config/instance_name.hpp"
#include "core/config/layout.hpp"
#include "src/app/workflow/projection_build.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {
namespace {

HostingEntry& entry_of(ByInstance<HostingEntry>& table, std::string_view instance) {
  auto found = table.find(instance);
  if (found == table.end()) found = table.emplace(std::string(instance), HostingEntry{}).first;
  return found->second;
}

// Takes the entry's next generation for a probe; the probe's answer counts
// only for it.
uint64_t begin_probe(WorkflowShared& shared, std::string_view instance) {
  return change_state(shared, [&](WorkflowState& state) {
    HostingEntry& entry = entry_of(state.hosting, instance);
    ++entry.generation;
    entry.probe_pending = true;
    entry.probe_generation = entry.generation;
    return entry.generation;
  });
}

ProbeOutcome probe_outcome(Expected<json::Value, std::string> probed) {
  if (probed) return std::move(*probed);
  return ProbeFailure{std::move(probed.error()), 0};
}

// The instance names to refresh: the model's meshes, then the valid names
// in the instances directory. None when that directory cannot be opened.
std::optional<std::vector<std::string>> collect_instances(WorkflowShared& shared) {
  std::vector<std::string> names = shared.services->list_meshes();
  std::error_code error;
  std::filesystem::directory_iterator entries(config::instances_root(shared.home), error);
  if (error) {
    // A directory that does not exist is no failure: the model's meshes are then the full list.
    // Any other error gives none, so the caller does not take unread instances for removed ones.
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

void mark_startup_done(WorkflowShared& shared) {
  change_state(shared, [](WorkflowState& state) { state.startup_done = true; });
}

}  // namespace

// The model is loaded first because the refresh lists its meshes. The job count is lowered last,
// after startup_done is set.
void startup_job(std::shared_ptr<WorkflowShared> shared) {
  shared->services->load_model();
  refresh_all_recovery(*shared);
  mark_startup_done(*shared);
  end_job(*shared);
}

// Raises the job count before the job starts; either startup_job or the failure handler lowers it,
// so a new way out of the job must do so too.
void start_startup_job(const std::shared_ptr<WorkflowShared>& shared) {
  shared->counts.job_started();
  start_job(
      shared, "corvanta-start", JobPlace{std::nullopt, false},
      [shared](WorkflowShared&) { startup_job(shared); },
      [](WorkflowShared& workflow, std::string_view) {
        // The window still gets its pages: what did load shows.
        mark_startup_done(workflow);
        show_job_failure(workflow);
        end_job(workflow);
      });
}

void start_refresh_job(const std::shared_ptr<WorkflowShared>& shared, std::string instance,
                       std::shared_ptr<RefreshingSet> refreshing) {
  // Released with the job, however it ended: the next sweep refreshes again.
  auto entry = std::shared_ptr<const std::string>(new std::string(instance), [refreshing](const std::string* name) {
    refreshing->lock_ignoring_poison()->erase(*name);
    delete name;
  });
  start_job(
      shared, "corvanta-refresh", JobPlace{},
      [entry](WorkflowShared& workflow) { run_refresh_job(*entry, workflow); },
      [entry](WorkflowShared& workflow, std::string_view) {
        // As a control cycle that failed: an attaching mesh shows its daemon unreachable.
        record_mesh_status(workflow, *entry, begin_probe(workflow, *entry),
                           ProbeFailure{std::string(kDaemonUnreachable), 0});
      });
}

void run_refresh_job(const std::string& instance, WorkflowShared& shared) {
  const uint64_t requested = shared.viewer.requested();
  const uint64_t generation = shared.viewer.next_refresh_generation();
  const uint64_t entry_generation = begin_probe(shared, instance);
  std::optional<RefreshRun> run = shared.services->refresh_mesh(instance);
  if (!run) return;
  // Stands unless an answer replaces it. Without start_option the daemon is probed now; with it,
  // the status the run brought back is used, if there is one.
  ProbeOutcome outcome = ProbeFailure{std::string(kDaemonUnreachable), 0};
  if (!shared.start_option) {
    outcome = probe_outcome(shared.services->probe_status(instance));
  } else if (run->last_status) {
    outcome = std::move(*run->last_status);
  }
  record_mesh_status(shared, instance, entry_generation, std::move(outcome));
  if (run->desktop_state) {
    change_state(shared, [&](WorkflowState& state) {
      store_refresh_result(state.refresh_results, instance,
                           RefreshResult{std::move(*run->desktop_state), generation, requested});
    });
  }
}

void store_refresh_result(std::map<std::string, RefreshResult, std::less<>>& table, std::string_view instance,
                          RefreshResult result) {
  const auto found = table.find(instance);
  if (found != table.end()) {
    // Refreshes may finish out of order: with 6 stored, a result of 5 or 6 is dropped and 7
    // replaces it.
    if (found->second.generation >= result.generation) return;
    found->second = std::move(result);
    return;
  }
  table.emplace(std::string(instance), std::move(result));
}

// Stores a probe's answer in one of three ways: a failure, a readable status, or a reply that does
// not decode. A failure is stored only while the mesh attaches; otherwise the last status stays as
// it is.
void record_mesh_status(WorkflowShared& shared, std::string_view instance, uint64_t generation, ProbeOutcome outcome) {
  // Asked before the lock: the model is never called under the workflow's lock.
  const bool attaching =
      std::holds_alternative<ProbeFailure>(outcome) && shared.services->mesh_attach_pending(instance);
  std::optional<texts::HostingStatus> decoded;
  if (const auto* reply = std::get_if<json::Value>(&outcome)) decoded = texts::decode_hosting_status(*reply);
  const bool read = decoded.has_value();
  change_state(shared, [&](WorkflowState& state) {
    HostingEntry& entry = entry_of(state.hosting, instance);
    if (auto* failure = std::get_if<ProbeFailure>(&outcome)) {
      // Only the probe under way counts, and only while the mesh attaches.
      if (entry.probe_pending && entry.probe_generation == generation && attaching) {
        entry.status.status.reset();
        // Marks everything begun so far as applied, so a reply still under way cannot undo this
        // failure.
        entry.status.applied_generation = entry.generation;
        entry.status.decode_failure.reset();
        entry.probe_error = ProbeError{std::move(failure->text), failure->kind};
      }
      return;
    }
    StatusSlot& slot = entry.status;
    // An older probe may still count if nothing newer was applied: with 4 applied and 6 issued, 5
    // and 6 pass while 4 and 7 do not.
    const bool stale = generation <= slot.applied_generation || generation > entry.generation;
    if (stale) return;
    slot.applied_generation = generation;
    bool changed = false;
    if (read) {
      // Compared decoded: the raw reply changes at every poll (its uptime).
      changed = slot.status != decoded;
      if (changed) slot.status = std::move(decoded);
      slot.decode_failure.reset();
    } else {
      slot.status.reset();
      slot.decode_failure = HostingDecodeError{HostingDecodeError::NotStatus{}}.text();
    }
    entry.probe_error.reset();
    // An accepted answer of an older probe does not end the newer one.
    if (entry.probe_generation == generation) entry.probe_pending = false;
    // The status must come from a probe begun after the marker: a marker at 4 survives an answer
    // of 4 and clears at 5. The outcome goes only if the decoded status changed as well; with the
    // same status it stays on show.
    if (read && (!entry.consent_pending.active || entry.consent_pending.generation < generation)) {
      entry.consent_pending = ConsentMarker{};
      if (changed) entry.consent_reply.reset();
    }
  });
}

void desktop_consent_job(const std::string& instance, const json::Value& request, WorkflowShared& shared) {
  control::ConsentReply reply = shared.send_consent ? shared.send_consent(instance, request)
                                                   : control::ConsentReply(control::consent_reply::NotSent{});
  change_state(shared, [&](WorkflowState& state) {
    HostingEntry& entry = entry_of(state.hosting, instance);
    entry.consent_action.reset();
    if (control::consent_reply_awaits_status(reply)) {
      // Gives the marker a generation of its own. From 5 the marker takes 6 and the probe below at
      // least 7, so that probe can clear it while answers to probes begun before the outcome
      // cannot.
      ++entry.generation;
      entry.probe_pending = true;
      entry.probe_generation = entry.generation;
      entry.consent_pending = ConsentMarker{true, entry.generation};
    }
    entry.consent_reply = std::move(reply);
  });
  const uint64_t generation = begin_probe(shared, instance);
  record_mesh_status(shared, instance, generation, probe_outcome(shared.services->probe_status(instance)));
}

void start_recovery_refresh(std::shared_ptr<WorkflowShared> shared, bool load_first) {
  // Claimed here and not in the thread, so two calls in a row cannot start two workers.
  if (!shared->recovery_refresh.try_start()) return;
  start_job(
      shared, "corvanta-recover", JobPlace{},
      [load_first](WorkflowShared& workflow) {
        if (load_first) workflow.services->load_mesh_config();
        run_recovery_refresh(workflow);
      },
      [](WorkflowShared& workflow, std::string_view) {
        // The next request starts a worker again.
        workflow.recovery_refresh.stopped();
        show_job_failure(workflow);
      });
}

// The caller must have claimed the worker with try_start; the claim is given up on every return.
void run_recovery_refresh(WorkflowShared& shared) {
  for (;;) {
    while (!shared.exit.stopping() && shared.recovery_refresh.take_request()) {
      shared.services->load_mesh_config();
      refresh_all_recovery(shared);
    }
    // Given up before the last look. A request made just earlier found a worker running and
    // started none, so without this second look it would be left unserved.
    shared.recovery_refresh.stopped();
    if (shared.exit.stopping() || !shared.recovery_refresh.asked()) return;
    // A request came in after the last look: serve it unless another
    // worker has started meanwhile.
    if (!shared.recovery_refresh.try_start()) return;
  }
}

void refresh_all_recovery(WorkflowShared& shared) {
  std::optional<std::vector<std::string>> names = collect_instances(shared);
  if (names) {
    change_state(shared, [&](WorkflowState& state) {
      // Anything still pending, attempted or being recovered is kept although its instance is not
      // listed.
      const auto stale = [&](const std::string& instance) {
        return std::ranges::find(*names, instance) == names->end() && !state.pending_enrollments.contains(instance) &&
               !state.attempted_recoveries.contains(instance) && state.recovery_running != instance;
      };
      std::erase_if(state.recovery_states, [&](const auto& entry) { return stale(entry.first); });
      std::erase_if(state.abandon_confirmations, [&](const auto& entry) { return stale(entry.first); });
    });
  } else {
    // With the list unknown nothing is dropped, and only the pending enrollments are read.
    names.emplace();
  }
  with_state(shared, [&](const WorkflowState& state) {
    for (const auto& [instance, enrollment] : state.pending_enrollments) {
      if (std::ranges::find(*names, instance) == names->end()) names->push_back(instance);
    }
  });
  for (const std::string& instance : *names) {
    if (shared.exit.stopping()) return;
    probe_mesh_status(shared, instance);
  }
}

// Reads one enrollment record and lets it settle three things: the stored recovery state, the
// instance's pending enrollment and the phase on show. The pending enrollment is copied first, to
// detect a new one that begins during the read.
void probe_mesh_status(WorkflowShared& shared, std::string_view instance) {
  const std::optional<PendingEnrollment> pending =
      with_state(shared, [&](const WorkflowState& state) -> std::optional<PendingEnrollment> {
        const auto found = state.pending_enrollments.find(instance);
        if (found == state.pending_enrollments.end()) return std::nullopt;
        return found->second;
      });
  Expected<EnrollmentRecoveryResult, uint8_t> outcome = shared.services->enrollment_status(instance);
  bool same = false;
  bool resolved = false;
  if (pending && outcome) {
    // Points into the outcome's state, so it must not be used after that state is set to None
    // below.
    const auto* completed = std::get_if<recovery::Completed>(&outcome->state);
    same = completed && completed->operation_id == pending->operation_id;
    resolved = same || std::holds_alternative<recovery::None>(outcome->state) || completed;
    // The enrollment this workflow ran has finished: nothing is pending.
    if (same) outcome->state = recovery::None{};
  }
  // Where the mesh stands once resolved, from one snapshot of the model.
  std::optional<MeshDetail> detail;
  bool cache_unavailable = false;
  if (resolved) {
    const std::shared_ptr<const ModelSnapshot> snapshot = shared.services->snapshot();
    detail = mesh_detail_of(*snapshot, instance);
    cache_unavailable = password_cache_unavailable(*snapshot, instance);
  }

  const std::string name(instance);
  change_state(shared, [&](WorkflowState& state) {
    const auto now = state.pending_enrollments.find(instance);
    // Nothing pending both times, or the same sequence: pending at 1 before and at 2 now discards
    // the read.
    const bool unchanged =
        now == state.pending_enrollments.end() ? !pending : pending && now->second.sequence == pending->sequence;
    // A new enrollment began while the command ran: this read is stale.
    if (!unchanged) return;
    RecoveryRead read = outcome ? RecoveryRead(*outcome) : RecoveryRead(outcome.error());
    const auto old = state.recovery_states.find(instance);
    // A confirmation to abandon lasts only while the read stays equal.
    if (old == state.recovery_states.end() || old->second != read) state.abandon_confirmations.erase(name);
    state.recovery_states.insert_or_assign(name, read);
    if (outcome) {
      const auto attempt = state.attempted_recoveries.find(instance);
      if (attempt != state.attempted_recoveries.end()) {
        const auto* still = std::get_if<recovery::Pending>(&outcome->state);
        // The attempt is remembered only while its own operation is still pending; a failed read
        // tells nothing and keeps it.
        if (!still || still->operation_id != attempt->second.operation_id) state.attempted_recoveries.erase(attempt);
      }
    }

    EnrollmentPhase& phase = state.enrollment_phase;
    const auto* unknown = std::get_if<phase::OutcomeUnknown>(&phase);
    const auto* resolved_phase = std::get_if<phase::Resolved>(&phase);
    // A running enrollment, or an unknown or resolved outcome of another mesh, is not overwritten.
    // The read is stored by now, but the pending enrollment stays.
    if (std::holds_alternative<phase::Enrolling>(phase) || (unknown && unknown->instance != instance) ||
        (resolved_phase && resolved_phase->instance != instance)) {
      return;
    }
    if (outcome) {
      const RecoveryState& recovery_state = outcome->state;
      if (std::holds_alternative<recovery::Pending>(recovery_state) ||
          std::holds_alternative<recovery::UnsupportedVersion>(recovery_state) ||
          std::holds_alternative<recovery::Conflict>(recovery_state)) {
        phase = phase::Pending{*outcome};
      } else if (const auto* shown = std::get_if<phase::Pending>(&phase); shown && shown->record.instance == instance) {
        phase = phase::Idle{};
      }
      // Any successful read that gets here ends it; the copy taken above still serves the decision
      // below.
      if (pending) state.pending_enrollments.erase(name);
    }
    if (!resolved || !pending) return;
    if (const auto* done = std::get_if<phase::Resolved>(&phase); done && done->instance == instance) return;
    // Saved is left for an enrollment that completed under its own id, replaced nothing and gave
    // the mesh a role of its own. With replacing set the result is Resolved with false, and
    // without an own role Resolved with true. A mesh without detail in the model goes back to
    // Idle.
    if (!detail) {
      phase = phase::Idle{};
    } else if (!same || pending->replacing) {
      phase = phase::Resolved{name, false};
    } else if (pending->recovery_requested || detail->operation_running || detail->record.id != instance ||
               !detail->membership.own_role) {
      phase = phase::Resolved{name, true};
    } else {
      phase = phase::Saved{name, cache_unavailable};
    }
  });
}

}  // namespace corvanta::app::workflow
