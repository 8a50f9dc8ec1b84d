/*
 * Runs the Linux transport, the control cycle on top of it and the endpoint probe against fake
 * daemons on real sockets. Tests send requests through `via`, which points at the transport or,
 * inside in_cycle, at the running cycle, so the same call shows both behaviours. The daemons'
 * counts of connections and hellos then tell whether requests shared a connection. Other tests
 * cover how long a budget lasts, what a failure does to the rest of a cycle, and the channel
 * handed over by the probe.
 */
#include "src/platform/control_transport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/app/poll_query.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/control/testing/fake_control_server.hpp"
#include "src/control_cycle/control_cycle.hpp"
#include "core/control/control_socket.hpp"

namespace corvanta::platform {
namespace {

using namespace std::chrono_literals;
using control::ControlError;
using control::DaemonProbe;
using testing::FakeControlServer;
namespace request = control::request;
namespace reply = control::reply;

constexpr std::string_view kPeerList = R"({"kind":"peer_list","peers":[],"rendezvous_live":true})";
constexpr std::string_view kMembers = R"({"kind":"members","mesh_id":"m","members":[]})";

// Answers each method with its scripted line; unknown methods get "ok".
FakeControlServer::Handler script(std::map<std::string, std::string> replies = {}) {
  // try_emplace leaves an answer given by the test alone and fills in just the methods it didn't
  // mention.
  replies.try_emplace("status", std::string(testing::kStatusLine));
  replies.try_emplace("list_peers", std::string(kPeerList));
  replies.try_emplace("members", std::string(kMembers));
  return [replies](const std::string& line) {
    for (const auto& [method, answer] : replies) {
      // The method is found as plain text in the request line, so this relies on the client
      // writing no space after the colon.
      if (line.find("\"method\":\"" + method + "\"") != std::string::npos) {
        // An empty script entry means that the daemon closes without answering, which is how tests
        // stage a lost connection.
        return FakeControlServer::Response{answer.empty() ? "" : answer + "\n", answer.empty()};
      }
    }
    return FakeControlServer::Response{"{\"kind\":\"ok\"}\n"};
  };
}

struct TransportTest : ::testing::Test {
  corvanta::testing::TempDir home;
  UserPaths paths{.root = home / ".corvanta"};
  std::shared_ptr<LinuxControlTransport> transport = std::make_shared<LinuxControlTransport>(paths);

