/*
 * Drives the real serve loop on a second thread through a Unix socket in a scratch directory, and
 * calls shut_down directly on hand-built tables. Idle time comes from a manual clock, while poll
 * and the waits on the loop's future run in real time, so the idle test pauses between clock steps
 * to let the loop see them. The loop's result travels back through a promise, and SIGTERM is sent
 * to its thread alone.
 */
#include "src/helper/broker/serve_loop.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/base/named_thread.hpp"
#include "core/base/testing/log_capture.hpp"
#include "src/helper/broker/fake_platform.hpp"

namespace corvanta::helper::broker {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorker;

// The serve loop on its own thread over a scratch listener, on a manual clock.
class ServeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvanta-serve-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    options_.listener.directory = pattern;
    options_.listener.socket_path = options_.listener.directory + "/helper.sock";
    options_.listener.owner = ::geteuid();
    // mkdtemp makes the directory 0700 and bind applies the umask to the socket, so both modes are
    // set outright to the 0755 and 0666 that validate_listener demands.
    ASSERT_EQ(::chmod(pattern, 0755), 0);
    options_.platform = std::make_shared<testing::FakePlatform>();
    options_.clock = clock_;
    options_.poll_timeout = 2ms;

    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = socket_address();
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
    ASSERT_EQ(::chmod(options_.listener.socket_path.c_str(), 0666), 0);
  }
  void TearDown() override {
    // The thread uses the fixture's members and the socket path, so it has to end before the
    // directory goes and the fixture is destroyed.
    if (server_.joinable()) server_.join();
    std::filesystem::remove_all(options_.listener.directory);
  }

  sockaddr_un socket_address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, options_.listener.socket_path.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  // SIGTERM stays blocked here while the loop starts, so a signal sent to
  // its thread can never take the default action.
  void start() {
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    server_ = std::move(*start_named_thread("test-serve", [this] { promise_.set_value(serve(listener_, options_)); }));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    result_ = promise_.get_future();
  }
  // With a 2 ms poll timeout the default 200 ms gives an undisturbed loop up to about 100 passes
  // to notice a clock change.
  bool finished(std::chrono::milliseconds wait = 200ms) {
    return result_.wait_for(wait) == std::future_status::ready;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ServeOptions options_;
  int listener_ = -1;
  NamedThread server_;
  std::promise<IoResult<void>> promise_;
  std::future<IoResult<void>> result_;
};

// A client process that stays connected until its pipe closes; under root it
// runs as an ordinary user, since the service never admits uid 0.
pid_t connect_from_child(const sockaddr_un& address, const int (&hold)[2], const int (&ready)[2]) {
  // The server thread already runs when this forks, so the child keeps to plain system calls and
  // leaves through _exit. It closes its copy of the hold write end, or its own read would never
  // reach end of file.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(hold[1]);
    ::close(ready[0]);
    // The group goes first, because the process may no longer change it once it has given up uid
    // 0.
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(1);
    int client = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    (void)!::write(ready[1], "c", 1);
    char byte;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  return pid;
}

TEST_F(ServeLoopTest, LeavesAfterAMinuteIdleAndAConnectionRestartsTheCount) {
  start();
  // This wait lets the loop take its idle mark at the starting time; advancing at once could move
  // the clock before the mark exists.
  EXPECT_FALSE(finished());
  clock_->advance(59s);
  EXPECT_FALSE(finished());

  int hold[2], ready[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t child = connect_from_child(socket_address(), hold, ready);
  uint32_t uid = ::geteuid() == 0 ? 65534 : ::geteuid();
  static_cast<testing::FakePlatform&>(*options_.platform).add_process(testing::subject_of(child, uid));
  ::close(ready[1]);
  ::close(hold[0]);
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child connected";
  ::close(ready[0]);
  EXPECT_FALSE(finished(100ms));  // the open connection keeps the service busy
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  // Gives the loop time to see the closed connection and take a new idle mark before the clock
  // moves.
  EXPECT_FALSE(finished(100ms));

  // 59 s since the new mark is still short of 60, though 118 s have passed in all; the next second
  // completes the minute.
  clock_->advance(59s);
  EXPECT_FALSE(finished()) << "the idle count restarted after the connection";
  clock_->advance(1s);
  ASSERT_TRUE(finished(5s));
  EXPECT_TRUE(result_.get().has_value());
}

TEST_F(ServeLoopTest, RootIsNeverAdmitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a peer of uid 0";
  corvanta::testing::LogCapture log;
  start();
  int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address = socket_address();
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char byte;
  // The refusal is logged before the connection is closed, so once this read sees the end the log
  // line is there.
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0) << "closed without a reply";
  ::close(client);
  ::pthread_kill(server_.native_handle(), SIGTERM);
  ASSERT_TRUE(finished(5s));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"corvanta-tun: refused a connection from uid 0: admission limit"});
}

TEST_F(ServeLoopTest, ATermSignalShutsDownCleanly) {
  start();
  // The clock stands still here, so the idle limit cannot be what ends the loop.
  EXPECT_FALSE(finished(50ms));
  ::pthread_kill(server_.native_handle(), SIGTERM);
  ASSERT_TRUE(finished(5s));
  EXPECT_TRUE(result_.get().has_value());
}

TEST_F(ServeLoopTest, AListenerWithTheWrongModeEndsServeAtOnce) {
  ASSERT_EQ(::chmod(options_.listener.socket_path.c_str(), 0600), 0);
  start();
  ASSERT_TRUE(finished(5s));
  EXPECT_EQ(result_.get().error().text(), "invalid root helper listener");
}

TEST(ShutdownTest, RemovesEveryLeaseAndReportsAnUnconfirmedRemoval) {
  Mutex<LeaseTable> table;
  auto confirmed = std::make_shared<FakeWorker>(DeviceReceipt{});
  auto stuck = std::make_shared<FakeWorker>(DeviceReceipt{});
  stuck->removal_confirmed = false;
  auto pending = std::make_shared<FakeWorker>(DeviceReceipt{});
  {
    // The block frees the lock, which shut_down takes itself.
    auto guard = table.lock();
    for (auto [id, worker] : {std::pair{1, confirmed}, std::pair{2, stuck}}) {
      LeaseEntry entry;
      entry.worker = worker;
      entry.lease.state = LeaseState::Attached;
      guard->leases.emplace(id, std::move(entry));
    }
    guard->pending_cleanups.push_back(PendingCleanup{pending, "home", 1000, {}});
  }
  // One unconfirmed removal out of three decides the result; lease 2 stays in Cleaning while lease
  // 1 and the pending cleanup are still handled.
  EXPECT_EQ(shut_down(table).error().text(), "helper cleanup quarantined; removal is unconfirmed");
  auto guard = table.lock();
  EXPECT_TRUE(guard->shutting_down);
  EXPECT_EQ(guard->leases.at(1).lease.state, LeaseState::Removed);
  EXPECT_EQ(guard->leases.at(2).lease.state, LeaseState::Cleaning);
  EXPECT_EQ(pending->removals, 1) << "the pending cleanup is tried once more";
}

TEST(ShutdownTest, ConfirmedRemovalsShutDownCleanly) {
  Mutex<LeaseTable> table;
  {
    auto guard = table.lock();
    LeaseEntry entry;
    entry.worker = std::make_shared<FakeWorker>(DeviceReceipt{});
    guard->leases.emplace(5, std::move(entry));
  }
  EXPECT_TRUE(shut_down(table).has_value());
}

}  // namespace
}  // namespace corvanta::helper::broker
