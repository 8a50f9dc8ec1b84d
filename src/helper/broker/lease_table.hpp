#pragma once
// The service's only shared state: every lease from its open until its device
// is gone, the devices whose removal could not be confirmed, and the guarded
// transitions between the lease states. Every operation here runs with the
// table's lock held by the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/sync.hpp"
#include "src/helper/broker/helper_platform.hpp"

namespace corvanta::helper::broker {

// The order matters: before attached means opened or handoff pending.
enum class LeaseState : uint8_t { Opened, HandoffPending, Attached, Cleaning, Removed };

std::string_view name(LeaseState state);

struct AckTicket {
  uint64_t attempt = 0;
  bool token_valid = true;
  LeaseToken token;
  bool in_progress = false;  // between the two locked phases of an acknowledgement
};

struct LeaseRecord {
  AuthorizedOpen owner;
  DeviceReceipt device;
  std::optional<ProcessSubject> daemon;
  uint64_t lease_id = 0;
  WorkerFacts worker_facts;
  uint64_t deadline = 0;  // ms of CLOCK_BOOTTIME; hand-off and acknowledgement come before it
  bool token_valid = true;
  LeaseToken token;
  LeaseState state = LeaseState::Opened;
};

struct LeaseEntry {
  std::optional<uint64_t> daemon_connection;
  LeaseRecord lease;
  AckTicket ticket;
  SharedWorker worker;
  SharedProcessHandle owner_handle;
  SharedProcessHandle daemon_handle;  // set at hand-off
  uint64_t opening_connection = 0;
  OwnedFd daemon_socket;  // a duplicate of the daemon's connection, to shut it down
};

// A device whose removal could not be confirmed when its open failed. It
// holds its (instance, uid) pair and keeps the service running until a later
// attempt confirms the removal.
struct PendingCleanup {
  SharedWorker worker;
  std::string instance;
  uint32_t uid = 0;
  DeviceReceipt device;  // where the device lives and which subnet it holds
  uint64_t opening_connection = 0;  // its removal is asked for again when this session ends
};

inline constexpr size_t kMaxLeases = 32;
// One user's share of the table, so that one user cannot refuse everyone else.
inline constexpr size_t kMaxLeasesPerUid = 8;

struct LeaseTable {
  std::vector<PendingCleanup> pending_cleanups;
  std::unordered_map<uint64_t, LeaseEntry> leases;
  Random16 instance_value{};
  uint64_t connection_counter = 0;
  bool shutting_down = false;
};

using SharedLeaseTable = std::shared_ptr<Mutex<LeaseTable>>;

// Whether two subjects are the same process in the same place; the first
// difference decides: uid (CrossUser), namespace (NetworkNamespace), session
// (SessionLost), then pid, start ticks and boot id (StaleProcess).
Result<void> compare_subjects(const ProcessSubject& recorded, const ProcessSubject& now);

Result<LeaseRecord> create_lease_record(uint64_t lease_id, const AuthorizedOpen& grant, const ProcessSubject& requester,
                                        const LeaseToken& token, const DeviceReceipt& receipt,
                                        const WorkerFacts& facts, uint64_t now);

Result<void> record_handoff(LeaseRecord& lease, const ProcessSubject& requester, const DaemonRecord& daemon,
                            const LeaseToken& token, uint64_t now);

// First phase of an acknowledgement: the new attempt number.
Result<uint64_t> ticket_start(AckTicket& ticket, LeaseState state, const LeaseToken& token);
Result<void> ticket_check(const AckTicket& ticket, const LeaseToken& token);

// The verified device's descriptor is closed whatever the outcome.
Result<void> acknowledge_lease(LeaseRecord& lease, const ProcessSubject& daemon_now, const LeaseToken& token,
                               VerifiedDevice verified, uint64_t now);

Result<void> check_lease_token(const LeaseRecord& lease, const LeaseToken& token);
Result<void> cancel_lease_checks(LeaseRecord& lease, const ProcessSubject& requester, const LeaseToken& token);
Result<void> begin_lease_cleanup(LeaseRecord& lease);

// Shuts the daemon's connection down and asks the worker to remove the
// device; removed only when the worker confirms it. The lease's state holds
// the outcome too (Removed, or Cleaning to be asked again), which is what
// callers that drop the result go by.
Result<void> cleanup_lease(LeaseEntry& entry);

enum class LifetimeDecision { Keep, CleanupBegun };
LifetimeDecision decide_lease_lifetime(LeaseRecord& lease, uint64_t now, const std::optional<ProcessSubject>& owner,
                                       const std::optional<ProcessSubject>& daemon);

void erase_removed(LeaseTable& table);

// Leases and pending cleanups that hold the uid.
size_t entries_of_uid(const LeaseTable& table, uint32_t uid);

// Asks once more for a pending cleanup's removal; true when it is confirmed.
bool retry_pending_cleanup(PendingCleanup& pending);

// Asks again for every removal that was not confirmed, of leases left in
// cleaning and of pending cleanups; those now confirmed leave the table.
void retry_unconfirmed_removals(LeaseTable& table);

// A lease that ties a connection: attached with this daemon connection, or
// opened / handoff pending from this opening connection.
bool has_live_lease(const LeaseTable& table, uint64_t connection_id);

// Whether anything keeps the service from idling out.
bool table_busy(const LeaseTable& table);

}  // namespace corvanta::helper::broker
