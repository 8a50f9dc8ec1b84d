/*
 * Runs the connect code against real Unix sockets in a temporary directory, spoiling one condition
 * at a time and checking which error comes back. The fixture provides a private directory and a
 * path in it, where a test places a fake server, a bare listener, a link or a plain file. Many
 * cases compare the error text as well as the kind, which also pins the order of the checks. One
 * case forks and is skipped without root.
 */
#include "core/control/control_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "core/base/testing/temp_dir.hpp"
#include "core/control/testing/fake_control_server.hpp"

namespace corvanta::control {
namespace {

using namespace std::chrono_literals;
using testing::FakeControlServer;
using corvanta::testing::TempDir;

constexpr uid_t kOtherUid = 65534;

ConnectError failed(std::string cause) { return {ConnectError::Kind::Failed, "connect control socket: " + cause}; }
const ConnectError kNotRunning{ConnectError::Kind::NotRunning, {}};
const ConnectError kTimedOut{ConnectError::Kind::TimedOut, {}};

FakeControlServer::Response no_reply(const std::string&) { return {}; }

// A listening socket with no one accepting, bound at `path` with mode 0600.
OwnedFd listen_at(const std::filesystem::path& path, int backlog) {
  OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  ::chmod(path.c_str(), 0600);
  // A negative backlog leaves the socket bound but not listening, which makes connects fail with
  // ECONNREFUSED.
  if (backlog >= 0 && ::listen(listener.get(), backlog) != 0) std::abort();
  return listener;
}

// `dir` and `socket` are built from the members declared before them, so the declaration order
// matters. Mode 0700 and the effective uid satisfy the directory check, leaving each test to break
// only what it is about.
struct ControlSocketTest : ::testing::Test {
  TempDir temp;
  std::filesystem::path dir = temp / "peer";
  std::filesystem::path socket = dir / "control.sock";

