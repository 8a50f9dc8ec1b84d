#pragma once
// Each lease's lifetime watcher: every 250 ms it re-checks the lease's
// processes outside the table's lock and ends the lease once its owner or
// daemon has gone or changed, or its deadline has passed.

#include <chrono>
#include <cstdint>

#include "src/helper/broker/lease_handlers.hpp"

namespace corvanta::helper::broker {

inline constexpr std::chrono::milliseconds kLifetimePeriod{250};

// Runs until the lease is gone, cleaning or removed, or the table is poisoned.
void watch_lease_lifetime(const ServiceContext& context, uint64_t lease_id);

// One turn after the sleep; false when the watcher should end.
bool lifetime_turn(const ServiceContext& context, uint64_t lease_id);

// Starts "corvanta-tun-lifetime" for the lease; false when no thread could be made.
bool start_lifetime_watcher(const ServiceContext& context, uint64_t lease_id);

}  // namespace corvanta::helper::broker
