/*
 * Drives an invite session against a scripted daemon, over real Unix socket pairs and a manual
 * clock. Each successful probe keeps one socket end as a FakeDaemon and hands the other to the
 * session. A case reads the session's requests from that end, writes JSON lines back and checks
 * the resulting view state. The answers take effect on another thread, so cases wait on a
 * condition variable that the session's listener signals. Daemons are numbered by connection,
 * which makes the existence of daemon(1) the proof that an invite was renewed.
 */
#include "core/app/invite_session.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/control/line_connection.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using control::ControlError;
using PhaseKind = InvitePhase::Kind;

// The daemon's end of one control connection; reads time out so a test that
// goes wrong fails instead of hanging.
class FakeDaemon {
 public:
  explicit FakeDaemon(OwnedFd socket) : fd_(socket.get()), line_(std::move(socket), control::kControlLineLimits) {
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // A missing line becomes a marker string instead of an error, so one string comparison covers
  // both results. The stop and release cases expect the marker once the session has dropped its
  // end.
  std::string read() {
    auto line = line_.read_line();
    return line ? *line : std::string("<no line>");
  }
  // Unchecked: cases also write to a session that has closed its end.
  void send(std::string_view text) { (void)line_.write_line(text); }
  // Answers the handshake and returns the invite request.
  std::string greet() {
    // The session speaks first: its hello has to be taken off the stream before the next read can
    // return the invite request.
    EXPECT_NE(read().find("hello"), std::string::npos);
    send(R"({"kind":"hello","protocol_version":5})");
    return read();
  }
  // Shuts down both directions but leaves the descriptor open, because line_ still owns it and
  // will close it.
  void close() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  // Declared before line_ so that it is initialized first: the constructor must copy the
  // descriptor number before the move empties the socket. This is a borrowed copy; line_ holds the
  // owner.
  int fd_;
  control::LineConnection line_;
};

// Opens a new socket pair for each probe. The session may probe on its own thread while the case
// looks up daemons, so both sides go through mutex_.
class FakeProbe final : public EndpointProbe {
 public:
  Expected<ControlChannel, ControlError> probe_control_endpoint(std::string_view instance,
                                                                Clock::Duration budget) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so probes() counts refused attempts as well as connected
    // ones.
    instances_.emplace_back(instance);
    EXPECT_EQ(budget, 1s);
    if (failure_) return std::unexpected(*failure_);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    // Stored before the session gets its end, so a case can hold a daemon that has not been
    // written to yet; its first read then waits for the hello.
    daemons_.push_back(std::make_shared<FakeDaemon>(OwnedFd(pair[1])));
    ready_.notify_all();
    return split_control_channel(OwnedFd(pair[0]));
  }
  // Call it before the session starts probing, since the write takes no lock. The error stays set,
  // so every later probe on this object fails too.
  void fail_with(ControlError error) { failure_ = std::move(error); }
  // The daemon side of the n-th connection (from 0), once the session opened it.
  std::shared_ptr<FakeDaemon> daemon(size_t n) {
    std::unique_lock lock(mutex_);
    // Asks for more than n entries: daemon(1) waits for two connections. After five seconds it
    // gives null, which the cases report as a connection that never came.
    if (!ready_.wait_for(lock, 5s, [&] { return daemons_.size() > n; })) return nullptr;
    return daemons_[n];
  }
  size_t probes() {
    std::lock_guard lock(mutex_);
    return instances_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> instances_;
  std::vector<std::shared_ptr<FakeDaemon>> daemons_;
  std::optional<ControlError> failure_;
};

class InviteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { make(false); }

  // Replaces the session from SetUp. A case that wants a new probe must assign it first, because
  // the session is built with whatever probe holds at this point. The 120 comes back as ttl_secs
  // in the invite request.
  void make(bool require_approval) {
    session = invite_session_new(probe, "home", clock, 120, require_approval);
    // The listener takes the same mutex that wait_for holds while it calls invite_view_state. It
    // therefore must not be called under a session lock that invite_view_state also needs, or the
    // two threads would block each other.
    set_invite_listener(*session, [this] {
      std::lock_guard lock(mutex);
      ++changes;
      changed.notify_all();
    });
  }

