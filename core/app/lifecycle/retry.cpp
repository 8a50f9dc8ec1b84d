/*
 * Turns a daemon link failure into either a planned retry or a final Failed state on the mesh
 * entry. The wait is computed from the failure and the delay stored by the previous one, then kept
 * in the entry as a plan for the control cycle to run. The writes go through MeshOperation with
 * the caller's token, so they must happen before the operation is ended.
 */
#include "core/app/lifecycle/retry.hpp"

#include <algorithm>

#include "core/app/mesh_list.hpp"
#include "core/app/operation_token.hpp"

namespace corvanta::app {

using std::chrono::seconds;

std::optional<RetryWait> retry_wait(const DaemonLinkError& failure, Clock::Duration retry_delay) {
  if (failure.is<DaemonLinkError::Text>()) return RetryWait{kPlainRetryDelay, kPlainRetryDelay};
  const auto* hinted = std::get_if<DaemonLinkError::RetryLater>(&failure.kind);
  if (!hinted) return std::nullopt;
  const uint64_t longest = static_cast<uint64_t>(kLongestRetryWait.count());
  const uint64_t hint = hinted->retry_after_secs == 0 ? 1 : std::min(hinted->retry_after_secs, longest);
  // The larger of the stored delay and the hint wins, up to 600 s. With a stored delay of 5 s and
  // a hint of 20 s the waits are 20, 40, 80, 160 and then 300 s, where doubling stops; only a hint
  // of 600 s or more lifts that cap to 600 s.
  Clock::Duration wait = std::min<Clock::Duration>(std::max<Clock::Duration>(retry_delay, seconds(hint)),
                                                   kLongestRetryWait);
  Clock::Duration cap = hint < longest ? seconds(300) : kLongestRetryWait;
  return RetryWait{wait, std::min<Clock::Duration>(2 * wait, cap)};
}

void reset_retry_bookkeeping(MeshEntry& entry) {
  entry.operation.preparing_detail.reset();
  entry.operation.retry = RetryBookkeeping{};
  entry.runtime.reconnecting = false;
}

config::MembershipStamp mesh_membership_snapshot(const AppModel& model, std::string_view mesh_id) {
  const auto& home = model.context().home;
  return config::membership_stamp(config::instance_dir(home, mesh_id), config::config_file_path(home));
}

void schedule_mesh_retry(AppModel& model, std::string_view mesh_id, OperationToken token,
                         const DaemonLinkError& failure, const config::MembershipStamp& membership_files,
                         bool check_membership) {
  Clock::Instant now = model.context().clock->now();
  MeshOperation(model, std::string(mesh_id), token).update([&](MeshEntry& entry) {
    std::string text = daemon_launch_error_text(failure);
    std::optional<RetryWait> wait = retry_wait(failure, entry.operation.retry.retry_delay);
    // A failure that is never retried drops an earlier plan too, so the control cycle can't run it
    // later.
    if (!wait) {
      entry.operation.preparing_detail.reset();
      entry.runtime.run_state.state = MeshRunState::Failed{text};
      entry.notice = std::move(text);
      return;
    }
    entry.operation.retry.retry_delay = wait->next_delay;
    entry.operation.preparing_detail = RetryPlan{std::move(text), membership_files, now + wait->wait, check_membership};
    entry.notice.reset();
    mark_mesh_preparing(entry);
  });
}

void fail_mesh_operation(AppModel& model, std::string_view mesh_id, OperationToken token, std::string text) {
  MeshOperation(model, std::string(mesh_id), token).update([&](MeshEntry& entry) {
    // Without a plan the Failed state is final for the control cycle; the operation itself stays
    // active until its caller ends it.
    entry.operation.preparing_detail.reset();
    entry.runtime.run_state.state = MeshRunState::Failed{text};
    entry.notice = std::move(text);
  });
}

void end_mesh_operation_and_refresh(AppModel& model, std::string_view mesh_id, OperationToken token) {
  if (end_mesh_operation(model, mesh_id, token)) refresh_mesh_list(model);
}

}  // namespace corvanta::app
