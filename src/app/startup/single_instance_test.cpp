/*
 * Exercises acquire_single_instance against a real directory, lock file and Unix socket in a
 * temporary directory. Tests obtain a held instance through primary(), then speak the one-byte
 * protocol to its socket, where 'S' is answered with 'K', and read the effect back through
 * take_activation. Since requests are served concurrently, a check that something happened polls,
 * while a check that nothing happened first sleeps for several server passes. The remaining tests
 * prepare a directory, lock or socket by hand and look at what acquiring or releasing does with
 * it.
 */
#include "src/app/startup/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::app::startup {
namespace {

using namespace std::chrono_literals;

// The numeric values matter: the forked child in the last test returns one as its exit status,
// where 0 is NotConnected, 1 NoAnswer and 2 Answered. That child uses 3 for a failed identity
// change, so a fourth enumerator would collide with it.
enum class Exchange { NotConnected, NoAnswer, Answered };

// Connects to `socket_path`, sends `byte` and waits half a second for one
// byte back.
Exchange exchange_with(const char* socket_path, char byte, char& answer) {
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure is zeroed and the last byte is never written, so the path stays terminated; a
  // path too long for sun_path is cut and names a different file.
  std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Exchange::NotConnected;
  timeval wait{0, 500000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Without MSG_NOSIGNAL, a server that has already closed the connection would raise SIGPIPE and
  // end the test process instead of giving NoAnswer.
  if (::send(fd.get(), &byte, 1, MSG_NOSIGNAL) != 1) return Exchange::NoAnswer;
  // recv gives 0 when the server closes and -1 when the timeout expires; both count as NoAnswer.
  return ::recv(fd.get(), &answer, 1, 0) == 1 ? Exchange::Answered : Exchange::NoAnswer;
}

// Folds a failed connection and a missing answer into nullopt; a test that must tell them apart
// calls exchange_with.
std::optional<char> exchange(const std::filesystem::path& socket_path, char byte) {
  char answer = 0;
  if (exchange_with(socket_path.c_str(), byte, answer) != Exchange::Answered) return std::nullopt;
  return answer;
}

// Uses lstat so a symbolic link is not followed. The mask also keeps the setuid, setgid and sticky
// bits, so expecting 0700 also demands that these are clear.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::filesystem::path runtime() const { return dir / "corvanta"; }
  std::filesystem::path socket() const { return runtime() / "app.sock"; }

  // ASSERT macros need a void function, so failures are recorded with EXPECT and come back as
  // null, which callers check. An Activated outcome also gives null, since it holds no instance.
  std::unique_ptr<SingleInstance> primary() {
    auto outcome = acquire_single_instance(runtime());
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().text);
    if (!outcome) return nullptr;
    auto* held = std::get_if<std::unique_ptr<SingleInstance>>(&*outcome);
    EXPECT_NE(held, nullptr);
    return held ? std::move(*held) : nullptr;
  }

