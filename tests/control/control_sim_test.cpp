// The control client against the stand-in daemon corvanta-sim: one refresh on
// one connection, and the daemon's reply faults as the client meets them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "src/control_cycle/control_cycle.hpp"
#include "src/platform/cli_control_client.hpp"
#include "src/platform/control_transport.hpp"
#include "tests/control/sim_daemon_fixture.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using control::ControlError;
namespace request = control::request;
namespace reply = control::reply;

class ControlSimTest : public testing::SimDaemonFixture {
 protected:
  // The daemon's connection, hello and request counters.
  std::string counters() { return journal_text("counters.json"); }
};

TEST_F(ControlSimTest, OneRefreshIsOneConnectionAndOneHello) {
  start();
  platform::LinuxControlTransport transport(paths);
  auto outcome = control_cycle::run_control_cycle(transport, "demo", [&](control_cycle::ControlCycle& cycle) {
    auto status = cycle.control_request("demo", request::Status{}, 2s);
    auto peers = cycle.control_request("demo", request::ListPeers{}, 2s);
    auto members = cycle.control_request("demo", request::Members{}, 2s);
    EXPECT_TRUE(status && std::holds_alternative<reply::Status>(*status)) << (status ? "" : status.error().text());
    EXPECT_TRUE(peers && std::holds_alternative<reply::PeerList>(*peers)) << (peers ? "" : peers.error().text());
    EXPECT_TRUE(members && std::holds_alternative<reply::Members>(*members));
    return cycle.query_daemon_identity("demo", 2s);
  });
  EXPECT_TRUE(outcome.value.running());
  EXPECT_TRUE(outcome.last_status);
  EXPECT_EQ(counters(), R"({"connections":1,"hellos":1,"requests":4})");

  // The command-line client asks on connections of its own.
  auto listed = platform::daemon_request(socket.string(), "list_peers");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->find("peers"));
}

TEST_F(ControlSimTest, ReplyFaultsAsTheClientMeetsThem) {
  start(R"(,"replies":[)"
        R"({"method":"status","nth":1,"action":"split","pieces":5,"gap_ms":20},)"
        R"({"method":"status","nth":2,"action":"double","extra":"{\"kind\":\"ok\"}"},)"
        R"({"method":"status","nth":3,"action":"invalid_utf8"},)"
        R"({"method":"status","nth":4,"action":"oversize"},)"
        R"({"method":"members","nth":1,"action":"oversize","bytes":16777217},)"
        R"({"method":"members","nth":2,"action":"close_mid_line"},)"
        R"({"method":"members","nth":3,"action":"delay","delay_ms":800}])");
  platform::LinuxControlTransport transport(paths);
  auto status = [&] { return transport.control_request("demo", request::Status{}, 2s); };
  EXPECT_TRUE(status());  // split over several writes
  EXPECT_TRUE(status());  // a second line in the same write is left unread
  EXPECT_TRUE(status());  // FF FE inside a text is read as replacement characters
  EXPECT_EQ(status(), std::unexpected(ControlError::io("response exceeds 262144 bytes")));
  auto members = [&](Clock::Duration budget) { return transport.control_request("demo", request::Members{}, budget); };
  // The member list of a large mesh may pass the limit of other replies, up
  // to its own; reading 16 MiB takes a loaded machine a while.
  EXPECT_EQ(members(60s), std::unexpected(ControlError::io("response exceeds 16777216 bytes")));
  EXPECT_EQ(members(30s), std::unexpected(ControlError::connection_closed()));
  EXPECT_EQ(members(300ms), std::unexpected(ControlError::timed_out()));
}

TEST_F(ControlSimTest, AnotherProtocolVersionIsRefused) {
  start(R"(,"protocol_version":4)");
  platform::LinuxControlTransport transport(paths);
  EXPECT_EQ(transport.control_request("demo", request::Status{}, 2s),
            std::unexpected(ControlError::protocol_mismatch(4)));
  EXPECT_EQ(platform::probe_daemon_status(paths, "demo").error(),
            "Incompatible Corvanta daemon: expected control protocol 5, received 4");
}

TEST_F(ControlSimTest, ASocketOthersMayUseIsNotTrusted) {
  start(R"(,"commands":{"start":{"socket_mode":432}})");
  ASSERT_EQ(testing::mode_of(socket), 0660u);
  platform::LinuxControlTransport transport(paths);
  EXPECT_EQ(transport.control_request("demo", request::Status{}, 2s),
            std::unexpected(ControlError::io("connect control socket: unsafe control socket")));
  EXPECT_EQ(platform::daemon_request(socket.string(), "status").error().cause,
            "connect control socket: unsafe control socket");
}

TEST_F(ControlSimTest, ADirectoryOthersMayWriteIsNotTrusted) {
  start(R"(,"commands":{"start":{"dir_mode":504}})");
  ASSERT_EQ(testing::mode_of(socket.parent_path()), 0770u);
  platform::LinuxControlTransport transport(paths);
  const auto refused = std::unexpected(ControlError::io("connect control socket: unsafe control directory"));
  EXPECT_EQ(transport.control_request("demo", request::Status{}, 2s), refused);
  auto probe = transport.query_daemon_identity("demo", 2s);
  auto* failed = std::get_if<control::DaemonProbe::Failed>(&probe.state);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, refused.error());
}

TEST_F(ControlSimTest, AHungReplyEndsAtTheCycleDeadlineAndBreaksItsConnection) {
  start(R"(,"replies":[{"method":"list_peers","action":"hang"}])");
  platform::LinuxControlTransport transport(paths);
  auto started = std::chrono::steady_clock::now();
  auto outcome = control_cycle::run_control_cycle(transport, "demo", [&](control_cycle::ControlCycle& cycle) {
    EXPECT_TRUE(cycle.control_request("demo", request::Status{}, 700ms));
    // A larger budget of a later poll does not stretch the cycle's deadline.
    EXPECT_EQ(cycle.control_request("demo", request::ListPeers{}, 30s), std::unexpected(ControlError::timed_out()));
    EXPECT_EQ(cycle.control_request("demo", request::Members{}, 30s),
              std::unexpected(ControlError::connection_closed()));
    return cycle.query_daemon_identity("demo", 2s);
  });
  std::cout << "the hung cycle ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms\n";
  EXPECT_TRUE(outcome.value.running()) << "the status read before the hang still counts";
  EXPECT_EQ(counters(), R"({"connections":1,"hellos":1,"requests":3})");
}

TEST_F(ControlSimTest, AFullBacklogTimesOut) {
  start(R"(,"commands":{"start":{"backlog":1,"accept":false}})");
  platform::LinuxControlTransport transport(paths);
  // Fill the queue, then expect a time-out at once rather than a wait.
  // Each of these may time out: they only fill the queue.
  for (int i = 0; i < 8; ++i) (void)transport.control_request("demo", request::Status{}, 100ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::daemon_request(socket.string(), "list_peers").error().cause, "timed out");
  std::cout << "a full backlog was given up after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms\n";
}

}  // namespace
}  // namespace corvanta
