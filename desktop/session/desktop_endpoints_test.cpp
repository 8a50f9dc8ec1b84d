/*
 * Tests the endpoint table alone first, then the connector on top of it. The table tests follow
 * tokens and lookups through registration, removal and pruning. The connector tests use real Unix
 * sockets in a temporary directory, except the last, which replaces the connect step so that the
 * table can be changed in the middle of an attempt.
 */
#include "desktop/session/desktop_endpoints.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::viewer {
namespace {

using Kind = desktop::HandshakeError::Kind;

EndpointProjection projection_of(std::map<std::string, MeshIdentity> meshes) {
  return EndpointProjection{false, std::move(meshes)};
}

EndpointTarget target(std::string mesh, std::string peer, std::string path = "/run/mesh/control.sock") {
  return EndpointTarget{std::move(mesh), std::move(peer), std::move(path)};
}

// A listening Unix socket in a private directory.
struct Listener {
  // The descriptor listens as soon as the constructor returns, but nothing accepts by itself:
  // connections stay in the backlog until a test takes them.
  explicit Listener(const std::filesystem::path& path, int backlog = 8) : path(path) {
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the path stays terminated.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
  }
  std::filesystem::path path;
  OwnedFd fd;
};

// The token is the witness: an equal pointer means the registration was kept, a different one that
// it was replaced.
TEST(DesktopEndpoints, RegistrationKeepsItsTokenUntilThePathOrTheMeshChanges) {
  DesktopEndpoints endpoints;
  HostKey host{"m", "p"};
  auto projection = projection_of({{"m", {1, 2}}});
  ASSERT_TRUE(endpoints.register_endpoint(target("m", "p"), projection));
  auto first = endpoints.find(host)->token;
  // The doubled slash names the same path, so this counts as a repeat and not as a change.
  ASSERT_TRUE(endpoints.register_endpoint(target("m", "p", "/run/mesh//control.sock"), projection));
  EXPECT_EQ(endpoints.find(host)->token, first);

  ASSERT_TRUE(endpoints.register_endpoint(target("m", "p", "/run/other/control.sock"), projection));
  auto second = endpoints.find(host)->token;
  EXPECT_NE(second, first);
  // The path is unchanged here; only the mesh identity moves from {1, 2} to {1, 3}, which is
  // enough for a new token.
  ASSERT_TRUE(endpoints.register_endpoint(target("m", "p", "/run/other/control.sock"), projection_of({{"m", {1, 3}}})));
  EXPECT_NE(endpoints.find(host)->token, second);

  EXPECT_FALSE(endpoints.register_endpoint(target("gone", "p"), projection));
  // The mesh is still listed, so the refusal comes from the quitting flag alone.
  EXPECT_FALSE(endpoints.register_endpoint(target("m", "p"), EndpointProjection{true, projection.meshes}));
}

TEST(DesktopEndpoints, AtMostEightHostsAndAKnownHostCanAlwaysBeRefreshed) {
  DesktopEndpoints endpoints;
  auto projection = projection_of({{"m", {1, 2}}});
  // Hosts p0 to p7 fill the table, which makes p8 the ninth.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(endpoints.register_endpoint(target("m", "p" + std::to_string(i)), projection));
  }
  EXPECT_FALSE(endpoints.register_endpoint(target("m", "p8"), projection));
  // A changed path replaces the entry of p3 in place, so the full table does not matter.
  EXPECT_TRUE(endpoints.register_endpoint(target("m", "p3", "/run/elsewhere.sock"), projection));
  endpoints.remove(HostKey{"m", "p0"});
  EXPECT_TRUE(endpoints.register_endpoint(target("m", "p8"), projection));
}

TEST(DesktopEndpoints, PruneDropsHostsOfMeshesThatWentOrChanged) {
  DesktopEndpoints endpoints;
  auto projection = projection_of({{"a", {1, 1}}, {"b", {2, 2}}, {"c", {3, 3}}});
  for (const char* mesh : {"a", "b", "c"}) ASSERT_TRUE(endpoints.register_endpoint(target(mesh, "p"), projection));
  // Mesh a is unchanged, b has a new identity and c is missing, so only the host of a survives.
  endpoints.prune(projection_of({{"a", {1, 1}}, {"b", {2, 5}}}));
  EXPECT_TRUE(endpoints.find(HostKey{"a", "p"}));
  EXPECT_FALSE(endpoints.find(HostKey{"b", "p"}));
  EXPECT_FALSE(endpoints.find(HostKey{"c", "p"}));
  // Quitting empties the table even though the projection still lists mesh a.
  endpoints.prune(EndpointProjection{true, projection.meshes});
  EXPECT_FALSE(endpoints.find(HostKey{"a", "p"}));

  ASSERT_TRUE(endpoints.register_endpoint(target("a", "p"), projection));
  // An absent mesh map, unlike one that merely lacks a mesh, drops every host.
  endpoints.prune(EndpointProjection{false, std::nullopt});
  EXPECT_FALSE(endpoints.find(HostKey{"a", "p"}));
  ASSERT_TRUE(endpoints.register_endpoint(target("a", "p"), projection));
  endpoints.clear();
  EXPECT_FALSE(endpoints.find(HostKey{"a", "p"}));
}

