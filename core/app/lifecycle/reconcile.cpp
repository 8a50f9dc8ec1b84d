/*
 * Performs one step of the control cycle for a mesh: it carries out a due retry, handles an
 * unexpected exit of the daemon, or polls the status and applies the answer. A step copies what it
 * needs from the entry, together with a stamp, and talks to the daemon and the disk between
 * updates of the state. After each such wait the entry is looked up again and the stamp compared,
 * and a result whose stamp no longer holds is dropped. A restart or retry begins an operation of
 * its own and from then on goes by that operation's token. The step reports an outcome only if the
 * entry still matches what it saw.
 */
#include "core/app/lifecycle/reconcile.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/base/error.hpp"

#include "core/app/lifecycle/overlay_start.hpp"
#include "core/app/lifecycle/retry.hpp"
#include "core/app/members/member_requests.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/poll_query.hpp"
#include "core/app/view/projection.hpp"

namespace corvanta::app {

using namespace std::chrono_literals;

namespace {

bool stamp_holds(const MeshEntry& entry, const AttachStamp& stamp) { return MeshOperation::attach_holds(entry, stamp); }

// Finds the entry again after a stretch without the state lock. Null means that the mesh is gone
// or that something has superseded the step; either way the caller must drop what it has and write
// nothing.
MeshEntry* stamped_entry(ModelState& state, std::string_view mesh_id, const AttachStamp& stamp) {
  MeshEntry* entry = state.find(mesh_id);
  return entry && stamp_holds(*entry, stamp) ? entry : nullptr;
}

// A connection operation of the mesh's own is running.
bool preparing_with_progress(const MeshEntry& entry) {
  return entry.operation.progress && std::holds_alternative<MeshRunState::Preparing>(entry.runtime.run_state.state);
}

// The counters are taken along with the state, so that result_of can later tell whether the entry
// has moved on since.
ReconcileOutcome outcome_of(const MeshEntry& entry) {
  return {entry.runtime.run_state, entry.operation.serial, entry.operation.operation_generation,
          entry.runtime.context_generation};
}

// Without an exit gate in the context the application counts as not quitting.
bool model_quitting(const AppModel& model) {
  const auto& gate = model.context().exit_preparation;
  return gate && gate->exit_preparation_begun();
}

// What one step works with, copied out in a single read. The shared pointers keep the daemon
// context and the status reader alive even if the entry gets new ones while the step waits for a
// reply.
struct Step {
  AppModel& model;
  std::string mesh_id;
  AttachStamp stamp;
  std::shared_ptr<const DaemonContext> context;
  std::shared_ptr<Mutex<StatusReaderState>> status_reader;
  std::shared_ptr<PeerNameSource> peer_names;
  // Set once a poll's answer has been applied; without it result_of goes by the stamp alone.
  std::optional<ReconcileOutcome> candidate;
  bool skipped = false;  // the poll's answer could not be applied: nothing to report
  // What the step talks to the daemon through: the refresh's control cycle, or the mesh's transport.
  std::shared_ptr<control::ControlTransport> transport;
};

using StatusPoll = std::variant<std::monostate, std::unique_ptr<FetchedStatus>, std::string>;

StatusPoll poll_status(Step& step, PollQuery& query) {
  // One status request of the mesh at a time; the record itself stays free
  // for mark_mesh_preparing, which resets it under the state lock.
  std::shared_ptr<std::mutex> request = step.status_reader->lock("status reader")->request;
  // Taken after the record's own lock has been released, so a slow request holds up other polls of
  // the mesh but not a reset of the record.
  std::lock_guard one_at_a_time(*request);
  StatusFetch fetch;
  if (step.peer_names) fetch.peer_source = peer_rows_from(step.peer_names);
  uint64_t resets = 0;
  {
    auto reader = step.status_reader->lock("status reader");
    fetch.failure_threshold = reader->tolerated_failures;
    fetch.failures = reader->failures;
    // The count of resets is remembered because the record is unlocked during the fetch.
    resets = reader->resets;
  }
  StatusFetchResult result = fetch_daemon_status(fetch, query);
  {
    auto reader = step.status_reader->lock("status reader");
    // A reset during the fetch wins over the count from before it. For example, failures 2 and
    // resets 4 are read, the fetch fails and makes it 3, but a reset has meanwhile moved resets to
    // 5: since 5 is not 4, the 3 is discarded.
    if (reader->resets == resets) reader->failures = fetch.failures;
  }
  if (auto* fetched = std::get_if<std::unique_ptr<FetchedStatus>>(&result)) return std::move(*fetched);
  if (auto* failed = std::get_if<FetchFailed>(&result)) return std::move(failed->text);
  // No status and no final error: status_poll shows this as Connecting.
  return std::monostate{};
}

// Reloads the instance when the daemon reports another membership than before. The work is split
// into two updates because loading files and storing the password must happen between them,
// without the state lock.
void apply_status_membership(Step& step, const control::StatusReply& status) {
  std::string signature = membership_signature(status);
  std::optional<std::string> previous;
  config::PeerSettings loaded_settings;
  bool keep_password = false;
  bool found = update_state(step.model, [&](ModelState& state) {
    MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
    if (!entry) return false;
    previous = entry->membership_signature;
    // The first signature seen is just the baseline; there is nothing older to compare it with, so
    // nothing is reloaded.
    if (!previous) entry->membership_signature = signature;
    loaded_settings = entry->settings.loaded;
    keep_password = entry->settings.pending_password.has_value();
    return true;
  });
  if (!found || !previous || *previous == signature) return;

  auto reloaded = load_instance(step.model, step.mesh_id, loaded_settings);
  // On a failed load the old signature stays in the entry, so the next poll finds the same
  // difference and tries again.
  if (!reloaded) return;
  auto* instance = std::get_if<LoadedInstance>(&*reloaded);
  if (!instance) return;
  // The secret store is never touched with the state lock held.
  std::optional<PasswordCacheState> cache_state;
  // A password the user has entered but not yet saved takes precedence, so the reloaded one is
  // neither stored nor shown.
  if (!keep_password) {
    cache_state = password_cache_state_after_store(*step.model.context().password_cache, instance->config.password.view(),
                                                   step.mesh_id);
  }
  update_state(step.model, [&](ModelState& state) {
    MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
    if (!entry) return;
    entry->membership_signature = signature;
    // The pending password is checked a second time because the user may have entered one while
    // the secret store was being accessed.
    if (!entry->settings.pending_password && cache_state) {
      entry->settings.stored_password = instance->config.password;
      entry->settings.password_cache_state = *cache_state;
    }
    // Draft and loaded settings are replaced together, and only if the user has not edited the
    // endpoints: an edit is kept, and an untouched field does not end up differing between the
    // two.
    if (!entry->settings.edited_rendezvous_endpoints) {
      entry->settings.draft.rendezvous_endpoints = instance->settings.rendezvous_endpoints;
      entry->settings.loaded.rendezvous_endpoints = instance->settings.rendezvous_endpoints;
    }
  });
}

// Reads the member list's generation before asking and hands it over with the reply, so that
// apply_member_list can compare it with the entry's generation at that time.
void poll_members(Step& step, PollQuery& query) {
  std::optional<uint64_t> generation = read_state(step.model, [&](const ModelState& state) -> std::optional<uint64_t> {
    const MeshEntry* entry = state.find(step.mesh_id);
    if (!entry || !stamp_holds(*entry, step.stamp)) return std::nullopt;
    return entry->runtime.members_generation;
  });
  if (!generation) return;
  // A failed or unexpected reply is dropped: the next cycle asks again.
  auto reply = shared_poll_request(query, control::request::Members{});
  if (!reply) return;
  auto* members = std::get_if<control::reply::Members>(&*reply);
  if (!members) return;
  apply_member_list(step.model, step.mesh_id, member_list_from_reply(std::move(*members)), true, *generation,
                    step.stamp);
}

void record_restart_outcome(AppModel& model, std::string_view mesh_id, OperationToken token,
                            const Expected<EnsureOutcome, DaemonLinkError>& relaunch) {
  bool quit = model_quitting(model);
  MeshOperation(model, std::string(mesh_id), token).update([&](MeshEntry& entry) {
    if (relaunch && *relaunch == EnsureOutcome::NotLaunched) {
      entry.runtime.run_state.state = MeshRunState::Failed{std::string(kWaitingForTunService)};
    } else if (relaunch) {
      // A running daemon needs no retry plan, and the next failure starts again from the plain
      // delay.
      entry.operation.preparing_detail.reset();
      entry.operation.retry.retry_delay = kPlainRetryDelay;
    }
    // A relaunch that failed for good leaves its Failed shown: a daemon that
    // keeps dying is not watched and restarted again.
    const bool failed_for_good = !relaunch && !entry.operation.preparing_detail;
    // While the application quits, the mesh must not be put back under the control cycle's watch.
    if (!quit && !failed_for_good) mark_mesh_preparing(entry);
  });
}

// True when a restart began (it then ran to its end).
bool restart_daemon(Step& step, const std::shared_ptr<DaemonLink>& link) {
  AppModel& model = step.model;
  const ModelContext& services = model.context();
  // A value returned by prepare_tun_service is a refusal, so the restart goes ahead only when the
  // service is bound and returns nothing.
  if (link->daemon_child_tun()) {
    // A daemon that uses TUN is never restarted by the control cycle while
    // the platform's TUN service declines.
    if (!services.tun_handoff || services.tun_handoff->prepare_tun_service()) return false;
  }
  IdentityAnswer answer =
      identity_answer_kind(step.transport->query_daemon_identity(step.context->instance, kIdentityQueryBudget));
  // The identity query above can take time, so the clock and the age of the exit are read after
  // it, and the whole exchange stays outside the state update.
  Clock::Instant now = services.clock->now();
  std::optional<Clock::Duration> age = link->exited_daemon_age();

  // The gate needs write access because a yes also records the time of this restart in the entry's
  // retry bookkeeping.
  bool allowed = update_state(model, [&](ModelState& state) {
    MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
    if (!entry || entry->operation.progress) return false;
    return may_restart_daemon(answer, age, entry->runtime.reconnecting, now, entry->operation.retry);
  });
  if (!allowed) return false;

  // The state was free between the two updates, so another operation may have begun; its presence
  // is checked in the same update that begins this one.
  std::optional<OperationToken> token = update_state(model, [&](ModelState& state) -> std::optional<OperationToken> {
    MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
    if (!entry || entry->operation.progress) return std::nullopt;
    // Stays set until a status arrives. Meanwhile it lets the gate allow another restart even when
    // the link knows of no exited child.
    entry->runtime.reconnecting = true;
    begin_mesh_operation(*entry, std::string(kReconnecting), true);
    // The entry's counters move on here and the step's stamp no longer holds, so the rest of the
    // restart goes by the token.
    renew_mesh_context(*entry);
    return entry->operation.active_token;
  });
  if (!token) return false;

  auto current = MeshOperation(model, step.mesh_id, *token).still_wanted();
  // A cancel or quit may have come in since the token was given out. The answer is still true,
  // because a restart did begin and restart_after_exit must not write its failure over it.
  if (!current() || model_quitting(model)) {
    end_mesh_operation_and_refresh(model, step.mesh_id, *token);
    return true;
  }
  config::MembershipStamp snapshot = mesh_membership_snapshot(model, step.mesh_id);
  // The lambda gathers a failed stop, a cancellation and a failed launch into one result, so that
  // they are handled in one place below.
  auto relaunch = [&]() -> Expected<EnsureOutcome, DaemonLinkError> {
    TRY(link->stop_daemon());
    // Stopping may take a while, so cancel and quit are checked again before a new daemon is
    // launched.
    if (!current() || model_quitting(model)) {
      return std::unexpected(DaemonLinkError{DaemonLinkError::Failed{std::string(kRecoveryCancelled)}});
    }
    // Changes the old daemon made while ending belong to the starting point of the new one and
    // must not make a later retry due at once.
    snapshot = mesh_membership_snapshot(model, step.mesh_id);
    auto refusal = std::make_shared<Mutex<std::optional<PlatformRefusal>>>();
    TunReadiness launch_check = [model, refusal] { return tun_ready_or_record_refusal(model, *refusal); };
    return link->ensure_daemon_running(false, launch_check, current);
  }();
  // This has to run before record_restart_outcome, which tells a failure with a planned retry from
  // a final one by whether the entry now holds a plan.
  if (!relaunch) schedule_mesh_retry(model, step.mesh_id, *token, relaunch.error(), snapshot, true);
  record_restart_outcome(model, step.mesh_id, *token, relaunch);
  end_mesh_operation_and_refresh(model, step.mesh_id, *token);
  return true;
}

// After an unexpected exit of the daemon this application started: the
// automatic restart's gate decides once; without a restart the mesh shows
// the exit's failure and the control cycle leaves it alone.
void restart_after_exit(Step& step, const MeshRunState::Failed& failure) {
  // The handle is fetched under the stamp; a superseded step gets null and skips the restart.
  std::shared_ptr<DaemonLink> link = read_state(step.model, [&](const ModelState& state) {
    const MeshEntry* entry = state.find(step.mesh_id);
    return entry && stamp_holds(*entry, step.stamp) ? entry->runtime.daemon_handle : nullptr;
  });
  if (link && restart_daemon(step, link)) return;
  update_state(step.model, [&](ModelState& state) {
    MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
    // An operation begun in the meantime owns the run state, so the exit's failure is not shown
    // over it.
    if (!entry || entry->operation.progress) return;
    entry->runtime.run_state.state = failure;
    renew_mesh_context(*entry);
  });
}

// Turns one poll into a run state: a fetched status gives Running, an error text gives Failed, and
// neither gives Connecting. The follow-up work comes after that update, because it makes further
// requests or restarts the daemon.
void status_poll(Step& step) {
  PollQuery query(step.context->instance, kStatusPollBudget, step.transport);
  StatusPoll polled = poll_status(step, query);

  bool applied = update_state(step.model, [&](ModelState& state) {
    MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
    // A connection operation that began during the poll shows its own progress; an answer from
    // before it must not replace that.
    if (!entry || preparing_with_progress(*entry)) return false;
    if (auto* fetched = std::get_if<std::unique_ptr<FetchedStatus>>(&polled)) {
      const control::StatusReply& status = (*fetched)->status;
      // The last known peer id is kept when the status has no mesh or an empty id.
      if (status.mesh_id && !status.peer_id.empty()) entry->runtime.self_peer_id = status.peer_id;
      SharedList<control::PeerEntryWire> peers = std::move((*fetched)->peers);
      // Rows equal to those held stay the held ones: whoever compares or
      // copies them later sees one list, not two equal ones.
      if (const auto* was = std::get_if<MeshRunState::Running>(&entry->runtime.run_state.state); was && was->peers == peers) {
        peers = was->peers;
      }
      entry->runtime.run_state.state = MeshRunState::Running{status, std::move(peers), (*fetched)->peers_reported};
    } else if (auto* error = std::get_if<std::string>(&polled)) {
      entry->runtime.run_state.state = MeshRunState::Failed{*error};
    } else {
      entry->runtime.run_state.state = MeshRunState::Connecting{};
    }
    // Taken in the same update that wrote the state, so the counters belong to exactly that state.
    step.candidate = outcome_of(*entry);
    return true;
  });
  if (!applied) {
    step.skipped = true;
    return;
  }

  if (auto* fetched = std::get_if<std::unique_ptr<FetchedStatus>>(&polled)) {
    update_state(step.model, [&](ModelState& state) {
      MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
      if (entry && !preparing_with_progress(*entry)) entry->runtime.reconnecting = false;
    });
    // A status without a mesh id has no membership to compare and would otherwise look like a
    // change.
    if ((*fetched)->status.mesh_id) apply_status_membership(step, (*fetched)->status);
    // The member request uses the same PollQuery as the status request before it.
    poll_members(step, query);
    return;
  }
  // Connecting is no reason for a restart; only a poll that ended in an error goes on.
  if (!std::holds_alternative<std::string>(polled)) return;

  struct Watch {
    bool reconnecting = false;
    std::shared_ptr<DaemonLink> link;
  };
  std::optional<Watch> watch = read_state(step.model, [&](const ModelState& state) -> std::optional<Watch> {
    const MeshEntry* entry = state.find(step.mesh_id);
    if (!entry || !stamp_holds(*entry, step.stamp)) return std::nullopt;
    return Watch{entry->runtime.reconnecting, entry->runtime.daemon_handle};
  });
  if (!watch || !watch->link) return;
  // A failed poll alone does not bring a restart: the child must have exited or a reconnect
  // already be under way. If the restart does not begin, the Failed state written above stands.
  if (watch->reconnecting || watch->link->daemon_child_exited()) (void)restart_daemon(step, watch->link);
}

// True when the retry began (it then ends the step with nothing to report).
bool due_retry(Step& step, const RetryPlan& plan) {
  // A retry is due when its time has come or when the membership files differ from those in the
  // plan. With retry_at at 100s, a step at 97s does nothing if the files are the same, but begins
  // at once if they have changed.
  AppModel& model = step.model;
  config::MembershipStamp fresh = mesh_membership_snapshot(model, step.mesh_id);
  Clock::Instant now = model.context().clock->now();
  if (now < plan.retry_at && fresh == plan.membership_files) return false;

  struct Began {
    OperationToken token;
    std::shared_ptr<DaemonLink> link;
    config::PeerSettings settings;
  };
  // The checks and the beginning of the operation share one update, so no other operation can slip
  // in between; token, link and settings are copied out for the work that follows.
  std::optional<Began> began = update_state(model, [&](ModelState& state) -> std::optional<Began> {
    MeshEntry* entry = stamped_entry(state, step.mesh_id, step.stamp);
    if (!entry || preparing_with_progress(*entry)) return std::nullopt;
    if (entry->operation.progress || entry->membership_changed) return std::nullopt;
    begin_mesh_operation(*entry, std::string(kRestoringMembership), true);
    renew_mesh_context(*entry);
    return Began{*entry->operation.active_token, entry->runtime.daemon_handle, entry->settings.loaded};
  });
  if (!began) return false;

  // The configuration is loaded afresh, so the retry starts with what is on disk now and not with
  // what was there when the plan was made.
  auto reloaded = load_instance(model, step.mesh_id, began->settings);
  auto* instance = reloaded ? std::get_if<LoadedInstance>(&*reloaded) : nullptr;
  if (!instance) {
    // The failure is recorded while the token is still active, and the operation ends after that.
    fail_mesh_operation(model, step.mesh_id, began->token, std::string(kRecoveryConfigGone));
    end_mesh_operation_and_refresh(model, step.mesh_id, began->token);
    return true;
  }
  std::string fingerprint = settings_fingerprint(instance->settings, instance->config.password.view());
  bool tun = instance->settings.enable_tun;
  // Both calls end the operation themselves, which is why no end follows here.
  if (plan.check_membership) {
    check_membership(model, step.mesh_id, std::move(began->link), began->token, tun, fingerprint);
  } else {
    start_overlay(model, step.mesh_id, std::move(began->link), began->token, tun, fingerprint);
  }
  return true;
}

// Reports the step's result if it is still the present one. After an applied poll the entry must
// match the candidate's counters, the operation generation included, so a poll that went on to
// restart the daemon reports nothing. Without a candidate, as when a plan is not yet due, the
// entry's current state is reported under the original stamp.
std::optional<ReconcileOutcome> result_of(const Step& step) {
  if (step.skipped) return std::nullopt;
  return read_state(step.model, [&](const ModelState& state) -> std::optional<ReconcileOutcome> {
    const MeshEntry* entry = state.find(step.mesh_id);
    if (!entry) return std::nullopt;
    if (step.candidate) {
      const ReconcileOutcome& c = *step.candidate;
      const bool same = MeshOperation::attach_holds(*entry, AttachStamp{c.serial, c.context_generation},
                                                    c.operation_generation);
      return same ? step.candidate : std::nullopt;
    }
    if (!stamp_holds(*entry, step.stamp)) return std::nullopt;
    return outcome_of(*entry);
  });
}

}  // namespace

// Sorts a probe by what it says about a restart. A daemon that answers, and failures other than no
// response or a timeout, become Other, for which may_restart_daemon never gives a yes.
IdentityAnswer identity_answer_kind(const control::DaemonProbe& probe) {
  if (std::holds_alternative<control::DaemonProbe::NotRunning>(probe.state)) return IdentityAnswer::NotResponding;
  const auto* failed = std::get_if<control::DaemonProbe::Failed>(&probe.state);
  if (failed && failed->error.kind == control::ControlError::Kind::NotResponding) return IdentityAnswer::NotResponding;
  if (failed && failed->error.kind == control::ControlError::Kind::TimedOut) return IdentityAnswer::TimedOut;
  return IdentityAnswer::Other;
}

// The gate of the automatic restart. An exited child may be replaced after a timeout, or after no
// response once the grace period has passed; without an exited child, no response counts only
// while reconnecting. Restarts also keep a minimum distance: with an interval of 60s and the last
// one at 100s, 159s is refused and 160s allowed. A yes stores the new time, so ask just once per
// restart; a no leaves the bookkeeping alone.
bool may_restart_daemon(IdentityAnswer answer, std::optional<Clock::Duration> exited_age, bool reconnecting,
                        Clock::Instant now, RetryBookkeeping& retry) {
  bool allowed = false;
  if (exited_age) {
    allowed = (answer == IdentityAnswer::NotResponding && *exited_age >= kExitedDaemonGrace) ||
              answer == IdentityAnswer::TimedOut;
  } else {
    allowed = answer == IdentityAnswer::NotResponding && reconnecting;
  }
  if (!allowed) return false;
  if (retry.last_auto_restart && now - *retry.last_auto_restart < retry.auto_restart_interval) return false;
  retry.last_auto_restart = now;
  return true;
}

// Joins the member fingerprint and the removal into one comparable text: "ab" with a removal by
// "p1" at 1700 gives "ab|p1:1700", without the removal "ab|". A removal therefore counts as a
// change even when the fingerprint stays the same.
std::string membership_signature(const control::StatusReply& status) {
  std::string signature = status.members_fp.value_or("");
  signature += '|';
  if (status.removed) signature += status.removed->by + ":" + std::to_string(status.removed->at_ms);
  return signature;
}

std::optional<ReconcileOutcome> reconcile_mesh(AppModel& model, std::string_view mesh_id) {
  return reconcile_mesh(model, mesh_id, nullptr);
}

std::optional<ReconcileOutcome> reconcile_mesh(AppModel& model, std::string_view mesh_id,
                                               control::ControlTransport* cycle) {
  // A mesh that is not being watched, or whose own connection operation is running, is left alone;
  // so is one without a daemon context or status reader, which the poll dereferences.
  std::optional<Step> step = read_state(model, [&](const ModelState& state) -> std::optional<Step> {
    const MeshEntry* entry = state.find(mesh_id);
    if (!entry || !entry->runtime.attach_pending || preparing_with_progress(*entry)) return std::nullopt;
    if (!entry->runtime.daemon_context || !entry->runtime.status_reader) return std::nullopt;
    return Step{model,
                std::string(mesh_id),
                MeshOperation::attach_stamp(*entry),
                entry->runtime.daemon_context,
                entry->runtime.status_reader,
                entry->runtime.peer_name_source,
                std::nullopt};
  });
  if (!step) return std::nullopt;
  // The cycle lives for the whole call; the step only borrows it.
  step->transport = cycle ? std::shared_ptr<control::ControlTransport>(std::shared_ptr<void>(), cycle)
                          : step->context->transport;
  struct Pending {
    std::optional<RetryPlan> plan;
    std::optional<MeshRunState::Failed> exit_failure;
  };
  // If the stamp has already gone stale, both fields come back empty and the poll runs, but its
  // answer is then dropped by the stamp check in status_poll.
  Pending pending = read_state(model, [&](const ModelState& state) -> Pending {
    const MeshEntry* entry = state.find(mesh_id);
    if (!entry || !stamp_holds(*entry, step->stamp)) return {};
    return {entry->operation.preparing_detail, entry->runtime.exit_failure};
  });
  // A plan takes precedence over an exit failure. While it is not yet due, the daemon is not
  // polled and the present state is reported as it is.
  if (pending.plan) {
    if (due_retry(*step, *pending.plan)) return std::nullopt;
  } else if (pending.exit_failure) {
    // The daemon is known to be gone: there is no status to poll.
    restart_after_exit(*step, *pending.exit_failure);
    return std::nullopt;
  } else {
    status_poll(*step);
  }
  return result_of(*step);
}

}  // namespace corvanta::app
