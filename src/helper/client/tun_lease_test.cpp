// Opening a lease and handing it to a started daemon, against a scripted
// helper; the hand-off's checks of the daemon run against real children.
#include "src/helper/client/tun_lease.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include "src/helper/client/testing/fake_helper.hpp"

namespace corvanta::helper::client {
namespace {

using protocol::Reply;
using protocol::Request;
using protocol::TunParams;
using testing::FakeHelper;
using testing::frame;
using testing::opened_reply;
using testing::test_params;
using testing::test_token;

// A child that waits until it is killed; reaped by the destructor.
class Child {
 public:
  // In the child, fork returns 0, so the child stays in this branch and leaves through _exit. It
  // therefore never returns into the test body and never runs the exit handlers copied from the
  // test process.
  Child() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  // SIGKILL can't be caught or ignored, so the wait ends soon. Reaping matters as well as killing:
  // after waitpid the process is fully gone rather than a zombie, which the stale-daemon test
  // relies on.
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Tests both sides of the length limit, 64 and 65 characters. Hyphen, underscore and digits pass,
// while a dot, a space and the empty name are refused.
TEST(HelperInstanceName, AllowsOnlyIdentifiersUpTo64Bytes) {
  EXPECT_EQ(helper_instance_name("home-mesh_2"), "home-mesh_2");
  EXPECT_EQ(helper_instance_name(std::string(64, 'a')), std::string(64, 'a'));
  for (std::string name : {std::string(65, 'a'), std::string("a.b"), std::string(""), std::string("a b")})
    EXPECT_EQ(helper_instance_name(name).error(), HelperErrorKind::InvalidInstance) << name;
}

TEST(FormatLeaseLine, IsTheDecimalIdTheHexTokenAndALineFeed) {
  std::string line = format_lease_line(42, test_token());
  // 68 is two digits of id, one space, 64 hexadecimal digits and one line feed.
  EXPECT_EQ(line.size(), 68u);
  EXPECT_EQ(line, "42 " + protocol::token_text(test_token()) + "\n");
  // The largest 64-bit id has 20 digits, so the first 21 characters are the whole id and its
  // separator; a signed or narrower conversion would show up here.
  EXPECT_EQ(format_lease_line(18446744073709551615u, test_token()).substr(0, 21), "18446744073709551615 ");
}

TEST(OpenTunLease, OpenedLeaseHoldsTheDeviceTokenAndDescriptor) {
  FakeHelper helper({frame(opened_reply(), 1)});
  auto lease = open_tun_lease(helper.client(), "home", test_params());
  ASSERT_TRUE(lease.has_value()) << lease.error().text();
  EXPECT_EQ(lease->lease_id, 42u);
  EXPECT_EQ(protocol::token_text(lease->token), protocol::token_text(test_token()));
  EXPECT_EQ(lease->device.name, "corvanta0");
  EXPECT_EQ(lease->device.params, test_params());
  ASSERT_TRUE(lease->descriptor.valid());
  // The descriptor flags must be exactly close-on-exec, so a program started later doesn't inherit
  // the device by accident.
  EXPECT_EQ(::fcntl(lease->descriptor.get(), F_GETFD), FD_CLOEXEC);
  // The request is compared as text, so the order of the JSON keys and the version number are part
  // of what is checked, as is the fact that only one request was sent.
  EXPECT_EQ(helper.requests(),
            std::vector<std::string>{R"({"version":2,"request":{"op":"open","instance":"home",)"
                                     R"("params":{"ip":"10.77.0.5","cidr":"10.77.0.0/16","mtu":1280}}})"});
  EXPECT_FALSE(helper.descriptors_released());

  { TunLease dropped = std::move(*lease); }
  // The lease was moved into a local that ended at its closing brace, and that alone must close
  // the connection and the descriptor. The check before the move shows that nothing had been
  // released earlier.
  EXPECT_TRUE(helper.wait_closed());
  EXPECT_TRUE(helper.descriptors_released());
}

TEST(OpenTunLease, FailuresShutTheConnectionDown) {
  TunParams other_mtu = test_params();
  // The scripted reply still describes a device with MTU 1280, so asking for 1400 makes an
  // otherwise good answer disagree with the request.
  other_mtu.mtu = 1400;
  TunParams outside = test_params();
  outside.ip = "10.78.0.5";
  struct Case {
    const char* name;
    TunParams requested;
    std::vector<testing::Packet> replies;
    const char* text;
    // Requests the helper must have seen. 0 shows that the refusal came from the client itself, 1
    // that it followed from the reply.
    size_t requests;
  };
  const Case cases[] = {
      {"invalid parameters are not sent", outside, {}, "TUN contract refused: Parameters(IpOutsideCidr)", 0},
      {"polkit denial",
       test_params(),
       {frame(R"({"version":2,"reply":{"result":"refused","code":"authorization_denied"}})")},
       "TUN helper refused: AuthorizationDenied",
       1},
      {"reply of another phase", test_params(), {frame(Reply{Reply::HandoffPending{}})}, "TUN contract refused: Phase", 1},
      {"device with another MTU", other_mtu, {frame(opened_reply(), 1)}, "TUN contract refused: Phase", 1},
  };
  for (const Case& c : cases) {
    FakeHelper helper(c.replies);
    auto lease = open_tun_lease(helper.client(), "home", c.requested);
    ASSERT_FALSE(lease.has_value()) << c.name;
    EXPECT_EQ(lease.error().text(), c.text) << c.name;
    // Waiting for the close comes before the counts below, so they are read once the connection
    // has ended. The MTU case matters most here: its reply is a complete opened lease that must
    // still be given back.
    EXPECT_TRUE(helper.wait_closed()) << c.name;
    EXPECT_EQ(helper.requests().size(), c.requests) << c.name;
    EXPECT_TRUE(helper.descriptors_released()) << c.name;
  }
}

class HandOffTest : public ::testing::Test {
 protected:
  // A lease opened on a helper that answers the hand-off with `reply`.
  TunLease open_with(testing::Packet reply) {
    // Replies are scripted in order: the first answers the open request, the second the hand-off.
    // The helper lives in the fixture, so it outlasts the lease returned to the test body.
    helper = std::make_unique<FakeHelper>(std::vector<testing::Packet>{frame(opened_reply(), 1), std::move(reply)});
    auto lease = open_tun_lease(helper->client(), "home", test_params());
    // The fatal gtest assertions return without a value and can't be used in a function that
    // returns a lease, so a broken setup ends the run instead.
    if (!lease) std::abort();
    return std::move(*lease);
  }

