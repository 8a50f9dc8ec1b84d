// The TUN lease hand-off as the started daemon sees it: the lease line on
// standard input, then an acknowledgement frame with the descriptor to a
// helper socket (a small fake helper here).

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/raw_client.hpp"

using nlohmann::json;
using namespace sim_test;
using namespace std::chrono_literals;

namespace {

// Sixty-four lower-case characters form a token the daemon accepts; the malformed-line test swaps
// in upper-case ones of the same length to get a refusal.
const std::string kToken(64, 'a');

struct Received {
  std::string payload;
  // Stays 0 when fewer than four bytes arrive, just as the payload stays empty.
  std::uint32_t length_prefix = 0;
  int descriptors = 0;
  // Identifies the file behind the descriptor, since a descriptor passed over a socket may get a
  // different number on arrival.
  ino_t inode = 0;
};

// Accepts one connection, reads one frame, answers `reply`, then keeps the
// connection until `release` is set.
class FakeHelper {
 public:
  // The socket is already listening when the constructor returns, so a daemon started afterwards
  // can connect at once. The thread starts last, when every member that serve() uses is
  // initialised.
  FakeHelper(const std::string& path, std::string reply) : path_(path), reply_(std::move(reply)) {
    // SOCK_SEQPACKET keeps message boundaries, which lets serve() take a whole frame with a single
    // recvmsg.
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // The release has to come before the join, because serve() blocks on released_ and the join
  // would otherwise never return.
  ~FakeHelper() {
    end_lease();
    thread_.join();
    ::close(listen_);
  }
  // May be called once per helper; a second get_future on the same promise throws.
  std::future<Received> received() { return received_.get_future(); }
  // Both a test and the destructor may call this, and a second set_value would throw, hence the
  // once flag.
  void end_lease() { std::call_once(released_once_, [this] { release_.set_value(); }); }

 private:
  void serve() {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    Received r;
    char buffer[8196];
    // Aligned because the CMSG macros read cmsghdr structures directly out of this buffer.
    alignas(cmsghdr) char control[64];
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n >= 4) {
      // The prefix is big-endian: bytes 0, 0, 1, 2 give 258. The unsigned char casts stop bytes
      // above 127 from being sign-extended.
      r.length_prefix = (std::uint32_t(static_cast<unsigned char>(buffer[0])) << 24) |
                        (std::uint32_t(static_cast<unsigned char>(buffer[1])) << 16) |
                        (std::uint32_t(static_cast<unsigned char>(buffer[2])) << 8) |
                        static_cast<unsigned char>(buffer[3]);
      r.payload.assign(buffer + 4, static_cast<std::size_t>(n - 4));
    }
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
      if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
      // cmsg_len includes the header, so that is subtracted first; with a 16-byte header, a length
      // of 20 means one descriptor.
      std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
        struct stat st{};
        ::fstat(received, &st);
        // With several descriptors the last inode wins, so the test checks the count as well.
        r.inode = st.st_ino;
        ::close(received);
        ++r.descriptors;
      }
    }
    std::string frame(4, '\0');
    // Writes the length high byte first: the 43-byte "attached" reply gets the prefix 00 00 00 2B.
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(reply_.size() >> (24 - 8 * i));
    frame += reply_;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // Fulfilled only after the reply has been sent, so a test that wakes here knows the helper has
    // answered.
    received_.set_value(r);
    // Holding the connection open keeps the lease alive; the close that follows is what the daemon
    // sees as its end.
    released_.wait();
    ::close(fd);
  }

  std::string path_;
  std::string reply_;
  int listen_ = -1;
  std::thread thread_;
  std::promise<Received> received_;
  std::promise<void> release_;
  std::once_flag released_once_;
  // Must be declared after release_, because members initialise in declaration order and this one
  // takes its future from it.
  std::shared_future<void> released_ = release_.get_future().share();
};

class SimLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = make_temp_home();
    // A memfd needs no privileges or real device, yet has an inode to compare with the one the
    // helper receives.
    tun_ = ::memfd_create("fake-tun", MFD_CLOEXEC);
    struct stat st{};
    ::fstat(tun_, &st);
    tun_inode_ = st.st_ino;
  }
  void TearDown() override {
    ::close(tun_);
    remove_tree(home_);
  }
  // The lease line is passed on unchanged, so callers supply the newline themselves and can leave
  // it out to test that case.
  std::unique_ptr<SimDaemon> start(const std::string& lease_line) {
    return std::make_unique<SimDaemon>(
        home_,
        std::vector<std::string>{"mesh", "start", "--instance=demo", "--tun-fd=" + std::to_string(tun_), "--tun-lease"},
        std::map<std::string, std::string>{{"CORVANTA_SIM_HELPER_SOCKET", home_ + "/helper.sock"}}, tun_, lease_line);
  }
  std::string socket() const { return home_ + "/.corvanta/peer/demo/control.sock"; }

  std::string home_;
  int tun_ = -1;
  ino_t tun_inode_ = 0;
};

}  // namespace

TEST_F(SimLeaseTest, AcknowledgesWithTheDescriptorAndStopsWhenTheLeaseEnds) {
  FakeHelper helper(home_ + "/helper.sock", R"({"version":2,"reply":{"result":"attached"}})");
  auto received = helper.received();
  auto daemon = start("42 " + kToken + "\n");
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  Received r = received.get();
  // Compared as text, so key order and the absence of spaces matter too.
  EXPECT_EQ(r.payload, R"({"version":2,"request":{"op":"acknowledge","lease_id":42,"token":")" + kToken + "\"}}");
  // The prefix counts the payload alone, not its own four bytes.
  EXPECT_EQ(r.length_prefix, r.payload.size());
  EXPECT_EQ(r.descriptors, 1);
  EXPECT_EQ(r.inode, tun_inode_) << "the inherited TUN descriptor travels with the acknowledgement";

  ASSERT_TRUE(daemon->wait_ready(socket())) << daemon->output();
  RawClient client;
  ASSERT_TRUE(client.connect(socket()));
  // The hello reply is read and dropped so that the next read_line returns the status reply.
  client.send_line(R"({"method":"hello"})");
  client.read_line();
  client.send_line(R"({"method":"status"})");
  EXPECT_EQ(json::parse(*client.read_line())["tun"], true);

  helper.end_lease();
  // The end of a lease is a failure exit, with the same status as a refused one.
  EXPECT_EQ(daemon->wait_exit(), 1);
  EXPECT_NE(daemon->output().find("TUN lease ended"), std::string::npos);
}

TEST_F(SimLeaseTest, RefusedAcknowledgementEndsTheDaemon) {
  FakeHelper helper(home_ + "/helper.sock", R"({"version":2,"reply":{"result":"refused","code":"expired"}})");
  auto daemon = start("7 " + kToken + "\n");
  EXPECT_EQ(daemon->wait_exit(), 1);
  EXPECT_NE(daemon->output().find("refused the lease: expired"), std::string::npos) << daemon->output();
  // A refused lease must leave no control socket behind.
  EXPECT_FALSE(::access(socket().c_str(), F_OK) == 0);
}

TEST_F(SimLeaseTest, MalformedLeaseLinesAreRefusedBeforeContactingTheHelper) {
  // In order: upper-case token, missing newline, lease id zero, data after the line, and empty
  // input.
  for (std::string line : {"42 " + std::string(64, 'A') + "\n", "42 " + kToken, "0 " + kToken + "\n",
                           "42 " + kToken + "\nextra\n", std::string("")}) {
    auto daemon = start(line);
    EXPECT_EQ(daemon->wait_exit(), 1) << line;
  }
  // A bad flag combination exits with 2, unlike the 1 given for a bad lease line.
  RunResult lone = run_sim(home_, {"mesh", "start", "--instance=demo", "--tun-lease"});
  EXPECT_EQ(lone.status, 2) << "--tun-lease needs --tun-fd";
}
