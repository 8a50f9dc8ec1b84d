/*
 * Brings up or restarts a mesh's daemon under an operation token that the caller has already
 * obtained. The daemon calls run between short updates of the model, and a failure becomes either
 * a planned retry, carrying a stamp of the membership files, or a notice. The plan also notes
 * whether a later retry comes back through start_overlay or through check_membership. Both of
 * these end the operation on each of their paths, so the caller must not end it again.
 */
#include "core/app/lifecycle/overlay_start.hpp"

#include "core/app/lifecycle/retry.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/operation_token.hpp"

namespace corvanta::app {

namespace {

DaemonLinkError waiting_for_overlay(std::string_view refusal) {
  return {DaemonLinkError::Text{std::string(kWaitingForOverlayPrefix) + std::string(refusal)}};
}

// An empty string means that the TUN service agrees. With no adapter bound the answer is a
// refusal, so a missing service holds TUN back just as a declining one does.
std::string tun_refusal_text(const AppModel& model) {
  const auto& adapter = model.context().tun_handoff;
  std::optional<PlatformRefusal> refusal =
      adapter ? adapter->prepare_tun_service() : PlatformRefusal{std::string(kTunSetupNotBound), false};
  return refusal ? refusal->text : std::string();
}

}  // namespace

void record_start_outcome(AppModel& model, std::string_view mesh_id, OperationToken token, EnsureOutcome outcome,
                          std::string_view fingerprint) {
  // Effects are gathered while the entry is updated and run after the update has returned.
  Effects effects;
  MeshOperation(model, std::string(mesh_id), token).update([&](MeshEntry& entry) {
    entry.operation.preparing_detail.reset();
    entry.operation.retry.retry_delay = kPlainRetryDelay;
    mark_mesh_preparing(entry);
    // The start stands even when its record cannot be written; the failure is the notice.
    if (outcome == EnsureOutcome::Launched) record_launched_settings(effects, entry, std::string(fingerprint));
  });
  effects.run(model, mesh_id);
}

void start_overlay(AppModel& model, std::string_view mesh_id, std::shared_ptr<DaemonLink> daemon,
                   OperationToken token, bool tun, std::string_view fingerprint) {
  // The stamp is taken before the daemon is touched. If the membership files change during the
  // attempt, due_retry sees a difference and retries without waiting for the delay.
  config::MembershipStamp snapshot = mesh_membership_snapshot(model, mesh_id);
  MeshOperation op(model, std::string(mesh_id), token);
  if (daemon && op.current()) {
    // The launch check answers the daemon link, while the reason for a refusal comes back through
    // this shared slot; shared ownership keeps the slot valid for copies of the check.
    auto refusal = std::make_shared<Mutex<std::optional<PlatformRefusal>>>();
    TunReadiness launch_check = [model, refusal] { return tun_ready_or_record_refusal(model, *refusal); };
    auto outcome = daemon->ensure_daemon_running(tun, launch_check, op.still_wanted());
    if (!outcome) {
      schedule_mesh_retry(model, mesh_id, token, outcome.error(), snapshot, false);
    } else if (*outcome == EnsureOutcome::NotLaunched) {
      // The text is copied out under the lock. NotLaunched without a recorded refusal plans no
      // retry, and the operation simply ends.
      std::optional<PlatformRefusal> held = *refusal->lock("launch outcome");
      if (held) schedule_mesh_retry(model, mesh_id, token, waiting_for_overlay(held->text), snapshot, false);
    } else {
      record_start_outcome(model, mesh_id, token, *outcome, fingerprint);
    }
  }
  // Reached also with a null daemon or a stale token, so the operation's progress does not linger.
  end_mesh_operation_and_refresh(model, mesh_id, token);
}

void check_membership(AppModel& model, std::string_view mesh_id, std::shared_ptr<DaemonLink> daemon,
                      OperationToken token, bool tun, std::string_view fingerprint) {
  MeshOperation op(model, std::string(mesh_id), token);
  Effects effects;
  op.update([&](MeshEntry& entry) {
    entry.operation.progress = "Restarting…";
    entry.operation.connection_operation = true;
    // A restart means the mesh is wanted again, so an earlier Stop intent is withdrawn.
    record_stop_intent(effects, entry, false);
  });
  effects.run(model, mesh_id);
  config::MembershipStamp snapshot = mesh_membership_snapshot(model, mesh_id);
  auto current = op.still_wanted();
  if (tun) {
    op.update([](MeshEntry& entry) {
      entry.runtime.run_state.state = MeshRunState::Preparing{std::string(kCheckingMembership)};
    });
    // A daemon that uses TUN is never stopped here: the platform's TUN
    // service decides first, and on this platform it always declines.
    auto prepared = daemon ? daemon->run_daemon_operation(current)
                           : Expected<void, DaemonLinkError>(std::unexpected(daemon_cancelled_error()));
    if (!prepared) {
      schedule_mesh_retry(model, mesh_id, token, prepared.error(), snapshot, true);
    } else if (std::string refusal = tun_refusal_text(model); !refusal.empty()) {
      schedule_mesh_retry(model, mesh_id, token, waiting_for_overlay(refusal), snapshot, true);
    }
    end_mesh_operation_and_refresh(model, mesh_id, token);
    return;
  }

  // The token is looked at again because the effects above ran outside the state update.
  if (!daemon || !current()) {
    end_mesh_operation_and_refresh(model, mesh_id, token);
    return;
  }
  // Renewing the context before the stop makes stamps taken earlier stale, so a poll still waiting
  // on the old daemon cannot write its answer over the restart.
  op.update([](MeshEntry& entry) { renew_mesh_context(entry); });
  auto stopped = daemon->stop_daemon();
  if (!stopped) {
    op.update([&](MeshEntry& entry) {
      // After a failed stop the old daemon may still be running, so none is launched beside it;
      // the mesh goes back to being watched, with the error as its notice.
      entry.notice = daemon_launch_error_text(stopped.error());
      mark_mesh_preparing(entry);
    });
  } else if (current()) {
    // The stamp is renewed once the old daemon is gone. Otherwise files it changed while ending
    // would look like a new membership change and make the retry due at once.
    snapshot = mesh_membership_snapshot(model, mesh_id);
    auto outcome = daemon->ensure_daemon_running(false, {}, current);
    if (outcome) {
      record_start_outcome(model, mesh_id, token, *outcome, fingerprint);
    } else {
      schedule_mesh_retry(model, mesh_id, token, outcome.error(), snapshot, true);
    }
  }
  end_mesh_operation_and_refresh(model, mesh_id, token);
}

}  // namespace corvanta::app