  // The activation server polls every 10 ms; give it a moment.
  bool activation_arrives(SingleInstance& instance) {
    // At most 100 waits of 5 ms, so about half a second before giving up. A true result has
    // consumed the activation.
    for (int i = 0; i < 100; ++i) {
      if (instance.take_activation()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Destroyed with the fixture, after the locals of the test body, so an instance is released
  // while its directory still exists.
  corvanta::testing::TempDir dir;
};

TEST_F(SingleInstanceTest, ASecondLaunchActivatesThePrimaryOnce) {
  auto first = primary();
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(runtime()), 0700u);
  EXPECT_EQ(mode_of(runtime() / "app.lock"), 0600u);
  EXPECT_EQ(mode_of(socket()), 0600u);

  auto second = acquire_single_instance(runtime());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE(std::holds_alternative<Activated>(*second));
  EXPECT_TRUE(activation_arrives(*first));
  EXPECT_FALSE(first->take_activation());

  // Two requests before anyone takes them: both answered, one activation.
  EXPECT_EQ(exchange(socket(), 'S'), 'K');
  EXPECT_EQ(exchange(socket(), 'S'), 'K');
  EXPECT_TRUE(activation_arrives(*first));
  // Three polling periods, long enough for a second queued activation to show up if requests were
  // counted.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(first->take_activation());
}

TEST_F(SingleInstanceTest, AnyOtherByteGetsNoReplyAndNoActivation) {
  auto first = primary();
  ASSERT_TRUE(first);
  EXPECT_EQ(exchange(socket(), 'X'), std::nullopt);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(first->take_activation());
  EXPECT_EQ(exchange(socket(), 'S'), 'K') << "the server keeps serving";
}

TEST_F(SingleInstanceTest, ReleaseRemovesItsOwnSocketAndLetsTheNextPrimaryIn) {
  // The temporary instance is released at once. The later primary() succeeds only if the lock was
  // given up as well as the socket file.
  primary().reset();
  EXPECT_FALSE(std::filesystem::exists(socket()));
  auto next = primary();
  ASSERT_TRUE(next);
  EXPECT_EQ(exchange(socket(), 'S'), 'K');
}

TEST_F(SingleInstanceTest, ANewerSocketIsNotRemovedAtRelease) {
  auto first = primary();
  ASSERT_TRUE(first);
  // bind fails on a path that exists, so the first instance's file must go before another socket
  // can take its name.
  std::filesystem::remove(socket());
  OwnedFd other(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(socket()));
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
  std::filesystem::create_directory(runtime());
  // create_directory leaves the mode to the umask, and anything but 0700 would be refused before
  // the stale socket is reached.
  std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
  corvanta::testing::write_file(socket(), "left behind");
  auto first = primary();
  ASSERT_TRUE(first);
  EXPECT_EQ(exchange(socket(), 'S'), 'K');
}

TEST_F(SingleInstanceTest, APrimaryThatHasNotBoundYetIsReportedAsStarting) {
  std::filesystem::create_directory(runtime());
  std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
  OwnedFd lock(::open((runtime() / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // A flock belongs to the open file description, so it conflicts with another open of the same
  // file even inside this process. With the lock taken and no socket present, the caller can
  // neither become primary nor reach one.
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const auto started = std::chrono::steady_clock::now();
  auto outcome = acquire_single_instance(runtime());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "primary instance is starting or unresponsive");
  std::cout << "reported after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms\n";
}

TEST_F(SingleInstanceTest, UnsafeRuntimeDirectoryAndLockAreRefusedAndNotRepaired) {
  std::filesystem::create_directory(runtime());
  ::chmod(runtime().c_str(), 0755);
  auto open_dir = acquire_single_instance(runtime());
  ASSERT_FALSE(open_dir);
  EXPECT_EQ(open_dir.error().text, "directory must be owned by this user with mode 0700");
  EXPECT_EQ(mode_of(runtime()), 0755u);

  ::chmod(runtime().c_str(), 0700);
  corvanta::testing::write_file(runtime() / "app.lock", "");
  ::chmod((runtime() / "app.lock").c_str(), 0644);
  auto open_lock = acquire_single_instance(runtime());
  ASSERT_FALSE(open_lock);
  EXPECT_EQ(open_lock.error().text, "unsafe app lock");
  EXPECT_EQ(mode_of(runtime() / "app.lock"), 0644u);

  ::chmod((runtime() / "app.lock").c_str(), 0600);
  // The mode is right again, so only the link count of 2 is left to cause the refusal.
  std::filesystem::create_hard_link(runtime() / "app.lock", dir / "second-link");
  EXPECT_EQ(acquire_single_instance(runtime()).error().text, "unsafe app lock");
  std::filesystem::remove(dir / "second-link");

  std::filesystem::remove(runtime() / "app.lock");
  // The link's target does not exist. Opening through the link with O_CREAT would create it, so
  // its absence afterwards shows that the link was not followed.
  std::filesystem::create_symlink(dir / "elsewhere", runtime() / "app.lock");
  EXPECT_FALSE(acquire_single_instance(runtime()));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST_F(SingleInstanceTest, AnotherUsersConnectionIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto first = primary();
  ASSERT_TRUE(first);
  // Let the other user reach the socket, so only the credential check stands.
  ::chmod(dir.path().c_str(), 0711);
  ::chmod(runtime().c_str(), 0711);
  ::chmod(socket().c_str(), 0666);
  const std::string path = socket().string();
  pid_t child = ::fork();
  // The child leaves through _exit so that it runs no destructors or test teardown on the parent's
  // directory and socket.
  if (child == 0) {
    // The group is changed first, because after giving up root's user id the process may no longer
    // change its groups.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    char answer = 0;
    ::_exit(static_cast<int>(exchange_with(path.c_str(), 'S', answer)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Exchange::NoAnswer)) << "connected, and closed without a reply";
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(first->take_activation());
}

}  // namespace
}  // namespace corvanta::app::startup
