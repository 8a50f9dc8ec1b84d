/*
 * Takes a lease from an authorized open, through the handoff to a daemon and that daemon's
 * acknowledge, to attachment, or to removal by a cancel or a failure. The shared state is the
 * lease table: the five handlers take its lock and refuse with CleanupUnconfirmed when it is
 * poisoned. The random id and token made by an open name the lease in handoff, acknowledge and
 * cancel. Processes are checked again after slow steps, and a device whose removal is not
 * confirmed keeps its place in the table so that it can be retried.
 */
#include "src/helper/broker/lease_handlers.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "src/helper/broker/lease_lifetime.hpp"
#include "src/helper/native/foreign_close.hpp"

namespace corvanta::helper::broker {

using protocol::refuse;
using protocol::Reply;

namespace {

// Fills a T byte for byte, so T must be a type that memcpy may write. A result of the wrong length
// is refused like a failed read.
template <typename T>
Result<T> random_value(HelperPlatform& platform) {
  auto bytes = platform.random_bytes(sizeof(T));
  if (!bytes || bytes->size() != sizeof(T)) return refuse(HelperErrorKind::CleanupUnconfirmed);
  T value{};
  std::memcpy(&value, bytes->data(), sizeof(T));
  return value;
}

Result<LeaseToken> random_token(HelperPlatform& platform) {
  auto bytes = platform.random_bytes(32);
  if (!bytes || bytes->size() != 32) return refuse(HelperErrorKind::CleanupUnconfirmed);
  LeaseToken token;
  std::copy(bytes->begin(), bytes->end(), token.bytes.begin());
  std::fill(bytes->begin(), bytes->end(), uint8_t{0});
  return token;
}

std::optional<Ipv4Subnet> subnet_of(const DeviceReceipt& device) {
  auto cidr = protocol::parse_cidr(device.params.cidr);
  if (!cidr) return std::nullopt;
  return Ipv4Subnet::of(cidr->address, cidr->prefix);
}

// What a new open is checked against: the keys of every lease and pending
// cleanup, and the subnets of those whose worker runs in the requester's
// namespace.
void collect_lease_keys(const LeaseTable& table, const NetworkNamespace& requester_namespace,
                        std::vector<LeaseKey>& keys, std::vector<Ipv4Subnet>& subnets) {
  // The key goes in before the namespaces are compared: a (uid, instance) pair is taken wherever
  // its device lives, while equal subnets only matter within one namespace.
  auto add = [&](const std::string& instance, uint32_t uid, const DeviceReceipt& device) {
    keys.push_back(LeaseKey{instance, uid});
    if (device.network_namespace != requester_namespace) return;
    if (auto subnet = subnet_of(device)) subnets.push_back(*subnet);
  };
  for (const auto& [id, entry] : table.leases)
    add(entry.lease.owner.instance, entry.lease.owner.owner.identity.uid, entry.lease.device);
  for (const auto& pending : table.pending_cleanups) add(pending.instance, pending.uid, pending.device);
}

// The copy is numbered 3 or higher, clear of the standard streams. When fcntl fails the OwnedFd
// holds -1, which the callers test for before use.
OwnedFd duplicate_descriptor(int fd) { return OwnedFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

bool same_identity(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.uid == b.uid && a.pid == b.pid && a.start_ticks == b.start_ticks && a.boot_id == b.boot_id;
}

HandlerReply reply_of(auto body) { return HandlerReply{Reply{std::move(body)}, OwnedFd()}; }

}  // namespace

// No events are asked for, since poll reports errors and hang-ups anyway; waiting data does not
// count as broken. The zero timeout means it never waits, so it can run while the table is locked.
bool connection_broken(int connection) {
  pollfd entry{connection, 0, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return true;
  return (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Parameters are checked first, so that bad ones bring up no dialog. Authorization runs without
// the table lock because it may wait for the user. From the lock on, checking, making the device
// and entering the lease are one step to other requests, so two opens cannot both get the same
// pair.
Result<HandlerReply> handle_open(const ServiceContext& context, const Requester& requester,
                                 const protocol::Request::Open& request) {
  HelperPlatform& platform = *context.platform;
  if (auto validated = protocol::validate_tun_request(request.params); !validated)
    return std::unexpected(HelperError::from(validated.error()));

  AuthorizedOpen grant = TRY(platform.authorize_open(requester.subject, request.instance, platform.boottime_ms()));
  // The dialog may have taken long, so the process is checked afresh; this newer subject supplies
  // the uid and namespace used below.
  ProcessSubject authorized = TRY(platform.revalidate(*requester.handle));
  if (connection_broken(requester.connection)) return refuse(HelperErrorKind::StaleProcess);

  auto guard = context.table->lock_unless_poisoned();
  if (!guard) return refuse(HelperErrorKind::CleanupUnconfirmed);
  LeaseTable& table = **guard;
  if (table.shutting_down) return refuse(HelperErrorKind::SessionLost);

  LeaseKey key{request.instance, authorized.identity.uid};
  std::vector<LeaseKey> keys;
  std::vector<Ipv4Subnet> subnets;
  collect_lease_keys(table, authorized.network_namespace, keys, subnets);
  // Reads the lists by reference, as they are at each call. Leases and pending cleanups share the
  // total: 31 cleanups and one lease fill a table of 32.
  auto blocked = [&] {
    return table.leases.size() + table.pending_cleanups.size() >= kMaxLeases ||
           entries_of_uid(table, key.uid) >= kMaxLeasesPerUid || protocol::lease_conflict(key, keys);
  };
  if (blocked()) {
    // Removals that failed before may succeed now; only what still stands refuses.
    retry_unconfirmed_removals(table);
    // collect_lease_keys only appends, so without emptying the lists a pair freed by the retry
    // would still look taken.
    keys.clear();
    subnets.clear();
    collect_lease_keys(table, authorized.network_namespace, keys, subnets);
  }
  if (blocked()) return refuse(HelperErrorKind::LeaseConflict);

  uint64_t lease_id = 0;
  while (lease_id == 0 || table.leases.contains(lease_id)) lease_id = TRY(random_value<uint64_t>(platform));
  LeaseToken token = TRY(random_token(platform));
  OwnedFd netns = duplicate_descriptor(requester.handle->namespace_fd.get());
  if (!netns) return refuse(HelperErrorKind::NetworkNamespace);
  Random16 nonce = TRY(random_value<Random16>(platform));

  WorkerInputs inputs{std::move(netns), native::CreationInputs{request.params, key, table.instance_value, nonce,
                                                              std::move(keys), std::move(subnets)}};
  SpawnedWorker spawned = TRY(platform.spawn_worker(std::move(inputs)));

  // The clock is read again because making the device took time: a grant may have run out by now,
  // and then this fails although a device exists.
  auto record = create_lease_record(lease_id, grant, authorized, token, spawned.receipt, spawned.facts,
                                    platform.boottime_ms());
  if (!record) {
    // The device is in no table entry yet, so it is removed here. If that is not confirmed, the
    // pending cleanup keeps the worker for retries and keeps the pair taken.
    auto removal = spawned.worker->remove_device();
    if (!removal || !removal->confirmed())
      table.pending_cleanups.push_back(PendingCleanup{spawned.worker, request.instance, authorized.identity.uid,
                                                      spawned.receipt, requester.connection_id});
    return std::unexpected(record.error());
  }

  LeaseEntry entry;
  entry.lease = std::move(*record);
  entry.ticket.token = token;
  entry.worker = spawned.worker;
  entry.owner_handle = requester.handle;
  entry.opening_connection = requester.connection_id;

  // The requester may have exited, changed or hung up while the worker ran. The lease then enters
  // the table only if its removal did not finish.
  auto again = platform.revalidate(*requester.handle);
  if (!again || !compare_subjects(authorized, *again) || connection_broken(requester.connection)) {
    (void)cleanup_lease(entry);  // the state holds the outcome
    if (entry.lease.state != LeaseState::Removed) table.leases.emplace(lease_id, std::move(entry));
    return refuse(HelperErrorKind::StaleProcess);
  }

  DeviceReceipt receipt = spawned.receipt;
  table.leases.emplace(lease_id, std::move(entry));
  // The watcher gets the context and an id, so the lease must be in the table first. On failure
  // the cleanup works on the table's entry, because the local one was moved from.
  if (!start_lifetime_watcher(context, lease_id)) {
    (void)cleanup_lease(table.leases.at(lease_id));  // the state holds the outcome
    erase_removed(table);
    return refuse(HelperErrorKind::CleanupUnconfirmed);
  }
  return HandlerReply{Reply{Reply::Opened{lease_id, token, std::move(receipt)}}, std::move(spawned.client_descriptor)};
}

Result<HandlerReply> handle_handoff(const ServiceContext& context, const Requester& requester,
                                    const protocol::Request::Handoff& request) {
  HelperPlatform& platform = *context.platform;
  SharedProcessHandle daemon = TRY(platform.pin_process(request.daemon.pid, requester.subject.identity.uid));

  auto guard = context.table->lock_unless_poisoned();
  if (!guard) return refuse(HelperErrorKind::CleanupUnconfirmed);
  auto found = (*guard)->leases.find(request.lease_id);
  if (found == (*guard)->leases.end()) return refuse(HelperErrorKind::Token);
  LeaseEntry& entry = found->second;
  if (entry.opening_connection != requester.connection_id) return refuse(HelperErrorKind::StaleProcess);

  // The requester is read before and after the daemon check and both readings must match, or the
  // daemon could have been judged against an owner that changed halfway.
  ProcessSubject s2 = TRY(platform.revalidate(*requester.handle));
  DaemonRecord record =
      TRY(platform.check_handoff_daemon(*daemon, s2, request.daemon, request.lease_id, entry.lease.device));
  auto s3 = platform.revalidate(*requester.handle);
  if (!s3 || !compare_subjects(s2, *s3)) return refuse(HelperErrorKind::StaleProcess);
  // The handle is stored only after the record is accepted, so a refused second handoff leaves the
  // first daemon in place.
  TRY(record_handoff(entry.lease, s2, record, request.token, platform.boottime_ms()));
  entry.daemon_handle = std::move(daemon);
  return reply_of(Reply::HandoffPending{});
}

// Works in three parts: under the lock it checks the caller and takes an attempt number; without
// the lock the worker verifies the descriptor, for up to 2 s; under the lock again it repeats the
// checks, because the lease may have changed meanwhile.
Result<HandlerReply> handle_acknowledge(const ServiceContext& context, const Requester& requester,
                                        const protocol::Request::Acknowledge& request, OwnedFd descriptor) {
  native::CloseLaterOnExit refused(descriptor, /*may_close_here=*/true);  // unless it went on to the worker
  HelperPlatform& platform = *context.platform;
  uint64_t attempt = 0;
  SharedWorker worker;
  SharedProcessHandle daemon;
  {
    auto guard = context.table->lock_unless_poisoned();
    if (!guard) return refuse(HelperErrorKind::CleanupUnconfirmed);
    auto found = (*guard)->leases.find(request.lease_id);
    if (found == (*guard)->leases.end()) return refuse(HelperErrorKind::Token);
    LeaseEntry& entry = found->second;
    if (!entry.daemon_handle) return refuse(HelperErrorKind::Phase);
    if (!same_identity(requester.subject.identity, entry.daemon_handle->identity))
      return refuse(HelperErrorKind::StaleProcess);
    attempt = TRY(ticket_start(entry.ticket, entry.lease.state, request.token));
    // These shared references keep the worker and the handle alive even if the entry is erased
    // while the lock is released.
    worker = entry.worker;
    daemon = entry.daemon_handle;
  }

  auto verified = worker ? worker->verify(std::move(descriptor)) : refuse(HelperErrorKind::CleanupUnconfirmed);
  auto daemon_now = platform.revalidate(*daemon);

  auto guard = context.table->lock_unless_poisoned();
  if (!guard) return refuse(HelperErrorKind::CleanupUnconfirmed);
  auto found = (*guard)->leases.find(request.lease_id);
  if (found == (*guard)->leases.end()) return refuse(HelperErrorKind::Phase);
  LeaseEntry& entry = found->second;
  // The attempt number ties the result to this call: if 3 was taken here and the ticket now says
  // 4, the verification is out of date and is dropped.
  if (!ticket_check(entry.ticket, request.token) || entry.lease.state != LeaseState::HandoffPending ||
      !entry.ticket.in_progress || entry.ticket.attempt != attempt)
    return refuse(HelperErrorKind::Phase);
  if (entry.worker != worker || !entry.daemon_handle ||
      !same_identity(entry.daemon_handle->identity, daemon->identity))
    return refuse(HelperErrorKind::StaleProcess);
  if (!verified) {
    // The device goes at once: a lease left in cleaning would hold the
    // user's place in the table and the device until the shutdown.
    (void)cleanup_lease(entry);
    erase_removed(**guard);
    return std::unexpected(verified.error());
  }
  if (!daemon_now) return std::unexpected(daemon_now.error());
  // Copied before acknowledge_lease, so that running out of descriptors is refused while the lease
  // is still unattached.
  OwnedFd daemon_socket = duplicate_descriptor(requester.connection);
  if (!daemon_socket) return refuse(HelperErrorKind::CleanupUnconfirmed);
  TRY(acknowledge_lease(entry.lease, *daemon_now, request.token, std::move(*verified), platform.boottime_ms()));
  // Reached only once acknowledge_lease has accepted. The token is spent, and the lease now counts
  // as live for the daemon's connection.
  entry.ticket.token_valid = false;
  entry.ticket.in_progress = false;
  entry.daemon_connection = requester.connection_id;
  entry.daemon_socket = std::move(daemon_socket);
  return reply_of(Reply::Attached{});
}

Result<HandlerReply> handle_cancel(const ServiceContext& context, const Requester& requester,
                                   const protocol::Request::Cancel& request) {
  auto guard = context.table->lock_unless_poisoned();
  if (!guard) return refuse(HelperErrorKind::CleanupUnconfirmed);
  auto found = (*guard)->leases.find(request.lease_id);
  if (found == (*guard)->leases.end()) return refuse(HelperErrorKind::Token);
  TRY(cancel_lease_checks(found->second.lease, requester.subject, request.token));
  // An unconfirmed removal returns here, before the erase: the lease stays in the table, and a
  // later open that it blocks retries it.
  TRY(cleanup_lease(found->second));
  erase_removed(**guard);
  return reply_of(Reply::Cleaning{});
}

Result<HandlerReply> handle_status(const ServiceContext& context, const Requester& requester) {
  auto guard = context.table->lock_unless_poisoned();
  if (!guard) return refuse(HelperErrorKind::CleanupUnconfirmed);
  const LeaseTable& table = **guard;
  uint32_t uid = requester.subject.identity.uid;
  if (std::any_of(table.pending_cleanups.begin(), table.pending_cleanups.end(),
                  [uid](const PendingCleanup& pending) { return pending.uid == uid; }))
    return refuse(HelperErrorKind::CleanupUnconfirmed);
  Reply::Status status;
  // The requester's own cleanups were ruled out above, so whatever is in the list belongs to other
  // users.
  status.other_users_active = !table.pending_cleanups.empty();
  for (const auto& [id, entry] : table.leases) {
    if (entry.lease.owner.owner.identity.uid == uid) {
      status.own_leases.push_back(id);
    } else {
      status.other_users_active = true;
    }
  }
  std::sort(status.own_leases.begin(), status.own_leases.end());
  return reply_of(std::move(status));
}

// The last branch answers every remaining body type as a status request, so a new request type
// needs a branch of its own.
Result<HandlerReply> handle_request(const ServiceContext& context, const Requester& requester,
                                    const protocol::Request& request, OwnedFd descriptor) {
  return std::visit(
      [&](const auto& body) -> Result<HandlerReply> {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, protocol::Request::Open>) {
          return handle_open(context, requester, body);
        } else if constexpr (std::is_same_v<Body, protocol::Request::Handoff>) {
          return handle_handoff(context, requester, body);
        } else if constexpr (std::is_same_v<Body, protocol::Request::Acknowledge>) {
          return handle_acknowledge(context, requester, body, std::move(descriptor));
        } else if constexpr (std::is_same_v<Body, protocol::Request::Cancel>) {
          return handle_cancel(context, requester, body);
        } else {
          return handle_status(context, requester);
        }
      },
      request.body);
}

}  // namespace corvanta::helper::broker