// Uses the connector's default connect step against a live listener owned by the test's own user.
TEST(DesktopConnector, ConnectsOnlyToARegisteredEndpointWithReadsWithoutTimeLimit) {
  corvanta::testing::TempDir dir;
  Listener listener(dir / "control.sock");
  auto endpoints = std::make_shared<DesktopEndpoints>();
  DesktopConnector connector(endpoints, ::geteuid());
  HostKey host{"m", "p"};

  // The listener is already up, so Closed here comes from the missing registration and not from
  // the socket.
  auto unregistered = connect_desktop_endpoint(connector, host);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().kind, Kind::Closed);

  ASSERT_TRUE(endpoints->register_endpoint(target("m", "p", listener.path.string()), projection_of({{"m", {1, 2}}})));
  auto connected = connect_desktop_endpoint(connector, host);
  ASSERT_TRUE(connected) << connected.error().text;
  timeval receive{}, send{};
  socklen_t length = sizeof receive;
  ::getsockopt(connected->get(), SOL_SOCKET, SO_RCVTIMEO, &receive, &length);
  ::getsockopt(connected->get(), SOL_SOCKET, SO_SNDTIMEO, &send, &length);
  // Neither part of a time-out is negative, so a sum of zero means both are zero, which the socket
  // reads as no limit.
  EXPECT_EQ(receive.tv_sec + receive.tv_usec, 0);
  // The send time-out left on the socket equals the connect budget of two seconds.
  EXPECT_EQ(send.tv_sec, 2);
}

TEST(DesktopConnector, RefusedChecksAndFullBacklogs) {
  corvanta::testing::TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  ::chmod((dir / "shared").c_str(), 0777);
  // The directory above this socket is open to everyone (0777), which is what the checked connect
  // must refuse.
  Listener shared_dir(dir / "shared" / "control.sock");
  // With a backlog of 0, the single connection made by the filler below is enough to fill the
  // queue.
  Listener full(dir / "full.sock", 0);
  // Must outlive the timed attempt: it is the pending connection that keeps the queue full.
  OwnedFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  full.path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto endpoints = std::make_shared<DesktopEndpoints>();
  DesktopConnector connector(endpoints, ::geteuid());
  auto projection = projection_of({{"m", {1, 2}}});
  ASSERT_TRUE(endpoints->register_endpoint(target("m", "shared", shared_dir.path.string()), projection));
  ASSERT_TRUE(endpoints->register_endpoint(target("m", "full", full.path.string()), projection));
  ASSERT_TRUE(endpoints->register_endpoint(target("m", "none", (dir / "missing.sock").string()), projection));

  auto refused = connect_desktop_endpoint(connector, HostKey{"m", "shared"});
  ASSERT_FALSE(refused);
  // The whole error is compared, so both the connector's prefix and the reason given by the check
  // are pinned.
  EXPECT_EQ(refused.error(), desktop::HandshakeError::io("checked desktop endpoint refused: unsafe control directory"));
  auto missing = connect_desktop_endpoint(connector, HostKey{"m", "none"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "checked desktop endpoint refused: No such file or directory (os error 2)");
  // A full backlog is waited on for the whole budget, then times out.
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = connect_desktop_endpoint(connector, HostKey{"m", "full"});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, Kind::TimedOut);
  // The bound lies 100 ms under the two-second budget to leave room for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));

  // Room made in the backlog while the connector waits lets it through.
  auto waiting = std::async(std::launch::async, [&] { return connect_desktop_endpoint(connector, HostKey{"m", "full"}); });
  // Takes the filler's connection, the first in the queue, and so frees the place the connector
  // waits for.
  OwnedFd accepted(::accept(full.fd.get(), nullptr, nullptr));
  ASSERT_TRUE(accepted);
  auto connected = waiting.get();
  EXPECT_TRUE(connected) << connected.error().text;
}

// Round 0 removes the registration during the attempt and round 1 replaces it; both must end as
// Closed.
TEST(DesktopConnector, RegistrationChangedDuringTheAttemptClosesTheSocket) {
  auto endpoints = std::make_shared<DesktopEndpoints>();
  HostKey host{"m", "p"};
  auto projection = projection_of({{"m", {1, 2}}});
  for (int change = 0; change < 2; ++change) {
    ASSERT_TRUE(endpoints->register_endpoint(target("m", "p"), projection));
    int peer = -1;
    // The step can change the table from inside because the connector holds no table lock while it
    // runs.
    DesktopConnector connector(endpoints, ::geteuid(), [&](const std::string&, uid_t) -> IoResult<OwnedFd> {
      // A real socket pair is needed, since the connector sets a receive time-out on the
      // descriptor it gets back.
      int fds[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      peer = fds[1];
      if (change == 0) {
        endpoints->remove(host);
      } else {
        endpoints->register_endpoint(target("m", "p", "/run/new.sock"), projection);
      }
      return OwnedFd(fds[0]);
    });
    auto connected = connect_desktop_endpoint(connector, host);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, Kind::Closed);
    char byte;
    // A read of 0 is end of file, which arrives only once the other end has been closed.
    EXPECT_EQ(::read(peer, &byte, 1), 0);  // the connector's end was closed
    ::close(peer);
  }
}

}  // namespace
}  // namespace corvanta::viewer
