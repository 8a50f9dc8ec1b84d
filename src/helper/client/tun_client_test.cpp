// The helper connection: the socket checks before and after connecting, and
// one exchange with its reply checks, refusals and descriptor handling,
// against a scripted helper on a socket pair.
#include "src/helper/client/tun_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <filesystem>

#include "core/base/testing/temp_dir.hpp"
#include "src/helper/client/testing/fake_helper.hpp"

namespace corvanta::helper::client {
namespace {

using protocol::Reply;
using protocol::Request;
using testing::FakeHelper;
using testing::frame;
using testing::opened_reply;

const Request kStatus{Request::Status{}};

// A helper directory in a temporary place, laid out as the real one: the
// directory root's with mode 0755, the socket root's with mode 0666.
class HelperDirectory {
 public:
  HelperDirectory() {
    directory_ = temp_.path() / "run";
    // The umask affects both this call and bind, while the client compares modes exactly. With
    // umask 022, bind would leave the socket at 0755 instead of 0666, so chmod follows each of
    // them.
    std::filesystem::create_directory(directory_);
    ::chmod(directory_.c_str(), 0755);
    socket_path_ = directory_ / kHelperSocketName;
    // Non-blocking, so that connected() answers at once when nobody has connected.
    listener_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path_.c_str());
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    ::chmod(socket_path_.c_str(), 0666);
  }

  // Kept out of the constructor because the backlog and the listening process matter to some
  // tests, which call ::listen on listener() themselves.
  void listen() { ::listen(listener_.get(), 4); }
  int listener() const { return listener_.get(); }
  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }
  const std::filesystem::path& scratch() const { return temp_.path(); }

  // Whether any connection reached the listener.
  bool connected() {
    // Takes one waiting connection off the queue and closes it on return, so a second call would
    // report a different connection.
    OwnedFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return accepted.valid();
  }

 private:
  corvanta::testing::TempDir temp_;
  std::filesystem::path directory_;
  std::filesystem::path socket_path_;
  OwnedFd listener_;
};

// Folds success and failure into one string, so a comparison that fails prints the unexpected
// outcome.
std::string error_text(const Expected<TunClient, TunClientError>& result) {
  return result ? "connected" : result.error().text();
}

TEST(ConnectTunHelper, MissingDirectoryIsAnIoErrorWithTheSystemsText) {
  // The lookup of the directory itself fails first, with ENOENT, which is error 2.
  corvanta::testing::TempDir temp;
  EXPECT_EQ(error_text(connect_tun_helper_at(temp.path() / "absent")),
            "TUN helper I/O: No such file or directory (os error 2)");
}

TEST(ConnectTunHelper, WrongModesOwnersOrLinksConnectNothing) {
  struct Case {
    const char* name;
    std::function<void(HelperDirectory&)> spoil;
  };
  // Run as root, each case breaks one property of an otherwise acceptable layout. For another user
  // the owner check already refuses the paths, so the chown calls that then fail do not change the
  // expected text.
  const Case cases[] = {
      {"group-writable directory", [](HelperDirectory& h) { ::chmod(h.directory().c_str(), 0775); }},
      {"sticky directory", [](HelperDirectory& h) { ::chmod(h.directory().c_str(), 01755); }},
      {"private socket", [](HelperDirectory& h) { ::chmod(h.socket_path().c_str(), 0600); }},
      {"socket behind a link",
       [](HelperDirectory& h) {
         auto real = h.scratch() / "real.sock";
         std::filesystem::rename(h.socket_path(), real);
         // The link itself is what lstat sees, so its type and mode differ although the socket
         // behind it kept the right owner and mode.
         std::filesystem::create_symlink(real, h.socket_path());
       }},
      {"socket of another user", [](HelperDirectory& h) { (void)::lchown(h.socket_path().c_str(), 65534, 65534); }},
      {"directory of another user", [](HelperDirectory& h) { (void)::chown(h.directory().c_str(), 65534, 65534); }},
  };
  for (const Case& c : cases) {
    HelperDirectory helper;
    helper.listen();
    c.spoil(helper);
    EXPECT_EQ(error_text(connect_tun_helper_at(helper.directory())),
              "TUN contract refused: AuthorizationUnavailable")
        << c.name;
    // The listener was ready to take a connection, so finding none shows that the refusal came
    // before the connect.
    EXPECT_FALSE(helper.connected()) << c.name;
  }
}

