/*
 * Checks the lease transitions against fixed subjects, receipts and times, then runs whole
 * lifetime turns on a fake platform. Time is passed in as a number, so deadlines are tested
 * without waiting. The flow tests start from one opened lease and depend on their order: refused
 * calls come first, and the step that then succeeds shows that they changed nothing. Where a
 * decision would alter the lease, a copy is used so that the original can go on.
 */
#include "src/helper/broker/lease_table.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>

#include "src/helper/broker/fake_platform.hpp"
#include "src/helper/broker/lease_lifetime.hpp"

namespace corvanta::helper::broker {
namespace {

using testing::FakeWorker;
using testing::kNamespace;
using testing::subject_of;

// An arbitrary base time; with it the grant below ends at 5,010,000.
constexpr uint64_t kNow = 5'000'000;

DeviceReceipt receipt() { return DeviceReceipt{kNamespace, "cvt0000000001", 9, {"10.77.0.5", "10.77.0.9/16", 1400}}; }

// Agrees with receipt() in every field create_lease_record compares, so a case that changes one
// field meets exactly one refusal.
WorkerFacts facts() {
  WorkerFacts facts;
  facts.network_namespace = kNamespace;
  facts.ifindex = 9;
  facts.route_output_interface = 9;
  facts.route_network = {10, 77, 0, 0};
  facts.route_prefix = 16;
  return facts;
}

// Tokens with different fill bytes differ: 1 is the lease's token in these tests, 2 a wrong one.
LeaseToken token(uint8_t fill) {
  LeaseToken token;
  token.bytes.fill(fill);
  return token;
}

// Ends exactly one lease window after kNow, so a record created at kNow reaches both limits at the
// same moment.
AuthorizedOpen grant() { return AuthorizedOpen{subject_of(500, 1000), "default", kNow + 10'000}; }

TEST(LeaseTableTest, SubjectComparisonReportsTheFirstDifference) {
  ProcessSubject base = subject_of(500, 1000);
  struct Case {
    const char* what;
    std::function<void(ProcessSubject&)> change;
    HelperErrorKind kind;
  };
  // Cases that change two fields pin the order of the checks: with both uid and pid changed the
  // answer must be CrossUser, not StaleProcess.
  Case cases[] = {
      {"uid and pid", [](ProcessSubject& s) { s.identity.uid = 1001; s.identity.pid = 9; }, HelperErrorKind::CrossUser},
      {"namespace", [](ProcessSubject& s) { s.network_namespace.inode = 1; s.session_id = "x"; }, HelperErrorKind::NetworkNamespace},
      {"session id", [](ProcessSubject& s) { s.session_id = "c2"; s.identity.pid = 9; }, HelperErrorKind::SessionLost},
      {"session timestamp", [](ProcessSubject& s) { s.session_timestamp = 1; }, HelperErrorKind::SessionLost},
      {"start ticks", [](ProcessSubject& s) { s.identity.start_ticks = 1; }, HelperErrorKind::StaleProcess},
      {"boot id", [](ProcessSubject& s) { s.identity.boot_id[5] = 9; }, HelperErrorKind::StaleProcess},
  };
  EXPECT_TRUE(compare_subjects(base, base));
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    ProcessSubject other = base;
    c.change(other);
    EXPECT_EQ(failure_kind(compare_subjects(base, other)), c.kind) << c.what;
  }
}

TEST(LeaseTableTest, CreateLeaseRecordGuards) {
  auto record = create_lease_record(77, grant(), subject_of(500, 1000), token(1), receipt(), facts(), kNow);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, LeaseState::Opened);
  EXPECT_EQ(record->deadline, kNow + 10'000);
  // Created 4,000 ms later, the window alone would run to kNow + 14,000; the grant cuts it back to
  // kNow + 10,000.
  EXPECT_EQ(create_lease_record(77, grant(), subject_of(500, 1000), token(1), receipt(), facts(), kNow + 4000)->deadline,
            kNow + 10'000)
      << "never past the authorization deadline";

  struct Case {
    const char* what;
    std::function<void(DeviceReceipt&, WorkerFacts&, uint64_t&)> change;
    HelperErrorKind kind;
  };
  // Each case starts from matching values and breaks one. The first sets now equal to the
  // deadline, the earliest moment that is refused.
  Case cases[] = {
      {"at the deadline", [](auto&, auto&, uint64_t& now) { now = kNow + 10'000; }, HelperErrorKind::Expired},
      {"receipt namespace", [](DeviceReceipt& r, auto&, auto&) { r.network_namespace.inode = 3; }, HelperErrorKind::NetworkNamespace},
      {"worker namespace", [](auto&, WorkerFacts& f, auto&) { f.network_namespace.device = 3; }, HelperErrorKind::NetworkNamespace},
      {"index 0", [](auto&, WorkerFacts& f, auto&) { f.ifindex = 0; }, HelperErrorKind::DeviceParameters},
      {"route elsewhere", [](auto&, WorkerFacts& f, auto&) { f.route_output_interface = 4; }, HelperErrorKind::DeviceParameters},
      {"route subnet", [](auto&, WorkerFacts& f, auto&) { f.route_prefix = 24; }, HelperErrorKind::DeviceParameters},
  };
  for (const Case& c : cases) {
    DeviceReceipt r = receipt();
    WorkerFacts f = facts();
    uint64_t now = kNow;
    c.change(r, f, now);
    EXPECT_EQ(failure_kind(create_lease_record(77, grant(), subject_of(500, 1000), token(1), r, f, now)), c.kind) << c.what;
  }
  // Same user but another pid than the grant's owner, so the subject comparison refuses before the
  // device is looked at.
  EXPECT_EQ(failure_kind(create_lease_record(77, grant(), subject_of(501, 1000), token(1), receipt(), facts(), kNow)),
            HelperErrorKind::StaleProcess);
}

// Gives each test a fresh opened lease with a worker whose removal result can be switched. The
// ticket needs its own copy of the token, since ticket_start never reads the one in the lease.
class LeaseFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entry_.lease = *create_lease_record(77, grant(), subject_of(500, 1000), token(1), receipt(), facts(), kNow);
    entry_.ticket.token = token(1);
    entry_.worker = worker_;
  }
  // Process 501 is the daemon and 500 the owner: different pids, which a hand-off allows, under
  // the same uid, which it requires.
  DaemonRecord daemon_record() { return DaemonRecord{subject_of(501, 1000), subject_of(500, 1000), receipt(), 77}; }

  std::shared_ptr<FakeWorker> worker_ = std::make_shared<FakeWorker>(receipt());
  LeaseEntry entry_;
};

TEST_F(LeaseFlowTest, HandoffThenAcknowledgeWithTicket) {
  DaemonRecord record = daemon_record();
  // The receipt says 1400, so this shows that the comparison covers the device's parameters and
  // not only its index.
  record.receipt.params.mtu = 1500;
  EXPECT_EQ(failure_kind(record_handoff(entry_.lease, subject_of(500, 1000), record, token(1), kNow)),
            HelperErrorKind::DeviceParameters);
  EXPECT_EQ(failure_kind(record_handoff(entry_.lease, subject_of(502, 1000), daemon_record(), token(1), kNow)),
            HelperErrorKind::StaleProcess)
      << "another process of the same user";
  EXPECT_EQ(failure_kind(record_handoff(entry_.lease, subject_of(500, 1000), daemon_record(), token(2), kNow)),
            HelperErrorKind::Token);
  EXPECT_EQ(failure_kind(record_handoff(entry_.lease, subject_of(500, 1000), daemon_record(), token(1), kNow + 10'000)),
            HelperErrorKind::Expired);
  // Succeeds after four refusals, which shows that none of them moved the lease out of opened.
  ASSERT_TRUE(record_handoff(entry_.lease, subject_of(500, 1000), daemon_record(), token(1), kNow));
  EXPECT_EQ(entry_.lease.state, LeaseState::HandoffPending);

  // The attempt number 1 further down also proves that this refused start did not raise the
  // counter.
  EXPECT_EQ(failure_kind(ticket_start(entry_.ticket, entry_.lease.state, token(2))), HelperErrorKind::Token);
  auto attempt = ticket_start(entry_.ticket, entry_.lease.state, token(1));
  ASSERT_TRUE(attempt);
  EXPECT_EQ(*attempt, 1u);
  EXPECT_EQ(failure_kind(ticket_start(entry_.ticket, entry_.lease.state, token(1))), HelperErrorKind::Phase)
      << "one acknowledgement at a time";

  // Process 502 has the right user and token but is not the daemon recorded at the hand-off.
  EXPECT_EQ(failure_kind(acknowledge_lease(entry_.lease, subject_of(502, 1000), token(1), {receipt(), {}}, kNow)),
            HelperErrorKind::StaleProcess);
  DeviceReceipt other = receipt();
  other.ifindex = 10;
  EXPECT_EQ(failure_kind(acknowledge_lease(entry_.lease, subject_of(501, 1000), token(1), {other, {}}, kNow)),
            HelperErrorKind::DeviceParameters);
  ASSERT_TRUE(acknowledge_lease(entry_.lease, subject_of(501, 1000), token(1), {receipt(), {}}, kNow));
  EXPECT_EQ(entry_.lease.state, LeaseState::Attached);
  // The owner and the token bytes are right; the refusal comes from the acknowledgement having
  // spent the token.
  EXPECT_EQ(failure_kind(cancel_lease_checks(entry_.lease, subject_of(500, 1000), token(1))), HelperErrorKind::Token);
}

TEST_F(LeaseFlowTest, CleanupShutsTheDaemonSocketDownAndNeedsAConfirmedRemoval) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  // The test keeps this end as the daemon's side, while the entry owns the other end and shuts it
  // down.
  OwnedFd daemon_end(pair[1]);
  entry_.daemon_socket.reset(pair[0]);
  // Set as if an acknowledgement were between its two phases, to see that cleanup ends it.
  entry_.ticket.in_progress = true;

  worker_->removal_confirmed = false;
  EXPECT_EQ(failure_kind(cleanup_lease(entry_)), HelperErrorKind::CleanupUnconfirmed);
  EXPECT_EQ(entry_.lease.state, LeaseState::Cleaning);
  EXPECT_FALSE(entry_.ticket.in_progress);
  pollfd hangup{daemon_end.get(), POLLIN, 0};
  // No waiting is needed: the shutdown is already visible when cleanup_lease returns, although the
  // removal was not confirmed.
  ASSERT_EQ(::poll(&hangup, 1, 0), 1);
  EXPECT_TRUE(hangup.revents & (POLLHUP | POLLIN)) << "the daemon sees its lease end";

  worker_->removal_confirmed = true;
  // Works because a lease in cleaning may begin cleanup again; once it is removed, the next call
  // is refused.
  EXPECT_TRUE(cleanup_lease(entry_)) << "a later attempt may confirm it";
  EXPECT_EQ(entry_.lease.state, LeaseState::Removed);
  EXPECT_EQ(failure_kind(cleanup_lease(entry_)), HelperErrorKind::Phase);
}

TEST_F(LeaseFlowTest, LifetimeDecisionsByState) {
  std::optional<ProcessSubject> owner = subject_of(500, 1000);
  std::optional<ProcessSubject> daemon = subject_of(501, 1000);
  EXPECT_EQ(decide_lease_lifetime(entry_.lease, kNow, owner, std::nullopt), LifetimeDecision::Keep);
  // decide_lease_lifetime changes the record it ends, so the ending cases run on copies and entry_
  // stays opened for the hand-off below.
  LeaseRecord expired = entry_.lease;
  EXPECT_EQ(decide_lease_lifetime(expired, kNow + 10'000, owner, std::nullopt), LifetimeDecision::CleanupBegun);
  EXPECT_EQ(expired.state, LeaseState::Cleaning);
  LeaseRecord orphaned = entry_.lease;
  EXPECT_EQ(decide_lease_lifetime(orphaned, kNow, std::nullopt, std::nullopt), LifetimeDecision::CleanupBegun);

  ASSERT_TRUE(record_handoff(entry_.lease, subject_of(500, 1000), daemon_record(), token(1), kNow));
  LeaseRecord no_daemon = entry_.lease;
  // The missing daemon was harmless while the lease was opened; after the hand-off the same input
  // ends it.
  EXPECT_EQ(decide_lease_lifetime(no_daemon, kNow, owner, std::nullopt), LifetimeDecision::CleanupBegun);
  EXPECT_EQ(decide_lease_lifetime(entry_.lease, kNow, owner, daemon), LifetimeDecision::Keep);

  ASSERT_TRUE(acknowledge_lease(entry_.lease, *daemon, token(1), {receipt(), {}}, kNow));
  EXPECT_EQ(decide_lease_lifetime(entry_.lease, kNow + 999'999, std::nullopt, daemon), LifetimeDecision::Keep)
      << "after attach neither the owner nor the deadline matter";
  // Same pid but other start ticks, as when the number has been reused by a new process.
  std::optional<ProcessSubject> replaced = subject_of(501, 1000);
  replaced->identity.start_ticks = 1;
  EXPECT_EQ(decide_lease_lifetime(entry_.lease, kNow, std::nullopt, replaced), LifetimeDecision::CleanupBegun);
}

TEST(LeaseLifetimeTest, AGoneDaemonEndsAnAttachedLeaseOnTheNextTurn) {
  auto platform = std::make_shared<testing::FakePlatform>();
  platform->add_process(subject_of(500, 1000));
  platform->add_process(subject_of(501, 1000), 500);
  // No clock is passed, since a single turn does not sleep; only watch_lease_lifetime does.
  ServiceContext context{std::make_shared<Mutex<LeaseTable>>(), platform};
  auto worker = std::make_shared<FakeWorker>(receipt());
  {
    // Held only within this block, because lifetime_turn takes the same lock itself.
    auto table = context.table->lock();
    LeaseEntry entry;
    entry.lease = *create_lease_record(77, grant(), subject_of(500, 1000), token(1), receipt(), facts(), kNow);
    entry.lease.daemon = subject_of(501, 1000);
    // The attached state is set by hand, skipping hand-off and acknowledgement, as only the
    // lifetime turn is under test.
    entry.lease.state = LeaseState::Attached;
    entry.worker = worker;
    entry.owner_handle = platform->handle_of(500);
    entry.daemon_handle = platform->handle_of(501);
    table->leases.emplace(77, std::move(entry));
  }
  platform->fail_process(500, HelperErrorKind::StaleProcess);  // the application may leave after the attach
  EXPECT_TRUE(lifetime_turn(context, 77));
  EXPECT_EQ(context.table->lock()->leases.at(77).lease.state, LeaseState::Attached);

  platform->fail_process(501, HelperErrorKind::StaleProcess);
  // Still true on the turn that erases the lease; only the next one finds no entry and returns
  // false.
  EXPECT_TRUE(lifetime_turn(context, 77));
  EXPECT_TRUE(context.table->lock()->leases.empty()) << "removed and erased";
  // The turn that kept the lease must not have asked for a removal, so the count is exactly one.
  EXPECT_EQ(worker->removals, 1);
  EXPECT_FALSE(lifetime_turn(context, 77)) << "the watcher ends with its lease";
}

}  // namespace
}  // namespace corvanta::helper::broker