  // Waits until the snapshot satisfies `test`; returns the last snapshot.
  template <typename Test>
  InviteViewState wait_for(Test test) {
    // The state is read once before any sleep, so a change that has already landed is not missed.
    // A timeout is not reported here: the last view comes back and the caller's assertions have to
    // catch it.
    std::unique_lock lock(mutex);
    InviteViewState view;
    changed.wait_for(lock, 5s, [&] {
      view = invite_view_state(*session);
      return test(view);
    });
    return view;
  }
  InviteViewState wait_phase(PhaseKind kind) {
    return wait_for([&](const InviteViewState& v) { return v.phase.kind == kind; });
  }

  // Starts the session and brings its first link up; returns its daemon.
  std::shared_ptr<FakeDaemon> show_link(size_t n = 0, uint64_t expires = 120) {
    // Only the first link is asked for here. For a higher n the case must already have caused the
    // renewal, and this merely serves the connection it opened.
    if (n == 0) renew_invite(*session);
    auto daemon = probe->daemon(n);
    EXPECT_TRUE(daemon);
    daemon->greet();
    daemon->send(R"({"kind":"invite_ready","uri":"link-)" + std::to_string(n) + R"(","expires_secs":)" +
                 std::to_string(expires) + "}");
    // Waits for the link text as well as the phase, since LinkShown alone could still describe the
    // previous link.
    wait_for([&](const InviteViewState& v) {
      return v.phase.kind == PhaseKind::LinkShown && v.link == "link-" + std::to_string(n);
    });
    return daemon;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  std::shared_ptr<InviteSession> session;
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
};

TEST_F(InviteSessionTest, AJoinRunsFromLinkToApprovalToJoined) {
  // SetUp built a session without approval, so it is replaced before anything has started.
  make(true);
  EXPECT_EQ(invite_view_state(*session).phase.kind, PhaseKind::Starting);
  renew_invite(*session);
  auto daemon = probe->daemon(0);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(daemon->greet(), R"({"method":"invite","require_approval":true,"ttl_secs":120})");
  // Taken before the answer is sent. The clock does not move in this case, so the expiry must be
  // exactly this instant plus 120 seconds.
  Clock::Instant shown_at = clock->now();
  daemon->send(R"({"kind":"invite_ready","uri":"corvanta://join/abc","expires_secs":120})");
  auto view = wait_phase(PhaseKind::LinkShown);
  EXPECT_EQ(view.link, "corvanta://join/abc");
  EXPECT_EQ(view.expires_at, shown_at + 120s);
  EXPECT_TRUE(view.link_seen);
  EXPECT_TRUE(view.require_approval);

  daemon->send(R"({"kind":"invite","step":"scanned"})");
  daemon->send(R"({"kind":"invite","step":"approval_requested","peer_id":"p-2","display_name":"Laptop"})");
  // The phase stays at LinkShown while a device asks to join, so the pending request is the thing
  // to wait for.
  view = wait_for([](const InviteViewState& v) { return v.pending_request.has_value(); });
  EXPECT_TRUE(view.contact);
  EXPECT_EQ(view.pending_request, (PendingJoinRequest{"Laptop", "p-2"}));
  EXPECT_EQ(view.device_name, "Laptop");

  send_invite_decision(*session, true);
  EXPECT_EQ(daemon->read(), R"({"approve":true,"method":"invite_decision"})");
  // Answering clears the request but not the contact, because the device is still on its way in;
  // contact ends with "joined".
  view = invite_view_state(*session);
  EXPECT_FALSE(view.pending_request);
  EXPECT_TRUE(view.contact);

  // "decided" and "role" change nothing; "joined" without a name keeps the earlier one.
  daemon->send(R"({"kind":"invite","step":"decided","approved":true})");
  daemon->send(R"({"kind":"invite","step":"role","peer_id":"p-2","ok":true,"role":"member"})");
  daemon->send(R"({"kind":"invite","step":"joined","peer_id":"p-2"})");
  view = wait_phase(PhaseKind::Joined);
  EXPECT_EQ(view.phase.text, "p-2");
  EXPECT_EQ(view.device_name, "Laptop");
  EXPECT_FALSE(view.contact);
  EXPECT_FALSE(view.expires_at);
  EXPECT_EQ(view.link, "corvanta://join/abc");
}

// A lifetime of 0 expires the link on arrival, with no tick or clock change. The first expiry
// opens a second connection; the next one comes at the same clock time and fails instead, which
// leaves two probes and link-1 on show.
TEST_F(InviteSessionTest, ALinkThatExpiresOnArrivalRenewsOnceThenFails) {
  renew_invite(*session);
  auto first = probe->daemon(0);
  ASSERT_TRUE(first);
  first->greet();
  first->send(R"({"kind":"invite_ready","uri":"link-0","expires_secs":0})");
  // It renewed at once; the link stays shown while the renewal runs.
  auto daemon = probe->daemon(1);
  ASSERT_TRUE(daemon);
  auto view = invite_view_state(*session);
  EXPECT_EQ(view.link, "link-0");
  EXPECT_TRUE(view.link_seen);
  daemon->greet();
  daemon->send(R"({"kind":"invite_ready","uri":"link-1","expires_secs":0})");
  view = wait_phase(PhaseKind::Failed);
  EXPECT_EQ(view.phase.text, "The invite keeps expiring.");
  EXPECT_EQ(view.link, "link-1");
  EXPECT_EQ(probe->probes(), 2u);
}

TEST_F(InviteSessionTest, TicksOnlyActOnceTheLinkHasExpired) {
  show_link(0, 10);
  // The limit is inclusive: 9 s into a 10 s lifetime the tick does nothing, and at exactly 10 s it
  // renews.
  clock->advance(9s);
  invite_session_tick(*session);
  EXPECT_EQ(invite_view_state(*session).phase.kind, PhaseKind::LinkShown);
  clock->advance(1s);
  invite_session_tick(*session);
  auto view = invite_view_state(*session);
  EXPECT_EQ(view.phase.kind, PhaseKind::Starting);
  EXPECT_EQ(view.link, "link-0");
  EXPECT_FALSE(view.expires_at);
  EXPECT_TRUE(probe->daemon(1));
}

TEST_F(InviteSessionTest, TwoTickedExpiriesFarEnoughApartRenewTwice) {
  // What counts is the time between the two ticks that find an expired link: 4.9 s apart fails,
  // 5.0 s apart renews. The links' nominal expiries are 1 s apart in both rounds, so they cannot
  // be what decides.
  for (auto [gap, renews] : {std::pair{4900ms, false}, std::pair{5000ms, true}}) {
    SCOPED_TRACE(gap.count());
    // A new probe restarts the numbering, so daemon(n) and probes() refer to this round alone. The
    // clock runs on between rounds.
    probe = std::make_shared<FakeProbe>();
    make(false);
    show_link(0, 1);
    clock->advance(1s);
    invite_session_tick(*session);
    show_link(1, 1);
    clock->advance(gap);
    invite_session_tick(*session);
    auto view = invite_view_state(*session);
    if (renews) {
      EXPECT_EQ(view.phase.kind, PhaseKind::Starting);
      EXPECT_TRUE(probe->daemon(2));
    } else {
      EXPECT_EQ(view.phase, InvitePhase::failed("The invite keeps expiring."));
      EXPECT_EQ(probe->probes(), 2u);
    }
    stop_invite(*session);
  }
}

TEST_F(InviteSessionTest, AnExpiryWhileADeviceJoinsWaitsForTheDecision) {
  for (bool approve : {true, false}) {
    SCOPED_TRACE(approve);
    probe = std::make_shared<FakeProbe>();
    make(true);
    auto daemon = show_link(0, 10);
    daemon->send(R"({"kind":"invite","step":"approval_requested","peer_id":"p","display_name":"Pad"})");
    wait_for([](const InviteViewState& v) { return v.pending_request.has_value(); });
    // The full 10 s lifetime has passed, yet the waiting request holds the renewal back. Approving
    // keeps the same link and the single probe; denying lets the renewal go ahead.
    clock->advance(10s);
    invite_session_tick(*session);
    auto view = invite_view_state(*session);
    EXPECT_EQ(view.phase.kind, PhaseKind::LinkShown);
    EXPECT_EQ(view.link, "link-0");
    EXPECT_EQ(view.pending_request, (PendingJoinRequest{"Pad", "p"}));

    send_invite_decision(*session, approve);
    EXPECT_EQ(daemon->read(), approve ? R"({"approve":true,"method":"invite_decision"})"
                                      : R"({"approve":false,"method":"invite_decision"})");
    if (approve) {
      EXPECT_EQ(invite_view_state(*session).phase.kind, PhaseKind::LinkShown);
      EXPECT_EQ(probe->probes(), 1u);
    } else {
      EXPECT_EQ(invite_view_state(*session).phase.kind, PhaseKind::Starting);
      EXPECT_TRUE(probe->daemon(1));  // the deny renewed the invite
    }
    stop_invite(*session);
  }
}

// A Deny, or a denial the daemon reports, ends the contact: the used link is
// replaced at once rather than waiting for an expiry that renews nothing.
TEST_F(InviteSessionTest, ADenialAsksForAFreshLink) {
  for (bool by_user : {true, false}) {
    SCOPED_TRACE(by_user);
    probe = std::make_shared<FakeProbe>();
    make(true);
    auto daemon = show_link(0, 25);
    daemon->send(R"({"kind":"invite","step":"scanned"})");
    daemon->send(R"({"kind":"invite","step":"approval_requested","peer_id":"p","display_name":"Pad"})");
    wait_for([](const InviteViewState& v) { return v.pending_request.has_value(); });
    if (by_user) {
      send_invite_decision(*session, false);
      EXPECT_EQ(daemon->read(), R"({"approve":false,"method":"invite_decision"})");
    } else {
      daemon->send(R"({"kind":"invite","step":"decided","approved":false})");
    }
    // The next link cannot arrive until show_link(1) serves the second connection, so this wait
    // cannot miss Starting.
    auto view = wait_phase(PhaseKind::Starting);
    EXPECT_FALSE(view.contact);
    EXPECT_FALSE(view.pending_request);
    EXPECT_FALSE(view.device_name);
    show_link(1, 25);
    // The old link's later expiry belongs to a cancelled worker and changes nothing.
    daemon->send(R"({"kind":"invite","step":"ended","reason":"expired"})");
    // One second short of link-1's 25 s lifetime, so the tick has nothing to renew. Any change
    // seen below would have to come from the old link's message.
    clock->advance(24s);
    invite_session_tick(*session);
    view = invite_view_state(*session);
    EXPECT_EQ(view.phase.kind, PhaseKind::LinkShown);
    EXPECT_EQ(view.link, "link-1");
    EXPECT_EQ(probe->probes(), 2u);
    stop_invite(*session);
  }
}

TEST_F(InviteSessionTest, FailuresEndInTheirTexts) {
  struct Case {
    // Also picks an expected result: the last check compares it with "closed", so renaming that
    // row changes what is tested.
    const char* name;
    std::function<void(FakeDaemon&)> act;
    const char* text;
  };
  // An end reason the app doesn't know gives the same text as an unknown step.
  const std::vector<Case> cases = {
      {"error reply", [](FakeDaemon& d) { d.send(R"({"kind":"error","message":"invites are off"})"); },
       "invites are off"},
      {"revoked", [](FakeDaemon& d) { d.send(R"({"kind":"invite","step":"ended","reason":"revoked"})"); },
       "The invite was revoked."},
      {"other end reason", [](FakeDaemon& d) { d.send(R"({"kind":"invite","step":"ended","reason":"gone"})"); },
       "The mesh daemon sent an invite step this app doesn't understand."},
      {"unknown step", [](FakeDaemon& d) { d.send(R"({"kind":"invite","step":"waved"})"); },
       "The mesh daemon sent an invite step this app doesn't understand."},
      {"closed", [](FakeDaemon& d) { d.close(); }, "The connection to the mesh daemon closed."},
  };
  // Each row starts from a shown link with a device waiting, so the checks also show what a
  // failure keeps: the link stays, while contact and expiry go.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe = std::make_shared<FakeProbe>();
    make(false);
    auto daemon = show_link();
    daemon->send(R"({"kind":"invite","step":"approval_requested","peer_id":"p","display_name":"Pad"})");
    wait_for([](const InviteViewState& v) { return v.pending_request.has_value(); });
    c.act(*daemon);
    auto view = wait_phase(PhaseKind::Failed);
    EXPECT_EQ(view.phase.text, c.text);
    EXPECT_FALSE(view.contact);
    EXPECT_FALSE(view.expires_at);
    EXPECT_EQ(view.link, "link-0");
    // Only a lost connection drops the waiting device.
    EXPECT_EQ(view.pending_request.has_value(), std::string(c.name) != "closed");
  }
}

TEST_F(InviteSessionTest, ConnectionAndHandshakeFailuresUseTheDaemonTexts) {
  probe->fail_with(ControlError::not_responding());
  renew_invite(*session);
  EXPECT_EQ(wait_phase(PhaseKind::Failed).phase.text, "The mesh daemon isn't running.");

  // The old probe would go on failing, so the version check needs a new one.
  probe = std::make_shared<FakeProbe>();
  make(false);
  renew_invite(*session);
  auto daemon = probe->daemon(0);
  ASSERT_TRUE(daemon);
  // greet() is no use here: it would answer with version 5 and then wait for an invite request.
  daemon->read();
  daemon->send(R"({"kind":"hello","protocol_version":4})");
  EXPECT_EQ(wait_phase(PhaseKind::Failed).phase.text, "The mesh daemon is a different version.");
}

TEST_F(InviteSessionTest, AReplacedWorkerThatLosesItsConnectionChangesNothing) {
  auto old_daemon = show_link(0, 10);
  renew_invite(*session);  // "Try again"
  // Waits for the second connection before closing the first, so the loss reaches a session that
  // has already moved on.
  auto fresh = probe->daemon(1);
  ASSERT_TRUE(fresh);
  old_daemon->close();
  show_link(1);
  auto view = invite_view_state(*session);
  EXPECT_EQ(view.phase.kind, PhaseKind::LinkShown);
  EXPECT_EQ(view.link, "link-1");
}

TEST_F(InviteSessionTest, StopKeepsThePhaseAndDisarmsTheExpiry) {
  auto daemon = show_link(0, 10);
  stop_invite(*session);
  EXPECT_EQ(daemon->read(), "<no line>");  // the worker's connection was shut down
  // Six times the 10 s lifetime: an expiry still armed would renew on this tick and raise the
  // probe count to two.
  clock->advance(60s);
  invite_session_tick(*session);
  auto view = invite_view_state(*session);
  EXPECT_EQ(view.phase.kind, PhaseKind::LinkShown);
  EXPECT_FALSE(view.expires_at);
  EXPECT_EQ(probe->probes(), 1u);
}

TEST_F(InviteSessionTest, ReleasingTheSessionCancelsItsWorker) {
  auto daemon = show_link();
  // stop_invite is not called: dropping the fixture's reference has to be enough to end the
  // worker's connection.
  session.reset();
  EXPECT_EQ(daemon->read(), "<no line>");
}

TEST_F(InviteSessionTest, ALifetimeBeyondTheClockNeverExpires) {
  // Adding this many seconds to the current time would overflow, so the expiry is expected to
  // settle at the clock's maximum. Even 876,000 hours later a tick leaves the link on show.
  show_link(0, UINT64_MAX);
  EXPECT_EQ(invite_view_state(*session).expires_at, Clock::Instant::max());
  clock->advance(std::chrono::hours(24 * 365 * 100));
  invite_session_tick(*session);
  EXPECT_EQ(invite_view_state(*session).phase.kind, PhaseKind::LinkShown);
}

}  // namespace
}  // namespace corvanta::app
