/*
 * Runs the control client against a fake daemon on a real Unix socket in a temporary home, and
 * checks the exact texts a user would get. The fixture lays out the instance directory and `serve`
 * starts a daemon with one fixed reply; a test then calls the client and looks at its result and
 * at the daemon's counts of connections, hellos and requests. Tests about time use a manual clock,
 * except the full-backlog one, which waits in real time.
 */
#include "src/platform/cli_control_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <iostream>
#include <map>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "core/control/reply_limits.hpp"
#include "core/control/testing/fake_control_server.hpp"

namespace corvanta::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeControlServer;

// The map is copied into the lambda, so the lookup stays valid after the argument is gone. A name
// not in the map counts as unset, which is how a missing HOME is staged.
EnvLookup client_env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// With HOME absent both checks could fail, so the message shows which ran first: bad names are
// reported as such, and "home" gets as far as the HOME check. The lengths 128 and 129 sit on both
// sides of the limit.
TEST(CliControlSocketPath, ChecksTheNameBeforeHome) {
  auto no_home = client_env_of({});
  EXPECT_EQ(cli_control_socket_path(std::string(129, 'a'), no_home).error().message, "Invalid instance name");
  EXPECT_EQ(cli_control_socket_path("a.b", no_home).error().message, "Invalid instance name");
  EXPECT_EQ(cli_control_socket_path("", no_home).error().message, "Invalid instance name");
  EXPECT_EQ(cli_control_socket_path("home", no_home).error().message, "HOME is not set");
  EXPECT_EQ(cli_control_socket_path("home", client_env_of({{"HOME", "relative"}})).error().message,
            "absolute HOME required");
  EXPECT_EQ(cli_control_socket_path(std::string(128, 'a'), client_env_of({{"HOME", "/h"}})),
            "/h/.corvanta/peer/" + std::string(128, 'a') + "/control.sock");
  EXPECT_EQ(cli_control_socket_path("my-mesh_2", client_env_of({{"HOME", "/h"}})), "/h/.corvanta/peer/my-mesh_2/control.sock");
}

// The members are initialised in the order they are declared, and each path is built from the one
// above it, so that order must stay.
struct CliClientTest : ::testing::Test {
  corvanta::testing::TempDir home;
  UserPaths paths{.root = home / ".corvanta"};
  std::filesystem::path socket = paths.root / "peer" / "home" / "control.sock";

  // The mode is set explicitly because the checked connect refuses a directory that its group may
  // write to, which a loose umask could produce.
  void SetUp() override {
    std::filesystem::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0700);
  }
  // The daemon gives this same reply to whatever follows `hello`; with `close` set it hangs up
  // afterwards. To serve a second time on the path, a test first drops the old server and removes
  // the socket file.
  std::unique_ptr<FakeControlServer> serve(std::string reply, bool close = false) {
    return std::make_unique<FakeControlServer>(socket, [reply, close](const std::string&) {
      return FakeControlServer::Response{reply, close};
    });
  }
  std::string unreachable() const {
    return "Cannot reach the Corvanta daemon at " + socket.string() + ". Start your mesh with the Corvanta CLI.";
  }
};

