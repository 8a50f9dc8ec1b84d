#include "src/helper/broker/lease_lifetime.hpp"

#include <optional>

#include "core/base/named_thread.hpp"

namespace corvanta::helper::broker {

bool lifetime_turn(const ServiceContext& context, uint64_t lease_id) {
  LeaseState noted;
  SharedProcessHandle owner_handle;
  SharedProcessHandle daemon_handle;
  {
    auto table = context.table->lock_unless_poisoned();
    if (!table) return false;
    auto found = (*table)->leases.find(lease_id);
    if (found == (*table)->leases.end()) return false;
    noted = found->second.lease.state;
    if (noted == LeaseState::Cleaning || noted == LeaseState::Removed) return false;
    owner_handle = found->second.owner_handle;
    daemon_handle = found->second.daemon_handle;
  }

  // /proc and logind are read without the lock; an error counts as gone.
  std::optional<ProcessSubject> owner;
  if (noted != LeaseState::Attached && owner_handle) {
    if (auto subject = context.platform->revalidate(*owner_handle)) owner = std::move(*subject);
  }
  std::optional<ProcessSubject> daemon;
  if (daemon_handle) {
    if (auto subject = context.platform->revalidate(*daemon_handle)) daemon = std::move(*subject);
  }

  auto table = context.table->lock_unless_poisoned();
  if (!table) return true;  // the next turn sees the poisoning and ends
  auto found = (*table)->leases.find(lease_id);
  if (found != (*table)->leases.end() && found->second.lease.state == noted) {
    uint64_t now = context.platform->boottime_ms();
    if (decide_lease_lifetime(found->second.lease, now, owner, daemon) == LifetimeDecision::CleanupBegun) {
      (void)cleanup_lease(found->second);  // the state holds the outcome
    }
  }
  erase_removed(**table);
  return true;
}

void watch_lease_lifetime(const ServiceContext& context, uint64_t lease_id) {
  for (;;) {
    context.clock->sleep_for(kLifetimePeriod);
    if (!lifetime_turn(context, lease_id)) return;
  }
}

bool start_lifetime_watcher(const ServiceContext& context, uint64_t lease_id) {
  auto started = start_named_thread("corvanta-tun-lifetime",
                                    [context, lease_id] { watch_lease_lifetime(context, lease_id); },
                                    logging::Component::TunHelper);
  if (!started) return false;
  // The watcher follows its lease, which outlives the request that opened
  // it; it ends when the lease does.
  started->detach();
  return true;
}

}  // namespace corvanta::helper::broker