  void SetUp() override { ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0); }
  ControlEndpoint endpoint(Clock::Duration budget = 2s) { return {socket.string(), budget, ::geteuid()}; }
};

TEST_F(ControlSocketTest, ConnectsToAServerOfThisUserWithTheBudgetAsTimeOuts) {
  FakeControlServer server(socket, no_reply);
  for (mode_t mode : {0600, 0700}) {
    ASSERT_EQ(::chmod(socket.c_str(), mode), 0);
    auto connected = connect_control_socket(endpoint(1500ms));
    ASSERT_TRUE(connected) << connected.error().text;
    timeval timeout{};
    socklen_t length = sizeof timeout;
    // The 1500 ms budget must arrive as 1 s and 500000 µs.
    ASSERT_EQ(::getsockopt(connected->get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 1);
    EXPECT_EQ(timeout.tv_usec, 500000);
    ASSERT_EQ(::getsockopt(connected->get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 1);
    EXPECT_EQ(::fcntl(connected->get(), F_GETFL) & O_NONBLOCK, 0);
    auto peer = read_peer_identity(connected->get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, ::geteuid());
    // The fake server runs in this process, so the peer pid is the test's own.
    EXPECT_EQ(peer->pid, ::getpid());
  }
}

TEST_F(ControlSocketTest, NothingListeningIsNotRunning) {
  EXPECT_EQ(connect_control_socket(endpoint()).error(), kNotRunning);  // no socket file
  ControlEndpoint missing_dir{(temp / "absent" / "control.sock").string(), 1s, ::geteuid()};
  EXPECT_EQ(connect_control_socket(missing_dir).error(), kNotRunning);
  OwnedFd bound = listen_at(socket, -1);  // a socket file nobody listens on
  EXPECT_EQ(connect_control_socket(endpoint()).error(), kNotRunning);
}

TEST_F(ControlSocketTest, ZeroBudgetTimesOutBeforeLookingAtFiles) {
  // Looking up this path could not end in a time-out, so the result shows that the budget is
  // checked first.
  ControlEndpoint nowhere{"relative/control.sock", Clock::Duration::zero(), ::geteuid()};
  EXPECT_EQ(connect_control_socket(nowhere).error(), kTimedOut);
}

TEST_F(ControlSocketTest, RefusesUnsafeDirectoriesAndSockets) {
  FakeControlServer server(socket, no_reply);
  ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
  EXPECT_EQ(connect_control_socket(endpoint()).error(), failed("unsafe control directory"));
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_TRUE(connect_control_socket(endpoint()));  // 0755 is enough

  ControlEndpoint someone_else = endpoint();
  // The socket's owner differs as well, but the directory is checked first and decides the error.
  someone_else.owner_uid = ::geteuid() + 1;
  EXPECT_EQ(connect_control_socket(someone_else).error(), failed("unsafe control directory"));

  ASSERT_EQ(::chmod(socket.c_str(), 0660), 0);
  EXPECT_EQ(connect_control_socket(endpoint()).error(), failed("unsafe control socket"));
  // Restored so that the link below points to an acceptable socket and is refused for being a
  // link.
  ASSERT_EQ(::chmod(socket.c_str(), 0600), 0);

  std::filesystem::path link = dir / "link.sock";
  std::filesystem::create_symlink(socket, link);
  EXPECT_EQ(connect_control_socket({link.string(), 1s, ::geteuid()}).error(), failed("unsafe control socket"));

  // Owner and mode are right here; only the file type is wrong.
  std::filesystem::path plain = dir / "plain.sock";
  corvanta::testing::write_file(plain, "");
  ::chmod(plain.c_str(), 0600);
  EXPECT_EQ(connect_control_socket({plain.string(), 1s, ::geteuid()}).error(), failed("unsafe control socket"));
}

TEST_F(ControlSocketTest, RefusesASymlinkedDirectory) {
  FakeControlServer server(socket, no_reply);
  std::filesystem::create_directory_symlink(dir, temp / "alias");
  auto result = connect_control_socket({(temp / "alias" / "control.sock").string(), 1s, ::geteuid()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ConnectError::Kind::Failed);
}

TEST_F(ControlSocketTest, PathsThatCannotBeReachedAreRefused) {
  EXPECT_EQ(connect_control_socket({"control.sock", 1s, ::geteuid()}).error(), failed("socket parent required"));
  EXPECT_EQ(connect_control_socket({dir.string() + "/", 1s, ::geteuid()}).error(), failed("socket name required"));

  // The checked access path /proc/self/fd/<n>/<name> must fit a socket address.
  std::string name(100, 'n');
  auto previous = std::filesystem::current_path();
  // The bare 100-character name fits sun_path where the full path may not, so the socket is bound
  // from inside its directory. The access path adds at least 16 characters, and 116 exceeds the
  // 108 bytes of sun_path. The working directory belongs to the whole process and must be put
  // back.
  std::filesystem::current_path(dir);
  OwnedFd listener = listen_at(name, 4);
  std::filesystem::current_path(previous);
  EXPECT_EQ(connect_control_socket({(dir / name).string(), 1s, ::geteuid()}).error(),
            failed("Unix endpoint too long"));
}

TEST_F(ControlSocketTest, FullBacklogTimesOutAtOnce) {
  // Even a backlog of 0 lets a connection queue, so the loop connects until a non-blocking attempt
  // is refused.
  OwnedFd listener = listen_at(socket, 0);
  std::vector<OwnedFd> queued;
  // Fill the queue with connections nobody accepts.
  while (true) {
    OwnedFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    // Kept open so that each connection holds its place in the queue.
    queued.push_back(std::move(client));
    ASSERT_LT(queued.size(), 64u);
  }
  auto started = std::chrono::steady_clock::now();
  // The time-out comes from EAGAIN, not from the 10 s running out; the time taken is printed but
  // not asserted.
  EXPECT_EQ(connect_control_socket(endpoint(10s)).error(), kTimedOut);
  std::cout << "a full backlog was given up after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms\n";
}

TEST_F(ControlSocketTest, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve the socket as another user";
  // The pipe tells the parent when the child is listening; connecting earlier would be refused and
  // reported as not running.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as root (so the file is ours), listening as another user: the
    // kernel reports the listener's credentials to the connecting side.
    OwnedFd listener = listen_at(socket, -1);
    // The group goes first, since the right to change it is lost with the root uid.
    if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
      ::_exit(1);
    }
    if (::listen(listener.get(), 4) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    // After accepting, the child waits in read. The parent closes its socket when it refuses the
    // peer, which ends the read and lets the child exit with 0.
    int connection = ::accept(listener.get(), nullptr, nullptr);
    char byte;
    (void)!::read(connection, &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  // The parent has closed its write end, so a child that dies early yields 0 bytes here instead of
  // an endless wait.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(connect_control_socket(endpoint()).error(), failed("control peer user mismatch"));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ControlSocketTest, DeadlineLeavesTheRemainderAsBudget) {
  FakeControlServer server(socket, no_reply);
  ManualClock clock;
  // The 2 s budget of the endpoint gives way to the 700 ms left on the manual clock, which this
  // test does not advance.
  auto connected = connect_with_deadline(endpoint(), clock.now() + 700ms, clock);
  ASSERT_TRUE(connected);
  timeval timeout{};
  socklen_t length = sizeof timeout;
  ASSERT_EQ(::getsockopt(connected->get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
  EXPECT_EQ(timeout.tv_sec, 0);
  EXPECT_EQ(timeout.tv_usec, 700000);
  EXPECT_EQ(connect_with_deadline(endpoint(), clock.now() - 1s, clock).error(), kTimedOut);
}

TEST(ConnectError, MapsOntoControlErrors) {
  EXPECT_EQ(connect_error_to_control_error(kNotRunning), ControlError::not_responding());
  EXPECT_EQ(connect_error_to_control_error(kTimedOut), ControlError::timed_out());
  // Only a Failed error carries its text across, prefix included; the other two kinds map to fixed
  // errors.
  EXPECT_EQ(connect_error_to_control_error(failed("unsafe control socket")).text(),
            "connect control socket: unsafe control socket");
}

}  // namespace
}  // namespace corvanta::control
