/*
 * Moves a lease from opened through handoff pending to attached, and from any of these into
 * cleaning and finally removed. The forward steps (create_lease_record, record_handoff,
 * ticket_start, acknowledge_lease) run all their checks before the first write, so a refused call
 * leaves the lease or ticket as it was. Ending works the other way round: the state becomes
 * cleaning first, and only a confirmed removal by the worker turns it into removed. What stays in
 * cleaning is asked for again by retry_unconfirmed_removals, and erase_removed then drops the
 * finished entries.
 */
#include "src/helper/broker/lease_table.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include "src/helper/native/foreign_close.hpp"

namespace corvanta::helper::broker {

using protocol::refuse;

namespace {

// Upper limit on the time from creating the record to its acknowledgement; the grant's own
// deadline can shorten it.
constexpr uint64_t kLeaseWindowMs = 10'000;

// The comparison runs even when the token is no longer valid, and the text form is wiped because
// it is a second copy of the secret.
bool token_matches(bool valid, const LeaseToken& stored, const LeaseToken& presented) {
  std::string text = protocol::token_text(presented);
  bool equal = protocol::tokens_equal(stored, text);
  protocol::wipe(text);
  return valid && equal;
}

// Testing against max - b avoids the overflow itself: with a = max - 5 and b = 10, a exceeds max -
// 10 and the result is max, where a plain sum would wrap to 4.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

bool same_process(const ProcessSubject& a, const ProcessSubject& b) { return compare_subjects(a, b).has_value(); }

// An empty subject counts as a difference, which is how a failed revalidation in lifetime_turn
// ends a lease.
bool differs(const std::optional<ProcessSubject>& now, const ProcessSubject& recorded) {
  return !now || !same_process(recorded, *now);
}

}  // namespace

std::string_view name(LeaseState state) {
  switch (state) {
    case LeaseState::Opened: return "opened";
    case LeaseState::HandoffPending: return "handoff pending";
    case LeaseState::Attached: return "attached";
    case LeaseState::Cleaning: return "cleaning";
    case LeaseState::Removed: return "removed";
  }
  // Reached only for a value outside the enum, since the switch names all five states.
  return "unknown";
}

Result<void> compare_subjects(const ProcessSubject& recorded, const ProcessSubject& now) {
  if (recorded.identity.uid != now.identity.uid) return refuse(HelperErrorKind::CrossUser);
  if (recorded.network_namespace != now.network_namespace) return refuse(HelperErrorKind::NetworkNamespace);
  if (!recorded.same_session(now)) return refuse(HelperErrorKind::SessionLost);
  // A pid can be reused after its process exits, so the start ticks and boot id must match as
  // well.
  if (recorded.identity.pid != now.identity.pid || recorded.identity.start_ticks != now.identity.start_ticks ||
      recorded.identity.boot_id != now.identity.boot_id)
    return refuse(HelperErrorKind::StaleProcess);
  return {};
}

Result<LeaseRecord> create_lease_record(uint64_t lease_id, const AuthorizedOpen& grant, const ProcessSubject& requester,
                                        const LeaseToken& token, const DeviceReceipt& receipt,
                                        const WorkerFacts& facts, uint64_t now) {
  TRY(compare_subjects(grant.owner, requester));
  // The deadline itself is already too late. Passing this check also means the deadline computed
  // below lies after now.
  if (now >= grant.deadline) return refuse(HelperErrorKind::Expired);
  const NetworkNamespace& ns = receipt.network_namespace;
  // Zero ids are refused explicitly, because namespaces that were all left unfilled would
  // otherwise compare equal.
  if (ns.device == 0 || ns.inode == 0 || ns != grant.owner.network_namespace || ns != facts.network_namespace)
    return refuse(HelperErrorKind::NetworkNamespace);
  // Both the worker's index and the route's output interface must equal the receipt's index, so
  // the route is known to leave through this very device.
  if (facts.ifindex == 0 || facts.route_output_interface == 0 || facts.ifindex != receipt.ifindex ||
      facts.route_output_interface != receipt.ifindex)
    return refuse(HelperErrorKind::DeviceParameters);
  auto cidr = protocol::parse_cidr(receipt.params.cidr);
  if (!cidr) return std::unexpected(HelperError::from(protocol::TunParamsError::InvalidCidr));
  Ipv4Subnet subnet = Ipv4Subnet::of(cidr->address, cidr->prefix);
  if (subnet.network != facts.route_network || subnet.prefix != facts.route_prefix)
    return refuse(HelperErrorKind::DeviceParameters);

  LeaseRecord record;
  record.owner = grant;
  record.device = receipt;
  record.lease_id = lease_id;
  record.worker_facts = facts;
  // The earlier limit wins: with now at 5,004,000 the window would end at 5,014,000, but a grant
  // ending at 5,010,000 caps it there.
  record.deadline = std::min(saturating_add(now, kLeaseWindowMs), grant.deadline);
  record.token_valid = true;
  record.token = token;
  record.state = LeaseState::Opened;
  return record;
}

Result<void> record_handoff(LeaseRecord& lease, const ProcessSubject& requester, const DaemonRecord& daemon,
                            const LeaseToken& token, uint64_t now) {
  TRY(compare_subjects(lease.owner.owner, requester));
  TRY(compare_subjects(lease.owner.owner, daemon.owner));
  if (daemon.lease_id != lease.lease_id || daemon.receipt != lease.device)
    return refuse(HelperErrorKind::DeviceParameters);
  const ProcessSubject& owner = lease.owner.owner;
  // The daemon is a different process from the owner, so compare_subjects would refuse it on the
  // pid; only user, namespace and session have to agree.
  if (daemon.daemon.identity.uid != owner.identity.uid) return refuse(HelperErrorKind::CrossUser);
  if (daemon.daemon.network_namespace != owner.network_namespace) return refuse(HelperErrorKind::NetworkNamespace);
  if (!daemon.daemon.same_session(owner)) return refuse(HelperErrorKind::SessionLost);
  TRY(check_lease_token(lease, token));
  if (now >= lease.deadline) return refuse(HelperErrorKind::Expired);
  // A second hand-off is refused here, so the daemon recorded first cannot be replaced.
  if (lease.state != LeaseState::Opened) return refuse(HelperErrorKind::Phase);
  lease.daemon = daemon.daemon;
  lease.state = LeaseState::HandoffPending;
  return {};
}

Result<uint64_t> ticket_start(AckTicket& ticket, LeaseState state, const LeaseToken& token) {
  TRY(ticket_check(ticket, token));
  if (state != LeaseState::HandoffPending || ticket.in_progress) return refuse(HelperErrorKind::Phase);
  // Wrapping to 0 would hand out attempt numbers a second time.
  if (ticket.attempt == std::numeric_limits<uint64_t>::max()) return refuse(HelperErrorKind::Phase);
  ++ticket.attempt;
  ticket.in_progress = true;
  return ticket.attempt;
}

// The ticket has its own token and validity flag, separate from the lease's; cleanup_lease clears
// both.
Result<void> ticket_check(const AckTicket& ticket, const LeaseToken& token) {
  bool equal = protocol::ack_tokens_equal(ticket.token, token);
  if (!ticket.token_valid || !equal) return refuse(HelperErrorKind::Token);
  return {};
}

Result<void> acknowledge_lease(LeaseRecord& lease, const ProcessSubject& daemon_now, const LeaseToken& token,
                               VerifiedDevice verified, uint64_t now) {
  // Declared before the guard below, so it is destroyed after it and still exists when the guard
  // runs.
  OwnedFd descriptor = std::move(verified.descriptor);
  native::CloseLaterOnExit dispose(descriptor);  // the daemon's copy, closed on every way out
  // Checked before the state, so a repeated acknowledgement is refused as Token rather than Phase:
  // the first one spent the token.
  TRY(check_lease_token(lease, token));
  if (now >= lease.deadline) return refuse(HelperErrorKind::Expired);
  if (lease.state != LeaseState::HandoffPending || !lease.daemon) return refuse(HelperErrorKind::Phase);
  TRY(compare_subjects(*lease.daemon, daemon_now));
  if (verified.receipt != lease.device) return refuse(HelperErrorKind::DeviceParameters);
  lease.token_valid = false;
  lease.state = LeaseState::Attached;
  return {};
}

Result<void> check_lease_token(const LeaseRecord& lease, const LeaseToken& token) {
  if (!token_matches(lease.token_valid, lease.token, token)) return refuse(HelperErrorKind::Token);
  return {};
}

// Works only before the attach, because acknowledge_lease spends the token. It just marks the
// lease as cleaning; removing the device is left to cleanup_lease.
Result<void> cancel_lease_checks(LeaseRecord& lease, const ProcessSubject& requester, const LeaseToken& token) {
  TRY(compare_subjects(lease.owner.owner, requester));
  TRY(check_lease_token(lease, token));
  return begin_lease_cleanup(lease);
}

// Accepts a lease already in cleaning, which repeated removal attempts depend on; removed is
// final.
Result<void> begin_lease_cleanup(LeaseRecord& lease) {
  if (lease.state == LeaseState::Removed) return refuse(HelperErrorKind::Phase);
  lease.state = LeaseState::Cleaning;
  lease.token_valid = false;
  return {};
}

Result<void> cleanup_lease(LeaseEntry& entry) {
  TRY(begin_lease_cleanup(entry.lease));
  entry.ticket.token_valid = false;
  entry.ticket.in_progress = false;
  // Shutdown acts on the connection itself, not just this descriptor, so the daemon sees the end
  // even while other duplicates are open. It comes before the removal and so happens even if that
  // fails.
  if (entry.daemon_socket) ::shutdown(entry.daemon_socket.get(), SHUT_RDWR);
  if (!entry.worker) return refuse(HelperErrorKind::CleanupUnconfirmed);
  // An error from the worker returns here with the state still cleaning, so the removal can be
  // asked for again.
  RemovalOutcome outcome = TRY(entry.worker->remove_device());
  if (entry.lease.state != LeaseState::Cleaning) return refuse(HelperErrorKind::Phase);
  if (!outcome.confirmed()) return refuse(HelperErrorKind::CleanupUnconfirmed);
  entry.lease.state = LeaseState::Removed;
  return {};
}

// Before the attach the owner and the deadline count, and the daemon too once it is recorded;
// afterwards only the daemon does. CleanupBegun means the state has changed but the device is
// still there, so the caller must go on to cleanup_lease.
LifetimeDecision decide_lease_lifetime(LeaseRecord& lease, uint64_t now, const std::optional<ProcessSubject>& owner,
                                       const std::optional<ProcessSubject>& daemon) {
  bool end = false;
  switch (lease.state) {
    case LeaseState::Opened:
      end = now >= lease.deadline || differs(owner, lease.owner.owner);
      break;
    case LeaseState::HandoffPending:
      end = now >= lease.deadline || differs(owner, lease.owner.owner) || !lease.daemon ||
            differs(daemon, *lease.daemon);
      break;
    case LeaseState::Attached:
      end = !lease.daemon || differs(daemon, *lease.daemon);
      break;
    case LeaseState::Cleaning:
    case LeaseState::Removed:
      break;
  }
  if (!end) return LifetimeDecision::Keep;
  (void)begin_lease_cleanup(lease);  // fails only for a removed lease, which never ends here
  return LifetimeDecision::CleanupBegun;
}

void erase_removed(LeaseTable& table) {
  // No increment in the loop header: erase returns the next item, and stepping past that one would
  // skip it.
  for (auto item = table.leases.begin(); item != table.leases.end();) {
    if (item->second.lease.state != LeaseState::Removed) {
      ++item;
      continue;
    }
    // The lock is held here; requests the daemon left unread may carry its sockets.
    native::close_later(std::move(item->second.daemon_socket));
    item = table.leases.erase(item);
  }
}

// Leases count in every state, so a removal that stays unconfirmed keeps using up the user's
// share.
size_t entries_of_uid(const LeaseTable& table, uint32_t uid) {
  size_t count = 0;
  for (const auto& [id, entry] : table.leases) count += entry.lease.owner.owner.identity.uid == uid ? 1 : 0;
  for (const PendingCleanup& pending : table.pending_cleanups) count += pending.uid == uid ? 1 : 0;
  return count;
}

bool retry_pending_cleanup(PendingCleanup& pending) {
  if (!pending.worker) return false;
  auto outcome = pending.worker->remove_device();
  return outcome && outcome->confirmed();
}

void retry_unconfirmed_removals(LeaseTable& table) {
  // cleanup_lease changes entries but erases none, which keeps this iteration valid; the erasing
  // follows after the loop.
  for (auto& [id, entry] : table.leases) {
    if (entry.lease.state == LeaseState::Cleaning) (void)cleanup_lease(entry);  // the state holds the outcome
  }
  erase_removed(table);
  std::erase_if(table.pending_cleanups, retry_pending_cleanup);
}

bool has_live_lease(const LeaseTable& table, uint64_t connection_id) {
  for (const auto& [id, entry] : table.leases) {
    LeaseState state = entry.lease.state;
    // An unset daemon connection compares unequal to every id, so such a lease cannot match here.
    if (entry.daemon_connection == connection_id && state == LeaseState::Attached) return true;
    if (entry.opening_connection == connection_id &&
        (state == LeaseState::Opened || state == LeaseState::HandoffPending))
      return true;
  }
  return false;
}

// A lease still in cleaning counts as busy, while a removed one that has not been erased yet does
// not.
bool table_busy(const LeaseTable& table) {
  if (!table.pending_cleanups.empty()) return true;
  return std::any_of(table.leases.begin(), table.leases.end(),
                     [](const auto& item) { return item.second.lease.state != LeaseState::Removed; });
}

}  // namespace corvanta::helper::broker