TEST_F(CliClientTest, RequestsOnANewCheckedConnection) {
  auto daemon = serve(std::string(testing::kStatusLine) + "\n");
  auto status = daemon_request(socket.string(), "status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status->find("peer_id"), json::Value("self"));
  auto probed = probe_daemon_status(paths, "home");
  ASSERT_TRUE(probed) << probed.error();
  // Two calls make two connections with a `hello` on each, which shows that nothing is reused
  // between requests.
  EXPECT_EQ(daemon->connections(), 2);
  EXPECT_EQ(daemon->hellos(), 2);
}

TEST_F(CliClientTest, ErrorRepliesCarryTheirMessage) {
  auto bare = serve("{\"kind\":\"error\"}\n");
  EXPECT_EQ(daemon_request(socket.string(), "status").error().message, "Daemon request failed");
  EXPECT_EQ(probe_daemon_status(paths, "home").error(), "The daemon could not answer the status request.");
  bare.reset();
  std::filesystem::remove(socket);
  // 600 bytes is longer than the probe's limit of 512. daemon_request returns the message whole,
  // while the probe returns 512 bytes followed by an ellipsis.
  auto worded = serve("{\"kind\":\"error\",\"message\":\"" + std::string(600, 'm') + "\"}\n");
  EXPECT_EQ(daemon_request(socket.string(), "status").error().message, std::string(600, 'm'));
  EXPECT_EQ(probe_daemon_status(paths, "home").error(), std::string(512, 'm') + "\u2026");
}

TEST_F(CliClientTest, HelloMustReportProtocolFive) {
  auto daemon = serve("{}\n");
  // Each reply misses the accepted form in one respect: another number, a fraction, a string, no
  // version, or the wrong kind. The last has the right version and is still refused, hence
  // "received 5".
  for (auto [hello, received] : std::vector<std::pair<std::string, std::string>>{
           {R"({"kind":"hello","protocol_version":4})", "4"},
           {R"({"kind":"hello","protocol_version":5.0})", "5.0"},
           {R"({"kind":"hello","protocol_version":"5"})", "\"5\""},
           {R"({"kind":"hello"})", "null"},
           {R"({"kind":"ok","protocol_version":5})", "5"}}) {
    daemon->set_hello(hello);
    std::string expected = "Incompatible Corvanta daemon: expected control protocol 5, received " + received;
    EXPECT_EQ(daemon_request(socket.string(), "status").error().message, expected);
    // The status probe passes the mismatch on instead of "could not be reached".
    EXPECT_EQ(probe_daemon_status(paths, "home").error(), expected);
  }
}

TEST_F(CliClientTest, ReplyLinesAreBoundedToOneMebibyte) {
  std::string head = "{\"kind\":\"status\",\"pad\":\"";
  // The head is 24 bytes and the closing quote, brace and line feed are 3, so 1048549 bytes of
  // padding make exactly 1048576. The line feed counts towards the limit.
  std::string exact = head + std::string(kCliMaxReplyBytes - head.size() - 3, 'p') + "\"}\n";
  ASSERT_EQ(exact.size(), kCliMaxReplyBytes);
  auto fits = serve(exact);
  EXPECT_TRUE(daemon_request(socket.string(), "status"));
  fits.reset();
  std::filesystem::remove(socket);

  // Subtracting 2 instead of 3 makes the line one byte longer than the limit.
  std::string over = head + std::string(kCliMaxReplyBytes - head.size() - 2, 'p') + "\"}\n";
  auto too_long = serve(over);
  EXPECT_EQ(daemon_request(socket.string(), "status").error().message, "Truncated or oversized control response");
  too_long.reset();
  std::filesystem::remove(socket);

  // The daemon closes before any line feed, so the read ends as Closed and gives the same text as
  // an oversized line. The probe doesn't pass that detail on.
  auto cut = serve("{\"kind\":\"sta", true);
  EXPECT_EQ(daemon_request(socket.string(), "status").error().message, "Truncated or oversized control response");
  EXPECT_EQ(probe_daemon_status(paths, "home").error(), "The daemon could not be reached.");
}

// The peer list of a large mesh is megabytes long; its limit is the control
// client's list limit, while every other reply keeps one mebibyte.
TEST_F(CliClientTest, PeerListsMayGrowToTheListLimit) {
  std::string head = "{\"kind\":\"peer_list\",\"peers\":[],\"pad\":\"";
  // Reading 16 MiB may take a sanitized build on a loaded machine past the
  // exchange's budget: a clock that stands still leaves the limits alone to
  // decide (each read still waits at most the budget).
  ManualClock clock;
  // The two sizes are the list limit itself and one byte more, so the pair pins the boundary
  // exactly.
  for (auto [size, fits] : {std::pair{control::kMaxListReplyBytes, true}, std::pair{control::kMaxListReplyBytes + 1, false}}) {
    auto daemon = serve(head + std::string(size - head.size() - 3, 'p') + "\"}\n");
    auto listed = daemon_request(socket.string(), "list_peers", clock);
    EXPECT_EQ(listed.has_value(), fits) << size;
    if (!fits) {
      EXPECT_EQ(listed.error().message, "Truncated or oversized control response");
    }
    // The same bytes answering another request are too long.
    EXPECT_FALSE(daemon_request(socket.string(), "status", clock));
    daemon.reset();
    std::filesystem::remove(socket);
  }
}

TEST_F(CliClientTest, AByteOrderMarkBeforeAReplyIsRefused) {
  // The JSON after the mark is valid, so the mark alone causes the refusal.
  auto daemon = serve("\xEF\xBB\xBF{\"kind\":\"peer_list\",\"peers\":[]}\n");
  EXPECT_FALSE(daemon_request(socket.string(), "list_peers"));
  EXPECT_EQ(probe_daemon_status(paths, "home").error(), "The daemon could not be reached.");
}

TEST_F(CliClientTest, KeepsBytesAfterAReplyForTheNextRead) {
  // One request draws two lines. The second read sends nothing first, so it can succeed only if
  // the connection kept what came after the first line feed.
  auto daemon = serve("{\"kind\":\"ok\",\"n\":1}\n{\"kind\":\"ok\",\"n\":2}\n");
  auto connection = connect_daemon(socket.string());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(write_request_line(*connection, json::Value::object({{"method", "x"}})));
  EXPECT_EQ(*read_reply_line(*connection)->find("n"), json::Value(1));
  EXPECT_EQ(*read_reply_line(*connection)->find("n"), json::Value(2));
}

// Whatever listens at the path carries consent requests, so it is checked
// like every other control connection.
TEST_F(CliClientTest, RefusesSocketsThatAreNotTheUsers) {
  auto daemon = serve("{}\n");
  ASSERT_EQ(::chmod(socket.c_str(), 0660), 0);
  auto refused = connect_daemon(socket.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CliError{unreachable(), "connect control socket: unsafe control socket"}));
  // The socket's mode is put back first, so that the next refusal can come only from the
  // directory.
  ASSERT_EQ(::chmod(socket.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0775), 0);
  EXPECT_EQ(connect_daemon(socket.string()).error().cause, "connect control socket: unsafe control directory");
  EXPECT_EQ(probe_daemon_status(paths, "home").error(), "The daemon could not be reached.");
  // The refusals come before the daemon counts a connection, so it was never sent a `hello`.
  EXPECT_EQ(daemon->connections(), 0);
}

