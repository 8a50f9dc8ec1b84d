/*
 * Drives the lease handlers against a fake platform and checks the replies, the refusals, the
 * state of the lease table and how often workers were spawned or asked to remove a device. The
 * fixture registers an app and its child daemon under one uid, and gives each a socket pair. Its
 * helpers build the requester for a call, by default with the app on connection 1 and the daemon
 * acknowledging on connection 2. Tests steer failures through the fake's settings or by editing
 * the table under its lock.
 */
#include "src/helper/broker/lease_handlers.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "src/helper/broker/fake_platform.hpp"

namespace corvanta::helper::broker {
namespace {

using protocol::Reply;
using testing::FakePlatform;
using testing::subject_of;

constexpr uint32_t kUid = 1000;
constexpr uint32_t kApp = 500;
constexpr uint32_t kDaemon = 501;

// One connection: the service's end and the peer's end.
struct Connection {
  // Both ends are held, so the service end looks healthy until a test resets the peer, which makes
  // poll report a hang-up.
  Connection() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    service.reset(pair[0]);
    peer.reset(pair[1]);
  }
  OwnedFd service;
  OwnedFd peer;
};

// A valid descriptor that is no TUN device. The fake worker accepts it unless a test sets
// verify_error.
OwnedFd some_descriptor() { return OwnedFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

class LeaseHandlersTest : public ::testing::Test {
 protected:
  // The daemon is registered with the app as its parent, without which a handoff naming it is
  // refused as StaleProcess.
  void SetUp() override {
    platform_->add_process(subject_of(kApp, kUid));
    platform_->add_process(subject_of(kDaemon, kUid), kApp);
    context_.table = std::make_shared<Mutex<LeaseTable>>();
    context_.platform = platform_;
  }
  void TearDown() override {
    // Lifetime watchers (on the real clock) end once their leases are gone.
    auto table = context_.table->lock();
    for (auto& [id, entry] : table->leases) entry.lease.state = LeaseState::Removed;
    erase_removed(*table);
  }

  // Re-checks the process for each request. Requester only refers to the subject and the handle,
  // so the call has to finish before these locals go.
  Result<HandlerReply> as(uint32_t pid, uint64_t connection_id, int fd, auto&& call) {
    ProcessSubject subject = *platform_->revalidate(*platform_->handle_of(pid));
    SharedProcessHandle handle = platform_->handle_of(pid);
    Requester requester{subject, handle, fd, connection_id};
    return call(requester);
  }

  Result<HandlerReply> open(const std::string& instance = "default", const std::string& cidr = "10.77.0.0/16",
                            uint32_t pid = kApp, uint64_t connection_id = 1) {
    return as(pid, connection_id, app_.service.get(), [&](const Requester& r) {
      std::string ip = cidr.substr(0, cidr.rfind('.')) + ".5";
      return handle_open(context_, r, {instance, {ip, cidr, 1400}});
    });
  }
  Result<HandlerReply> handoff(uint64_t id, const LeaseToken& token, uint64_t connection_id = 1) {
    ProcessIdentity daemon = subject_of(kDaemon, kUid).identity;
    return as(kApp, connection_id, app_.service.get(),
              [&](const Requester& r) { return handle_handoff(context_, r, {id, token, daemon}); });
  }
  // Sent on the daemon's own socket and as connection 2, so that tests can tell its session from
  // the opener's.
  Result<HandlerReply> acknowledge(uint64_t id, const LeaseToken& token, uint32_t pid = kDaemon) {
    return as(pid, 2, daemon_.service.get(), [&](const Requester& r) {
      return handle_acknowledge(context_, r, {id, token}, some_descriptor());
    });
  }
  Result<HandlerReply> cancel(uint64_t id, const LeaseToken& token, uint32_t pid = kApp) {
    return as(pid, 1, app_.service.get(), [&](const Requester& r) { return handle_cancel(context_, r, {id, token}); });
  }
  Result<HandlerReply> status(uint32_t pid = kApp) {
    return as(pid, 3, app_.service.get(), [&](const Requester& r) { return handle_status(context_, r); });
  }

  // A lease that is not in the table reads as Removed, so this also covers leases already erased.
  LeaseState state_of(uint64_t id) {
    auto table = context_.table->lock();
    auto found = table->leases.find(id);
    return found == table->leases.end() ? LeaseState::Removed : found->second.lease.state;
  }

  static std::optional<HelperErrorKind> kind(const Result<HandlerReply>& result) { return failure_kind(result); }

  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  ServiceContext context_;
  Connection app_;
  Connection daemon_;
};

// Walks the whole path and checks the state after each step: Opened, HandoffPending, then
// Attached. Each step uses the id and token from the opened reply.
TEST_F(LeaseHandlersTest, OpenHandOffAcknowledgeAttachesTheLease) {
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().text();
  const auto& body = std::get<Reply::Opened>(opened->reply.body);
  EXPECT_NE(body.lease_id, 0u);
  EXPECT_TRUE(opened->descriptor.valid());
  EXPECT_EQ(body.device.params.cidr, "10.77.0.0/16");
  EXPECT_EQ(state_of(body.lease_id), LeaseState::Opened);

  ASSERT_TRUE(handoff(body.lease_id, body.token));
  EXPECT_EQ(state_of(body.lease_id), LeaseState::HandoffPending);
  ASSERT_TRUE(acknowledge(body.lease_id, body.token));
  EXPECT_EQ(state_of(body.lease_id), LeaseState::Attached);

  auto table = context_.table->lock();
  const LeaseEntry& entry = table->leases.at(body.lease_id);
  EXPECT_EQ(entry.daemon_connection, 2u);
  EXPECT_TRUE(entry.daemon_socket.valid());
  // Attaching ties the lease to the daemon's connection 2; the opener's connection 1 no longer has
  // a live lease.
  EXPECT_TRUE(has_live_lease(*table, 2));
  EXPECT_FALSE(has_live_lease(*table, 1));
}

TEST_F(LeaseHandlersTest, OpenRefusals) {
  EXPECT_EQ(open("default", "10.77.0.0/33").error(), HelperError::from(protocol::TunParamsError::InvalidCidr));
  EXPECT_EQ(open("default", "8.8.8.0/24").error(), HelperError::from(protocol::TunParamsError::DenylistedRange));
  EXPECT_EQ(platform_->authorizations, 0) << "no dialog for parameters that are refused anyway";
  EXPECT_EQ(platform_->spawns, 0);

  ASSERT_TRUE(open("default"));
  // The subnet differs from the first lease's, so the conflict comes from the repeated (uid,
  // instance) pair alone.
  EXPECT_EQ(kind(open("default", "10.88.0.0/16")), HelperErrorKind::LeaseConflict);
  EXPECT_EQ(platform_->spawns, 1) << "a taken (uid, instance) pair makes no device";

  platform_->authorization_error = HelperError(HelperErrorKind::AuthorizationDenied);
  EXPECT_EQ(kind(open("other", "10.88.0.0/16")), HelperErrorKind::AuthorizationDenied);
  platform_->authorization_error.reset();

  // The lock taken here ends with the statement, so the open on the next line can take it again.
  context_.table->lock()->shutting_down = true;
  EXPECT_EQ(kind(open("third", "10.89.0.0/16")), HelperErrorKind::SessionLost);
}

// The hang-up is noticed after authorization but before the worker is spawned, so no device has to
// be removed.
TEST_F(LeaseHandlersTest, OpenIsRefusedWhenTheRequesterHungUp) {
  app_.peer.reset();
  EXPECT_EQ(kind(open()), HelperErrorKind::StaleProcess);
  EXPECT_EQ(platform_->spawns, 0);
}

// The 31 cleanups belong to another uid, so the per-user limit stays out of play. With the first
// lease the table holds 32 entries. The second open retries the cleanups, which stay pending
// without a worker, and is refused.
TEST_F(LeaseHandlersTest, TheThirtyThirdEntryIsRefusedBeforeAnyDevice) {
  {
    auto table = context_.table->lock();
    for (uint32_t i = 0; i < 31; ++i) table->pending_cleanups.push_back(PendingCleanup{nullptr, "i" + std::to_string(i), kUid + 1, {}});
  }
  ASSERT_TRUE(open("a"));
  EXPECT_EQ(kind(open("b", "10.88.0.0/16")), HelperErrorKind::LeaseConflict);
  EXPECT_EQ(platform_->spawns, 1);
}

// The second open passes on only what was in the table before it: the first lease's key and
// subnet, not its own.
TEST_F(LeaseHandlersTest, WorkerSeesKeysAndSubnetsOfTheTable) {
  auto first = open("a", "10.77.0.0/16");
  ASSERT_TRUE(first) << first.error().text();
  auto second = open("b", "10.88.0.0/16");
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_EQ(platform_->last_lease_keys.size(), 1u);
  EXPECT_EQ(platform_->last_lease_keys[0].instance, "a");
  ASSERT_EQ(platform_->last_lease_subnets.size(), 1u);
  EXPECT_EQ(platform_->last_lease_subnets[0], (Ipv4Subnet{{10, 77, 0, 0}, 16}));
}

// The device is already made when the record fails with Expired. Its unconfirmed removal must be
// kept as a pending cleanup, not as a lease.
TEST_F(LeaseHandlersTest, FailedRecordAfterCreationLeavesAPendingCleanupWhenRemovalIsUnconfirmed) {
  platform_->tune_worker = [](testing::FakeWorker& worker) { worker.removal_confirmed = false; };
  platform_->grant_window = 0;  // the grant has run out by the time the record is made
  EXPECT_EQ(kind(open()), HelperErrorKind::Expired);
  auto table = context_.table->lock();
  ASSERT_EQ(table->pending_cleanups.size(), 1u);
  EXPECT_EQ(table->pending_cleanups[0].instance, "default");
  EXPECT_TRUE(table->leases.empty());
}

// Covers an unknown id, a foreign connection and a token with one bit flipped. The proper handoff
// still succeeds afterwards, so these refusals leave the lease usable.
TEST_F(LeaseHandlersTest, HandoffRefusals) {
  auto opened = open();
  ASSERT_TRUE(opened);
  const auto& body = std::get<Reply::Opened>(opened->reply.body);
  LeaseToken wrong = body.token;
  wrong.bytes[0] ^= 1;
  EXPECT_EQ(kind(handoff(body.lease_id + 1, body.token)), HelperErrorKind::Token);
  EXPECT_EQ(kind(handoff(body.lease_id, body.token, /*connection_id=*/9)), HelperErrorKind::StaleProcess);
  EXPECT_EQ(kind(handoff(body.lease_id, wrong)), HelperErrorKind::Token);

  ASSERT_TRUE(handoff(body.lease_id, body.token));
  EXPECT_EQ(kind(handoff(body.lease_id, body.token)), HelperErrorKind::Phase);
}

// Registering the daemon again replaces the parent given in SetUp. The refused handoff must leave
// the lease in Opened.
TEST_F(LeaseHandlersTest, HandoffNamingAProcessThatIsNotTheOpenersChild) {
  platform_->add_process(subject_of(kDaemon, kUid), /*parent_pid=*/77);
  auto opened = open();
  ASSERT_TRUE(opened);
  const auto& body = std::get<Reply::Opened>(opened->reply.body);
  EXPECT_EQ(kind(handoff(body.lease_id, body.token)), HelperErrorKind::StaleProcess);
  EXPECT_EQ(state_of(body.lease_id), LeaseState::Opened);
}

TEST_F(LeaseHandlersTest, AcknowledgeRefusals) {
  auto opened = open();
  ASSERT_TRUE(opened);
  const auto& body = std::get<Reply::Opened>(opened->reply.body);
  EXPECT_EQ(kind(acknowledge(body.lease_id, body.token)), HelperErrorKind::Phase) << "no daemon recorded yet";
  ASSERT_TRUE(handoff(body.lease_id, body.token));
  // The app holds the right token but is not the recorded daemon. The refusal must not use up the
  // handoff.
  EXPECT_EQ(kind(acknowledge(body.lease_id, body.token, kApp)), HelperErrorKind::StaleProcess);
  EXPECT_EQ(state_of(body.lease_id), LeaseState::HandoffPending);
}

// The error is set before the open because that is when the worker is made. Once the lease is
// erased, a repeat finds no id and answers Token.
TEST_F(LeaseHandlersTest, AFailedVerificationRemovesTheDeviceAtOnce) {
  platform_->tune_worker = [](testing::FakeWorker& worker) { worker.verify_error = HelperError(HelperErrorKind::DeviceKind); };
  auto opened = open();
  ASSERT_TRUE(opened);
  const auto& body = std::get<Reply::Opened>(opened->reply.body);
  ASSERT_TRUE(handoff(body.lease_id, body.token));
  EXPECT_EQ(kind(acknowledge(body.lease_id, body.token)), HelperErrorKind::DeviceKind);
  EXPECT_EQ(platform_->workers[0]->removals, 1);
  EXPECT_TRUE(context_.table->lock()->leases.empty());
  EXPECT_EQ(kind(acknowledge(body.lease_id, body.token)), HelperErrorKind::Token);
}

// Unlike the case above, the lease stays in the table. A repeated acknowledge is still refused
// with Token, although the id is found.
TEST_F(LeaseHandlersTest, AnUnconfirmedRemovalAfterAFailedVerificationStaysInCleaning) {
  platform_->tune_worker = [](testing::FakeWorker& worker) {
    worker.verify_error = HelperError(HelperErrorKind::DeviceKind);
    worker.removal_confirmed = false;
  };
  auto opened = open();
  ASSERT_TRUE(opened);
  const auto& body = std::get<Reply::Opened>(opened->reply.body);
  ASSERT_TRUE(handoff(body.lease_id, body.token));
  EXPECT_EQ(kind(acknowledge(body.lease_id, body.token)), HelperErrorKind::DeviceKind);
  EXPECT_EQ(state_of(body.lease_id), LeaseState::Cleaning);
  EXPECT_EQ(kind(acknowledge(body.lease_id, body.token)), HelperErrorKind::Token);
}

// Cleanups and leases count together: 3 pending entries and 5 leases, on subnets 10.70 to 10.74,
// make 8 for this uid. The ninth is refused before a worker is spawned, while another uid can take
// the same instance and subnet.
TEST_F(LeaseHandlersTest, OneUserHoldsAtMostEightEntries) {
  platform_->add_process(subject_of(600, kUid + 1));
  {
    auto table = context_.table->lock();
    for (int i = 0; i < 3; ++i) table->pending_cleanups.push_back(PendingCleanup{nullptr, "p" + std::to_string(i), kUid, {}});
  }
  for (int i = 0; i < 5; ++i) {
    auto opened = open("i" + std::to_string(i), "10.7" + std::to_string(i) + ".0.0/16");
    ASSERT_TRUE(opened) << i << " " << opened.error().text();
  }
  EXPECT_EQ(kind(open("ninth", "10.80.0.0/16")), HelperErrorKind::LeaseConflict);
  EXPECT_EQ(platform_->spawns, 5);
  auto other = open("ninth", "10.80.0.0/16", 600);
  EXPECT_TRUE(other) << "another user still gets a lease";
}

// A removal that failed is asked for again before an open is refused for
// want of room or for a taken pair, and again when the opener's session ends.
TEST_F(LeaseHandlersTest, UnconfirmedRemovalsAreRetriedBeforeRefusingAnOpen) {
  // Removal counts of the first worker: the cancel makes 1; opening "away" is not blocked and
  // retries nothing; the refused "home" makes 2; the last open makes 3. The second worker starts
  // with the removal after its expired record and is retried twice, so it also reaches 3. Only
  // then are both entries gone and "home" free.
  platform_->tune_worker = [](testing::FakeWorker& worker) { worker.removal_confirmed = false; };
  auto opened = open("home");
  ASSERT_TRUE(opened);
  const auto& body = std::get<Reply::Opened>(opened->reply.body);
  EXPECT_EQ(kind(cancel(body.lease_id, body.token)), HelperErrorKind::CleanupUnconfirmed);
  platform_->grant_window = 0;
  EXPECT_EQ(kind(open("away", "10.88.0.0/16")), HelperErrorKind::Expired);
  platform_->grant_window = 10'000;
  ASSERT_EQ(context_.table->lock()->pending_cleanups.size(), 1u);

  EXPECT_EQ(kind(open("home", "10.89.0.0/16")), HelperErrorKind::LeaseConflict) << "still unconfirmed";
  EXPECT_EQ(platform_->workers[0]->removals, 2);

  platform_->tune_worker = nullptr;
  for (auto& worker : platform_->workers) worker->removal_confirmed = true;
  auto again = open("home", "10.89.0.0/16");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(platform_->workers[0]->removals, 3);
  EXPECT_EQ(platform_->workers[1]->removals, 3) << "the pending cleanup was retried too";
  auto table = context_.table->lock();
  EXPECT_TRUE(table->pending_cleanups.empty());
  EXPECT_EQ(table->leases.size(), 1u);
}

TEST_F(LeaseHandlersTest, CancelOnlyByTheOpenerAndOnlyBeforeAttach) {
  auto first = open("a");
  ASSERT_TRUE(first);
  const auto& a = std::get<Reply::Opened>(first->reply.body);
  // The daemon has the right token but did not open the lease. The lease survives this refusal, as
  // the opener's cancel then succeeds.
  EXPECT_EQ(kind(cancel(a.lease_id, a.token, kDaemon)), HelperErrorKind::StaleProcess);
  auto cancelled = cancel(a.lease_id, a.token);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(std::holds_alternative<Reply::Cleaning>(cancelled->reply.body));
  EXPECT_EQ(state_of(a.lease_id), LeaseState::Removed) << "erased once removed";
  EXPECT_EQ(kind(cancel(a.lease_id, a.token)), HelperErrorKind::Token);

  auto second = open("b", "10.88.0.0/16");
  ASSERT_TRUE(second);
  const auto& b = std::get<Reply::Opened>(second->reply.body);
  ASSERT_TRUE(handoff(b.lease_id, b.token));
  ASSERT_TRUE(acknowledge(b.lease_id, b.token));
  EXPECT_EQ(kind(cancel(b.lease_id, b.token)), HelperErrorKind::Token);
}

TEST_F(LeaseHandlersTest, StatusListsOwnLeasesInOrderAndOtherUsers) {
  platform_->add_process(subject_of(600, kUid + 1));
  auto empty = status();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<Reply::Status>(empty->reply.body).own_leases.empty());

  ASSERT_TRUE(open("a"));
  ASSERT_TRUE(open("b", "10.88.0.0/16"));
  ASSERT_TRUE(open("c", "10.99.0.0/16", 600));
  auto mine = status();
  ASSERT_TRUE(mine);
  const auto& listed = std::get<Reply::Status>(mine->reply.body);
  ASSERT_EQ(listed.own_leases.size(), 2u);
  // Ids are random, so the ascending order comes from the handler's sort and not from the order of
  // opening.
  EXPECT_LT(listed.own_leases[0], listed.own_leases[1]);
  EXPECT_TRUE(listed.other_users_active);

  // A pending cleanup of one's own turns the whole status into a refusal, while user 600 only sees
  // that others are active.
  context_.table->lock()->pending_cleanups.push_back(PendingCleanup{nullptr, "x", kUid, {}});
  EXPECT_EQ(kind(status()), HelperErrorKind::CleanupUnconfirmed);
  auto other = status(600);
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::get<Reply::Status>(other->reply.body).other_users_active);
}

// The block ends the guard before the handlers lock again. Lease 1 need not exist, because the
// poison is noticed before the lookup.
TEST_F(LeaseHandlersTest, PoisonedTableIsCleanupUnconfirmed) {
  { context_.table->lock().poison(); }
  EXPECT_EQ(kind(status()), HelperErrorKind::CleanupUnconfirmed);
  EXPECT_EQ(kind(cancel(1, LeaseToken{})), HelperErrorKind::CleanupUnconfirmed);
  // Cleared so that TearDown can lock the table as usual.
  context_.table->clear_poison();
}

}  // namespace
}  // namespace corvanta::helper::broker