  // Leaves out the open request that open_with has already caused, so call this only after
  // open_with.
  size_t handoff_requests() { return helper->requests().size() - 1; }

  std::unique_ptr<FakeHelper> helper;
};

TEST_F(HandOffTest, NamesThePinnedDaemonToTheHelper) {
  // The child inherits the caller's uid. Run as root, it would be refused before any request was
  // sent, and there would be nothing to inspect.
  if (::geteuid() == 0) GTEST_SKIP() << "a root daemon is refused";
  TunLease lease = open_with(frame(Reply{Reply::HandoffPending{}}));
  Child daemon;
  auto pinned = pin_daemon(daemon.pid());
  ASSERT_TRUE(pinned.has_value());
  auto handed = hand_off_tun_lease(lease, daemon.pid(), *pinned);
  ASSERT_TRUE(handed.has_value()) << handed.error().text();

  // Index 0 is the open request, so the hand-off is at index 1.
  auto request = protocol::decode_request_json(helper->requests().at(1));
  ASSERT_TRUE(request.has_value());
  auto& handoff = std::get<Request::Handoff>(request->request.body);
  EXPECT_EQ(handoff.lease_id, 42u);
  EXPECT_EQ(protocol::token_text(handoff.token), protocol::token_text(test_token()));
  EXPECT_EQ(handoff.daemon.pid, static_cast<uint32_t>(daemon.pid()));
  // A forked child keeps its parent's effective uid, which gives the expected value without
  // reading it from the process.
  EXPECT_EQ(handoff.daemon.uid, ::geteuid());
  EXPECT_NE(handoff.daemon.start_ticks, 0u);
}

TEST_F(HandOffTest, HelperAnswersOtherThanPendingFail) {
  if (::geteuid() == 0) GTEST_SKIP() << "a root daemon is refused";
  // Attached is a well-formed reply that doesn't answer a hand-off, so the client reports the
  // phase; a refusal by the helper instead keeps its own code.
  const std::pair<testing::Packet, const char*> cases[] = {
      {frame(Reply{Reply::Attached{}}), "TUN contract refused: Phase"},
      {frame(R"({"version":2,"reply":{"result":"refused","code":"expired"}})"), "TUN helper refused: Expired"},
  };
  // Each round builds a new helper, lease and child. The old lease is destroyed at the end of its
  // round, before open_with replaces the helper it was opened on.
  for (const auto& [reply, text] : cases) {
    TunLease lease = open_with(reply);
    Child daemon;
    auto pinned = pin_daemon(daemon.pid());
    ASSERT_TRUE(pinned.has_value());
    auto handed = hand_off_tun_lease(lease, daemon.pid(), *pinned);
    ASSERT_FALSE(handed.has_value());
    EXPECT_EQ(handed.error().text(), text);
  }
}

TEST_F(HandOffTest, RootDaemonIsRefusedWithoutARequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a root caller starts root daemons";
  TunLease lease = open_with(frame(Reply{Reply::HandoffPending{}}));
  Child daemon;
  auto pinned = pin_daemon(daemon.pid());
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(hand_off_tun_lease(lease, daemon.pid(), *pinned).error().text(), "TUN contract refused: RootDaemon");
  // No request beyond the open one shows that the client refused by itself, although the helper
  // had a favourable reply ready.
  EXPECT_EQ(handoff_requests(), 0u);
}

TEST_F(HandOffTest, DaemonThatEndedBeforeTheHandOffIsStale) {
  TunLease lease = open_with(frame(Reply{Reply::HandoffPending{}}));
  // Held by pointer so that the child can be ended in the middle of the test, after it was pinned
  // alive.
  auto daemon = std::make_unique<Child>();
  auto pinned = pin_daemon(daemon->pid());
  ASSERT_TRUE(pinned.has_value());
  // The number is saved first because the reset destroys the object that holds it.
  pid_t pid = daemon->pid();
  daemon.reset();
  EXPECT_EQ(hand_off_tun_lease(lease, pid, *pinned).error().text(), "TUN contract refused: StaleProcess");
  EXPECT_EQ(handoff_requests(), 0u);
}

TEST_F(HandOffTest, DaemonInAnotherNamespaceThanTheDeviceIsRefused) {
  TunLease lease = open_with(frame(Reply{Reply::HandoffPending{}}));
  // Shifting the inode by one makes the lease's namespace differ from the one the child shares
  // with this test, without the privilege that creating a real namespace needs.
  lease.device.network_namespace.inode += 1;
  Child daemon;
  auto pinned = pin_daemon(daemon.pid());
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(hand_off_tun_lease(lease, daemon.pid(), *pinned).error().text(),
            "TUN contract refused: NetworkNamespace");
  EXPECT_EQ(handoff_requests(), 0u);
}

}  // namespace
}  // namespace corvanta::helper::client