TEST_F(CliClientTest, AFullBacklogDoesNotHang) {
  OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and at most all but its last byte is filled, so the path stays
  // terminated.
  socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::chmod(socket.c_str(), 0600);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  std::vector<OwnedFd> queued;
  // Nobody accepts, so the clients pile up until the queue is full. They are non-blocking, so the
  // connect that finds no room fails at once and ends the loop instead of hanging in it. `queued`
  // keeps the others open, and their places taken, while the client tries.
  while (true) {
    OwnedFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    queued.push_back(std::move(client));
  }
  auto started = std::chrono::steady_clock::now();
  auto result = daemon_request(socket.string(), "list_peers");
  std::cout << "a full backlog was given up after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms\n";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (CliError{unreachable(), "timed out"}));
}

TEST_F(CliClientTest, OneDeadlineCoversTheWholeExchange) {
  auto daemon = serve("{\"kind\":\"ok\"}\n");
  ManualClock clock;
  auto connection = connect_daemon(socket.string(), clock);
  ASSERT_TRUE(connection);
  // The clock stands still until here, then jumps by the whole budget, so the connection made in
  // time has nothing left for its first request. The write fails before the daemon sees a line.
  clock.advance(kCliBudget);
  auto late = write_request_line(*connection, json::Value::object({{"method", "status"}}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Connection timed out (os error 110)");
  EXPECT_EQ(daemon->requests(), 0);
}

}  // namespace
}  // namespace corvanta::platform
