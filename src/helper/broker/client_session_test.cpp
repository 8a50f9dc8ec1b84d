/*
 * Runs serve_client on its own thread at one end of a socket pair and drives it from the other
 * with send and reply, so a test sees what a peer would see. FakePlatform decides whether the peer
 * can be pinned and passes its re-checks, while the lease table and the fake workers show what the
 * session left behind. A test whose peer is to be accepted calls known_peer before start. Shared
 * state is looked at after a reply has arrived or the session thread has been joined.
 */
#include "src/helper/broker/client_session.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/base/named_thread.hpp"
#include "core/base/testing/log_capture.hpp"
#include "src/helper/broker/fake_platform.hpp"

namespace corvanta::helper::broker {
namespace {

using protocol::Reply;
using protocol::Request;

// A session over a socket pair; the test is the peer.
class ClientSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    service_end_.reset(pair[0]);
    peer_.reset(pair[1]);
    context_.table = std::make_shared<Mutex<LeaseTable>>();
    context_.platform = platform_;
  }
  // Closing the peer first wakes the session's poll with a hangup; joining first could block for
  // as long as a live lease keeps the session waiting.
  void TearDown() override {
    peer_.reset();
    if (session_.joinable()) session_.join();
  }

  // Moves service_end_ into the thread, so it can be called once per test. The session runs as
  // connection 7.
  void start() {
    session_ = std::move(*start_named_thread(
        "test-session", [this, fd = std::move(service_end_)]() mutable { serve_client(context_, std::move(fd), 7); }));
  }
  // Both socket ends belong to this process, so the credentials the session reads are the test's
  // own pid and uid.
  void known_peer() { platform_->add_process(testing::subject_of(::getpid(), ::geteuid())); }

  // A failed assertion here leaves only this helper, not the calling test.
  void send(const Request& request) {
    auto payload = protocol::encode_helper_request(protocol::Envelope{protocol::kProtocolVersion, request});
    ASSERT_TRUE(transport::send_frame(peer_.get(), payload));
  }
  // The next reply's result word ("refused:<code>"), or "closed".
  std::string reply() {
    auto frame = transport::receive_frame(peer_.get());
    if (!frame) return "closed " + frame.error().text();
    auto decoded = protocol::decode_helper_reply(frame->payload);
    if (!decoded) return "unreadable";
    std::string word(decoded->reply.result());
    if (auto* refused = std::get_if<Reply::Refused>(&decoded->reply.body))
      word += ":" + std::string(protocol::refusal_word(refused->code));
    return word;
  }

  std::shared_ptr<testing::FakePlatform> platform_ = std::make_shared<testing::FakePlatform>();
  ServiceContext context_;
  OwnedFd service_end_;
  OwnedFd peer_;
  NamedThread session_;
};

// Status requests create no lease, so the budget of 16 applies. The join returns although the peer
// is still open, which shows that the service ended the session itself.
TEST_F(ClientSessionTest, SixteenRequestsThenTheSessionEnds) {
  known_peer();
  start();
  for (int i = 0; i < 16; ++i) {
    send(Request{Request::Status{}});
    ASSERT_EQ(reply(), "status") << i;
  }
  session_.join();  // ends before reading a 17th
  EXPECT_EQ(reply(), "closed FrameLength");
}

TEST_F(ClientSessionTest, AnUnreadableRequestGetsOneRefusalAndNoLogLine) {
  corvanta::testing::LogCapture log;
  known_peer();
  start();
  // Written by hand because send stamps kProtocolVersion on what it encodes. A frame that fails to
  // decode ends the session without reaching the logging branch.
  ASSERT_TRUE(transport::send_frame(peer_.get(), R"({"version":3,"request":{"op":"status"}})"));
  EXPECT_EQ(reply(), "refused:invalid_request");
  EXPECT_EQ(reply(), "closed FrameLength");
  session_.join();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ClientSessionTest, ARefusedRequestIsLoggedAndTheSessionGoesOn) {
  corvanta::testing::LogCapture log;
  known_peer();
  start();
  // The table is empty, so there is no lease 99 to cancel.
  send(Request{Request::Cancel{99, {}}});
  EXPECT_EQ(reply(), "refused:invalid_request");
  send(Request{Request::Status{}});
  EXPECT_EQ(reply(), "status");

  // The handle pinned at the start stays in use; only the answer of revalidate changes, and the
  // request is refused before any handler sees it.
  platform_->fail_process(::getpid(), HelperErrorKind::StaleProcess);
  send(Request{Request::Status{}});
  EXPECT_EQ(reply(), "refused:expired") << "the peer is re-checked before every request";
  std::string uid = std::to_string(::geteuid());
  // No join is needed before reading the log, since the session logs a refusal before it sends the
  // reply.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"corvanta-tun: refused a request from uid " + uid + ": Token",
                                                   "corvanta-tun: refused a request from uid " + uid + ": StaleProcess"}));
}

// Without known_peer the fake has no entry for this pid, so pin_process refuses and the request
// loop is never entered.
TEST_F(ClientSessionTest, APeerThatCannotBePinnedIsRefusedAtOnce) {
  corvanta::testing::LogCapture log;
  start();
  EXPECT_EQ(reply(), "refused:expired");
  EXPECT_EQ(reply(), "closed FrameLength");
  session_.join();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"corvanta-tun: refused a connection: StaleProcess"});
}

TEST_F(ClientSessionTest, ClosingTheOpenersConnectionEndsItsLease) {
  known_peer();
  start();
  send(Request{Request::Open{"home", {"10.77.0.5", "10.77.0.0/16", 1400}}});
  ASSERT_EQ(reply(), "opened");
  EXPECT_EQ(context_.table->lock()->leases.size(), 1u);
  peer_.reset();
  session_.join();
  EXPECT_TRUE(context_.table->lock()->leases.empty());
  // One removal, made by end_session_leases while the lease was still waiting for its daemon.
  EXPECT_EQ(platform_->workers.at(0)->removals, 1);
}

// Leaves one unconfirmed removal in each place that end_session_leases looks at: a lease in
// Cleaning and an entry in pending_cleanups. Once the workers confirm, closing the connection must
// clear both.
TEST_F(ClientSessionTest, TheOpenersSessionEndAsksAgainForItsUnconfirmedRemovals) {
  known_peer();
  platform_->tune_worker = [](testing::FakeWorker& worker) { worker.removal_confirmed = false; };
  start();
  send(Request{Request::Open{"home", {"10.77.0.5", "10.77.0.0/16", 1400}}});
  ASSERT_EQ(reply(), "opened");
  platform_->grant_window = 0;  // the next open fails after its device was made
  send(Request{Request::Open{"away", {"10.88.0.5", "10.88.0.0/16", 1400}}});
  ASSERT_EQ(reply(), "refused:expired");
  {
    // The inner scope frees the table before the peer closes; the ending session locks the same
    // table, and the join would otherwise never return.
    auto table = context_.table->lock();
    ASSERT_EQ(table->pending_cleanups.size(), 1u);
    auto& [id, entry] = *table->leases.begin();
    (void)cleanup_lease(entry);  // as a failed acknowledgement would leave it
    ASSERT_EQ(entry.lease.state, LeaseState::Cleaning);
  }
  for (auto& worker : platform_->workers) worker->removal_confirmed = true;
  peer_.reset();
  session_.join();
  auto table = context_.table->lock();
  EXPECT_TRUE(table->leases.empty());
  EXPECT_TRUE(table->pending_cleanups.empty());
}

}  // namespace
}  // namespace corvanta::helper::broker
