/*
 * Checks the activation rules at three levels: the pid parser and the environment test as pure
 * functions, the listener test against real sockets in a scratch directory, and activation as a
 * whole in a refused case. The listener cases start from a valid setup and spoil one property at a
 * time, so a refusal can be traced to that property.
 */
#include "src/helper/broker/socket_activation.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/base/owned_fd.hpp"

namespace corvanta::helper::broker {
namespace {


TEST(SocketActivationTest, ListenPidIsAPlainUnsigned32BitNumber) {
  EXPECT_EQ(parse_listen_pid("1234"), 1234u);
  EXPECT_EQ(parse_listen_pid("+1234"), 1234u);
  EXPECT_EQ(parse_listen_pid("4294967295"), 4294967295u);
  // One plus is stripped and no more, which is why "++1" fails; 4294967296 is one above the 32-bit
  // maximum.
  for (const char* bad : {"", "+", "-1234", "1234 ", " 1234", "12a4", "4294967296", "++1"})
    EXPECT_EQ(parse_listen_pid(bad), std::nullopt) << bad;
}

TEST(SocketActivationTest, EnvironmentMustNameThisProcessAndOneDescriptor) {
  EXPECT_TRUE(activation_environment_valid(0, 1234, "1234", "1"));
  EXPECT_TRUE(activation_environment_valid(0, 1234, "+1234", "1"));
  EXPECT_FALSE(activation_environment_valid(1000, 1234, "1234", "1")) << "not root";
  EXPECT_FALSE(activation_environment_valid(0, 1234, nullptr, "1"));
  EXPECT_FALSE(activation_environment_valid(0, 1234, "1235", "1"));
  EXPECT_FALSE(activation_environment_valid(0, 1234, "1234", nullptr));
  for (const char* fds : {"2", "01", "", "1 "}) EXPECT_FALSE(activation_environment_valid(0, 1234, "1234", fds)) << fds;
  // The byte 0xff occurs nowhere in UTF-8, so the text is turned down before its digits are
  // parsed.
  EXPECT_FALSE(activation_environment_valid(0, 1234, "12\xff", "1")) << "not UTF-8";
}

// A listener in a scratch directory with the modes the helper wants, owned by
// whoever runs the test.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvanta-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    spec_.directory = pattern;
    spec_.socket_path = spec_.directory + "/helper.sock";
    spec_.owner = ::geteuid();
    // mkdtemp creates the directory with mode 0700, which validate_listener would refuse.
    ASSERT_EQ(::chmod(spec_.directory.c_str(), 0755), 0);
  }
  void TearDown() override { std::filesystem::remove_all(spec_.directory); }

  // Binding creates the socket file, and closing the returned descriptor does not delete it. A
  // caller that wants a second socket at the same path must unlink the first, or the bind fails.
  // An empty path selects the one in spec_.
  OwnedFd make_listener(int type = SOCK_SEQPACKET, bool listen = true, const std::string& path = "") {
    OwnedFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string bound = path.empty() ? spec_.socket_path : path;
    std::strncpy(address.sun_path, bound.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (listen) {
      EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
    ::chmod(bound.c_str(), 0666);
    return fd;
  }

  ListenerSpec spec_;
};

TEST_F(ListenerTest, AcceptsTheListeningSequencedPacketSocket) {
  OwnedFd fd = make_listener();
  EXPECT_TRUE(validate_listener(fd.get(), spec_).has_value());
}

TEST_F(ListenerTest, RefusesOtherSocketsPathsAndModes) {
  const std::string invalid = "invalid root helper listener";
  {
    OwnedFd stream = make_listener(SOCK_STREAM);
    EXPECT_EQ(validate_listener(stream.get(), spec_).error().text(), invalid);
  }
  ::unlink(spec_.socket_path.c_str());
  {
    OwnedFd not_listening = make_listener(SOCK_SEQPACKET, false);
    EXPECT_EQ(validate_listener(not_listening.get(), spec_).error().text(), invalid);
  }
  ::unlink(spec_.socket_path.c_str());
  {
    // Nothing exists at the expected path by now, yet the error is the listener text, since the
    // bound name is compared before any lstat.
    OwnedFd elsewhere = make_listener(SOCK_SEQPACKET, true, spec_.directory + "/other.sock");
    EXPECT_EQ(validate_listener(elsewhere.get(), spec_).error().text(), invalid);
  }
  OwnedFd fd = make_listener();
  ASSERT_EQ(::chmod(spec_.socket_path.c_str(), 0660), 0);
  EXPECT_EQ(validate_listener(fd.get(), spec_).error().text(), invalid);
  ASSERT_EQ(::chmod(spec_.socket_path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(spec_.directory.c_str(), 0775), 0);
  EXPECT_EQ(validate_listener(fd.get(), spec_).error().text(), invalid);
  ASSERT_EQ(::chmod(spec_.directory.c_str(), 0755), 0);
  // With both modes restored only the owner differs; the expectation is shifted, because changing
  // the real owner would need privileges.
  spec_.owner = spec_.owner + 1;
  EXPECT_EQ(validate_listener(fd.get(), spec_).error().text(), invalid) << "owned by another uid";
}

TEST_F(ListenerTest, UnreadableMetadataIsTheSystemError) {
  OwnedFd fd = make_listener();
  ListenerSpec moved = spec_;
  // The socket still passes its own checks, so the failure comes from lstat on the directory, with
  // ENOENT as code 2.
  moved.directory = spec_.directory + "/missing";
  EXPECT_EQ(validate_listener(fd.get(), moved).error().text(), "No such file or directory (os error 2)");
}

TEST(SocketActivationTest, StartedByHandIsInvalidActivation) {
  ::unsetenv("LISTEN_PID");
  // A missing variable reaches the check as null and is refused before descriptor 3 is touched.
  EXPECT_EQ(activate_listener().error().text(), "invalid helper socket activation");
}

}  // namespace
}  // namespace corvanta::helper::broker
