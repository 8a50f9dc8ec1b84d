#pragma once
// How a lifecycle operation on a mesh (start, stop, reconnect, membership
// check, restoring membership) records its failure and ends: a failure of the
// daemon link is retried after a fixed or backed-off delay, or ends the mesh
// in Failed. Every write checks the operation's token first, so a completion
// of a superseded operation changes nothing.

#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/daemon_link_error.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app {

inline constexpr auto kPlainRetryDelay = std::chrono::seconds(5);
inline constexpr auto kLongestRetryWait = std::chrono::seconds(600);

struct RetryWait {
  Clock::Duration wait{};        // until the next attempt
  Clock::Duration next_delay{};  // what `retry_delay` becomes
  friend bool operator==(const RetryWait&, const RetryWait&) = default;
};

// The wait before retrying `failure` given the entry's current `retry_delay`;
// none for a failure that is never retried.
std::optional<RetryWait> retry_wait(const DaemonLinkError& failure, Clock::Duration retry_delay);

// State lock held: forgets the retry plan, the backoff and the restart pacing.
void reset_retry_bookkeeping(MeshEntry& entry);

// The stamps of the mesh's membership files and config.toml, taken now.
config::MembershipStamp mesh_membership_snapshot(const AppModel& model, std::string_view mesh_id);

void schedule_mesh_retry(AppModel& model, std::string_view mesh_id, OperationToken token,
                         const DaemonLinkError& failure, const config::MembershipStamp& membership_files,
                         bool check_membership);

void fail_mesh_operation(AppModel& model, std::string_view mesh_id, OperationToken token, std::string text);

// end_mesh_operation, then the list refresh it reports as due.
void end_mesh_operation_and_refresh(AppModel& model, std::string_view mesh_id, OperationToken token);

}  // namespace corvanta::app