TEST(ConnectTunHelper, RootHelperIsConnectedWithItsTimeouts) {
  if (::geteuid() != 0) GTEST_SKIP() << "the socket must be root's";
  HelperDirectory helper;
  helper.listen();
  // Nothing has to accept in the meantime: a Unix connect completes once it is queued in the
  // backlog. The peer is this very process, running as root.
  auto client = connect_tun_helper_at(helper.directory());
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_TRUE(helper.connected());
}

TEST(ConnectTunHelper, AFullBacklogFailsTheConnectWithinItsLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "the socket must be root's";
  HelperDirectory helper;
  ::listen(helper.listener(), 0);
  // One connection waiting to be accepted fills a backlog of 0.
  OwnedFd waiting(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, helper.socket_path().c_str());
  // The socket is non-blocking, so a backlog that was already full would fail this assertion
  // instead of hanging the test.
  ASSERT_EQ(::connect(waiting.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // The one-second limit runs out in connect, which reports EAGAIN, error 11. With the default
  // limit the test would wait 125 seconds.
  EXPECT_EQ(error_text(connect_tun_helper_at(helper.directory(), std::chrono::seconds(1))),
            "TUN helper I/O: Resource temporarily unavailable (os error 11)");
}

TEST(ConnectTunHelper, PeerThatIsNotRootIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to listen as another user";
  HelperDirectory helper;
  // Lets the child tell the parent that it is listening; connecting earlier would be refused by
  // the kernel and give an I/O error instead.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The peer credentials are those of the process that started listening.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after giving up the root user id the process may no longer
    // change its group ids.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
    ::listen(helper.listener(), 4);
    char byte = 'R';
    (void)::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exits early, this read returns 0 and the assertion fails instead of blocking,
  // because the parent has already closed its own write end.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The socket was bound by root before the fork and has the right modes, so the path checks pass
  // and the refusal comes from the peer's credentials.
  EXPECT_EQ(error_text(connect_tun_helper_at(helper.directory())), "TUN contract refused: AuthorizationUnavailable");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(HelperCall, SendsOneVersionedRequestAndReturnsTheReply) {
  // Declared before the client, so it is destroyed after it; its destructor shuts its end down and
  // joins the serving thread.
  FakeHelper helper({frame(Reply{Reply::Status{{3, 9}, true}})});
  TunClient client = helper.client();
  auto answer = helper_call(client, kStatus);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  auto* status = std::get_if<Reply::Status>(&answer->reply.body);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->own_leases, (std::vector<uint64_t>{3, 9}));
  EXPECT_FALSE(answer->descriptor.valid());
  // The fake records a request before it answers, so the request is already there once helper_call
  // has returned. The exact text pins the version and the field order.
  EXPECT_EQ(helper.requests(), std::vector<std::string>{R"({"version":2,"request":{"op":"status"}})"});
}

TEST(HelperCall, RefusalsNameTheirCode) {
  const std::pair<std::string, std::string> cases[] = {
      {"authorization_denied", "TUN helper refused: AuthorizationDenied"},
      {"invalid_request", "TUN helper refused: InvalidRequest"},
      {"in_use", "TUN helper refused: InUse"},
      {"expired", "TUN helper refused: Expired"},
      {"native_failure", "TUN helper refused: NativeFailure"},
      {"unknown", "TUN helper refused: Unknown"},
      {"overheated", "TUN helper refused: Unknown"},
  };
  for (const auto& [word, text] : cases) {
    // Written as raw JSON because the cases include a word the protocol does not know:
    // "overheated" must come out as Unknown, not as a malformed reply.
    FakeHelper helper({frame(R"({"version":2,"reply":{"result":"refused","code":")" + word + R"("}})")});
    TunClient client = helper.client();
    auto answer = helper_call(client, kStatus);
    ASSERT_FALSE(answer.has_value()) << word;
    EXPECT_EQ(answer.error().text(), text);
  }
}

TEST(HelperCall, BrokenRepliesBreakTheContractAndCloseTheirDescriptors) {
  // A valid reply that the next lines spoil in one place each, so that a failure can be put down
  // to that change.
  std::string opened = protocol::encode_reply({protocol::kProtocolVersion, opened_reply()});
  std::string long_name = opened;
  // Nine characters become sixteen, one more than the fifteen a Linux interface name can have
  // beside its terminating zero.
  long_name.replace(long_name.find("corvanta0"), 9, "sixteen-chars-xx");
  std::string version_3 = opened;
  version_3.replace(version_3.find("\"version\":2"), 11, "\"version\":3");
  testing::Packet oversized = frame(std::string(8193, ' '));
  // Carries a descriptor too, so a packet refused for its length must still have what came with it
  // closed.
  testing::Packet truncated = frame(std::string(9000, ' '), 1);
  struct Case {
    const char* name;
    testing::Packet reply;
    const char* text;
  };
  // The disagreeing prefix announces 9 bytes before the 2 of "{}", and the literal's size is given
  // because it begins with zero bytes. The version, interface name and lease id cases carry the
  // one descriptor an opened reply needs, so that its absence is not what fails.
  const Case cases[] = {
      {"payload of 8193 bytes", oversized, "TUN contract refused: FrameLength"},
      {"packet cut by the kernel", truncated, "TUN contract refused: FrameLength"},
      {"length prefix disagrees", testing::Packet{std::string("\0\0\0\x09{}", 6), 0},
       "TUN contract refused: FrameLength"},
      {"opened without descriptor", frame(opened), "TUN contract refused: DeviceKind"},
      {"handoff_pending with descriptor", frame(Reply{Reply::HandoffPending{}}, 1), "TUN contract refused: DeviceKind"},
      {"nine descriptors", frame(opened, 9), "TUN contract refused: DeviceKind"},
      {"version 3", frame(version_3, 1), "TUN contract refused: Version"},
      {"interface name of 16 characters", frame(long_name, 1), "TUN contract refused: Malformed"},
      {"unknown result", frame(R"({"version":2,"reply":{"result":"exploded"}})"), "TUN contract refused: Malformed"},
      {"lease id 0", frame(Reply{opened_reply(0)}, 1), "TUN contract refused: DeviceParameters"},
  };
  for (const Case& c : cases) {
    FakeHelper helper({c.reply});
    TunClient client = helper.client();
    auto answer = helper_call(client, kStatus);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().text(), c.text) << c.name;
    // The fake keeps the read ends of its pipes, and poll reports a hang-up there once no write
    // end is open. A case without descriptors passes trivially.
    EXPECT_TRUE(helper.descriptors_released()) << c.name;
  }
}

TEST(HelperCall, HelperThatHangsUpIsAFrameLengthFailure) {
  // The fake still reads the request before it shuts down, so the first send succeeds and the
  // failure shows up in the receive.
  FakeHelper helper({testing::Packet{.hang_up = true}});
  TunClient client = helper.client();
  auto answer = helper_call(client, kStatus);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "TUN contract refused: FrameLength");
  // Sending on a connection the helper has closed is an I/O error.
  auto again = helper_call(client, kStatus);
  ASSERT_FALSE(again.has_value());
  // Reaching the send shows that the failed exchange did not poison the lock. Getting an error
  // back also shows that the write raised no SIGPIPE, which would have ended the test process.
  EXPECT_EQ(again.error().text(), "TUN helper I/O: Broken pipe (os error 32)");
}

TEST(HelperCall, PoisonedClientRefusesEveryLaterExchange) {
  FakeHelper helper({});
  TunClient client = helper.client();
  client.poison_for_testing();
  auto answer = helper_call(client, kStatus);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "TUN helper I/O: TUN client poisoned");
  // The lock is tried before the request is encoded or the socket is touched, so the helper
  // receives nothing.
  EXPECT_TRUE(helper.requests().empty());
}

TEST(TunClient, DroppingTheClientEndsTheConnectionAtOnce) {
  FakeHelper helper({});
  {
    TunClient client = helper.client();
    // The moved-from client has no socket left and its destructor does nothing; the shutdown comes
    // from this one at the end of the block.
    TunClient moved = std::move(client);
  }
  EXPECT_TRUE(helper.wait_closed());
}

}  // namespace
}  // namespace corvanta::helper::client