  // Creates the instance's directory but no socket, so on its own it stages an instance whose
  // daemon isn't running.
  std::filesystem::path instance_socket(const std::string& instance) {
    auto dir = paths.root / "peer" / instance;
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    return dir / "control.sock";
  }
  // The returned server runs until the pointer is dropped, so a test keeps it in a variable even
  // where it never looks at the counts.
  std::unique_ptr<FakeControlServer> serve(const std::string& instance, FakeControlServer::Handler handler = script()) {
    return std::make_unique<FakeControlServer>(instance_socket(instance), std::move(handler));
  }
  // Through the refresh's cycle while one runs, else straight through the transport.
  control::ControlTransport* via = transport.get();
  auto poll(const std::string& instance, const control::ControlRequest& request, Clock::Duration budget = 2s) {
    return via->control_request(instance, request, budget);
  }
  template <typename Body>
  auto in_cycle(const std::string& instance, Body&& body) {
    // `via` is redirected for the length of the body, so requests made through `poll` reach the
    // cycle without the test naming it.
    return control_cycle::run_control_cycle(*transport, instance, [&](control_cycle::ControlCycle& cycle) {
      via = &cycle;
      // The destructor puts `via` back however the body is left. The cycle is gone after the call,
      // and a pointer still aimed at it would dangle.
      struct Restore {
        TransportTest* test;
        ~Restore() { test->via = test->transport.get(); }
      } restore{this};
      return body();
    });
  }
};

// False for an error as well as for a reply of another type, so one expectation checks both.
template <typename Reply>
bool holds(const Expected<control::ControlReply, ControlError>& result) {
  return result && std::holds_alternative<Reply>(*result);
}

TEST_F(TransportTest, OneRefreshSharesOneConnectionOtherRequestsAreOneShot) {
  auto home_daemon = serve("home");
  auto work_daemon = serve("work");
  // The three polls of "home" share one connection. The one for "work" goes to the other daemon,
  // and the invite is not a poll, so it opens a connection of its own: two for "home", one for
  // "work".
  auto outcome = in_cycle("home", [&] {
    EXPECT_TRUE(holds<reply::Status>(poll("home", request::Status{})));
    EXPECT_TRUE(holds<reply::PeerList>(poll("home", request::ListPeers{})));
    EXPECT_TRUE(holds<reply::Members>(poll("home", request::Members{})));
    EXPECT_TRUE(holds<reply::Status>(poll("work", request::Status{})));
    EXPECT_TRUE(holds<reply::Ok>(poll("home", request::Invite{60, false})));
    return 7;
  });
  EXPECT_EQ(outcome.value, 7);
  ASSERT_TRUE(outcome.last_status);
  EXPECT_EQ(*outcome.last_status->find("peer_id"), json::Value("self"));
  // The shared connection plus the one-shot invite; the other instance's poll is its own.
  EXPECT_EQ(home_daemon->connections(), 2);
  EXPECT_EQ(home_daemon->hellos(), 2);
  EXPECT_EQ(work_daemon->connections(), 1);

  // Outside a cycle every poll is one-shot.
  EXPECT_TRUE(holds<reply::Status>(poll("home", request::Status{})));
  EXPECT_EQ(home_daemon->connections(), 3);
}

// The first failure decides for the whole cycle. A daemon that starts listening afterwards sees no
// connection, and the polls repeat the stored error.
TEST_F(TransportTest, AFailedOpenIsRememberedForTheCycle) {
  instance_socket("home");  // the directory exists, nothing listens
  in_cycle("home", [&] {
    EXPECT_EQ(poll("home", request::Status{}), std::unexpected(ControlError::not_responding()));
    // The instance directory appears meanwhile: the cycle still does not connect again.
    auto daemon = serve("home");
    EXPECT_EQ(poll("home", request::ListPeers{}), std::unexpected(ControlError::not_responding()));
    EXPECT_EQ(poll("home", request::Members{}), std::unexpected(ControlError::not_responding()));
    // Answered from the remembered failure as well: a fresh connect would have found the daemon
    // that is now listening.
    EXPECT_EQ(via->query_daemon_identity("home", 1s), DaemonProbe{DaemonProbe::NotRunning{}});
    EXPECT_EQ(daemon->connections(), 0);
    // The identity probe ended the cycle: polls are one-shot again.
    EXPECT_TRUE(holds<reply::Members>(poll("home", request::Members{})));
    EXPECT_EQ(daemon->connections(), 1);
  });
}

TEST_F(TransportTest, ErrorsDoNotReplaceARunningEntry) {
  auto daemon = serve("home", script({{"list_peers", ""}}));  // closes instead of answering
  in_cycle("home", [&] {
    EXPECT_TRUE(holds<reply::Status>(poll("home", request::Status{})));
    // The daemon hangs up on the list request, and the members poll then fails alike although the
    // script has an answer for it, since no new connection is made within the cycle.
    EXPECT_EQ(poll("home", request::ListPeers{}), std::unexpected(ControlError::connection_closed()));
    // The connection stays broken for the rest of the cycle.
    EXPECT_EQ(poll("home", request::Members{}), std::unexpected(ControlError::connection_closed()));
    // The status read before the break still stands for the daemon. The count of one connection at
    // the end shows that the probe didn't ask again.
    DaemonProbe probe = via->query_daemon_identity("home", 1s);
    ASSERT_TRUE(probe.running());
    EXPECT_EQ(std::get<DaemonProbe::Running>(probe.state).status.peer_id, "self");
  });
  EXPECT_EQ(daemon->connections(), 1);
}

TEST_F(TransportTest, DaemonRefusalKeepsTheCycleConnection) {
  auto daemon = serve("home", script({{"members", R"({"kind":"error","message":"not an admin","code":3})"}}));
  auto outcome = in_cycle("home", [&] {
    // An error reply is a complete line, so the stream is still in step and the connection remains
    // usable, unlike one that was closed.
    EXPECT_EQ(poll("home", request::Members{}), std::unexpected(ControlError::daemon("not an admin", 3)));
    EXPECT_TRUE(holds<reply::Status>(poll("home", request::Status{})));
    EXPECT_TRUE(holds<reply::Status>(poll("home", request::Status{})));
  });
  EXPECT_TRUE(outcome);
  EXPECT_EQ(daemon->connections(), 1);
  EXPECT_EQ(daemon->hellos(), 1);
}

TEST_F(TransportTest, TheFirstPollsBudgetBoundsTheCycle) {
  // The daemon answers status only after the first poll's budget is spent.
  auto daemon = serve("home", [](const std::string& line) {
    // Just the status request is slow, so `hello` and the members poll fit easily within their 300
    // ms.
    if (line.find("status") != std::string::npos) std::this_thread::sleep_for(400ms);
    return script()(line);
  });
  in_cycle("home", [&] {
    EXPECT_TRUE(holds<reply::Members>(poll("home", request::Members{}, 300ms)));
    // Asking for 10 s doesn't extend the cycle. Its deadline was fixed by the first poll at 300
    // ms, and the answer takes at least 400 ms.
    EXPECT_EQ(poll("home", request::Status{}, 10s), std::unexpected(ControlError::timed_out()));
  });
}

TEST_F(TransportTest, IdentityProbeOutsideACycleReadsThePeer) {
  auto daemon = serve("home");
  DaemonProbe probe = via->query_daemon_identity("home", 1s);
  ASSERT_TRUE(probe.running());
  // The fake daemon runs inside the test process, so the peer's pid is the test's own.
  EXPECT_EQ(std::get<DaemonProbe::Running>(probe.state).pid, ::getpid());
  EXPECT_EQ(transport->query_daemon_identity("elsewhere", 1s), DaemonProbe{DaemonProbe::NotRunning{}});
  // The slash makes the name invalid before any connect, so the result is Failed and not
  // NotRunning.
  EXPECT_EQ(transport->query_daemon_identity("bad/name", 1s),
            DaemonProbe{DaemonProbe::Failed{ControlError::io("invalid instance")}});
  daemon->set_hello(R"({"kind":"hello","protocol_version":4})");
  // The version that the daemon reported is carried in the result, here 4.
  EXPECT_EQ(via->query_daemon_identity("home", 1s), DaemonProbe{DaemonProbe::VersionMismatch{4}});
}

TEST_F(TransportTest, CycleConnectionOfTheTransportSharesItsDeadline) {
  auto daemon = serve("home");
  auto connection = transport->open_cycle_connection("home", 2s);
  ASSERT_TRUE(connection);
  // The connection is used directly, without a cycle around it. Two requests follow a single
  // `hello`, which the transport sent while opening it.
  EXPECT_TRUE(holds<reply::Status>((*connection)->request(request::Status{})));
  EXPECT_TRUE(holds<reply::Ok>((*connection)->request(request::Shutdown{})));
  EXPECT_EQ(daemon->hellos(), 1);
}

TEST_F(TransportTest, PollQueryGoesThroughTheCycle) {
  auto daemon = serve("home");
  app::StatusFetch fetch;
  // Stands in for a second source of peers. Of its two entries "self" is dropped as the daemon's
  // own id, and the daemon's list is empty, so "db-only" is the one row left.
  fetch.peer_source = [](const std::vector<control::PeerEntryWire>& listed, std::string_view self) {
    const std::vector<control::PeerEntryWire> named{{.peer_id = "self"}, {.peer_id = "db-only"}};
    std::vector<control::PeerEntryWire> rows;
    for (size_t i : app::unlisted_peers(named, listed, self)) rows.push_back(named[i]);
    return rows;
  };
  in_cycle("home", [&] {
    // The pointer is built on an empty owner, so it shares the cycle without owning it and will
    // not delete it. The query must therefore not outlive the body.
    app::PollQuery query("home", 2s, std::shared_ptr<control::ControlTransport>(std::shared_ptr<void>(), via));
    auto fetched = app::fetch_daemon_status(fetch, query);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<app::FetchedStatus>>(fetched));
    const auto& status = *std::get<std::unique_ptr<app::FetchedStatus>>(fetched);
    EXPECT_TRUE(status.rendezvous_live);
    ASSERT_EQ(status.peers.size(), 1u);
    EXPECT_EQ(status.peers[0].peer_id, "db-only");
    // Sent through the same query, this poll also lands on the cycle's connection, so the counts
    // below stay at one.
    EXPECT_TRUE(holds<reply::Members>(app::shared_poll_request(query, request::Members{})));
  });
  EXPECT_EQ(daemon->connections(), 1);
  EXPECT_EQ(daemon->hellos(), 1);
}

TEST_F(TransportTest, EndpointProbeHandsOverASplitChannel) {
  auto daemon = serve("home");
  LinuxEndpointProbe probe(paths);
  auto channel = probe.probe_control_endpoint("home", 2s);
  ASSERT_TRUE(channel);
  EXPECT_EQ(daemon->hellos(), 0);  // nothing is sent by the probe itself
  // `hello` is the caller's part and has to come before the status request on the new channel.
  ASSERT_TRUE(app::channel_hello(*channel));
  ASSERT_TRUE(app::channel_send(*channel->writer, request::Status{}));
  auto line = app::read_channel_line(channel->reader);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, testing::kStatusLine);

  // The closer wakes a reader blocked on the socket.
  std::thread waker([closer = channel->closer] {
    // The pause gives the main thread time to block in its read, so that the close meets a waiting
    // reader. The lambda holds its own copy of the closer.
    std::this_thread::sleep_for(100ms);
    closer->close();
  });
  EXPECT_EQ(app::read_channel_line(channel->reader), std::unexpected(ControlError::connection_closed()));
  // A std::thread destroyed while still joinable ends the program, so it is joined before the
  // scope closes.
  waker.join();
  EXPECT_EQ(probe.probe_control_endpoint("absent", 1s).error(), ControlError::not_responding());
}

}  // namespace
}  // namespace corvanta::platform
