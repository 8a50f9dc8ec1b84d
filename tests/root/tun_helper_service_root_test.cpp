// corvanta-tun-helper end to end: started by systemd-socket-activate on a
// private /run, asking our logind and polkit stand-ins on the private system
// bus, serving unprivileged clients that each live in a network namespace of
// their own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "src/helper/identity/process_identity.hpp"
#include "src/helper/protocol/messages.hpp"
#include "src/helper/protocol/transport.hpp"
#include "tests/support/root_test_support.hpp"

namespace corvanta::helper {
namespace {

using namespace std::chrono_literals;
using protocol::Reply;
using protocol::Request;

constexpr char kSocketPath[] = "/run/corvanta-tun/helper.sock";
constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

using corvanta::testing::Channel;
using corvanta::testing::shell;
using corvanta::testing::eventually;
using corvanta::testing::lingering_tcp_socket;

void busctl(const std::string& arguments) {
  auto [ok, output] = shell("busctl --system " + arguments + " 2>&1");
  ASSERT_TRUE(ok) << arguments << ": " << output;
}

bool name_owned(const std::string& name) {
  auto [ok, output] = shell("busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
                            "NameHasOwner s " + name + " 2>/dev/null");
  return ok && output.find("true") != std::string::npos;
}


pid_t fork_process(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

// Root leaves the process for `uid`, dumpable so that its /proc entry is its own.
void become(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
      ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
    ::_exit(90);
}

OwnedFd connect_helper() {
  OwnedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kSocketPath);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return OwnedFd();
  return fd;
}

// Sends a request and reads the reply: the result word, or "refused:<code>".
std::string exchange(int fd, Request request, int descriptor = -1, transport::CheckedReply* out = nullptr) {
  std::string payload = protocol::encode_helper_request(protocol::Envelope{protocol::kProtocolVersion, std::move(request)});
  if (!transport::send_frame(fd, payload, descriptor)) return "send failed";
  auto frame = transport::receive_frame(fd);
  if (!frame) return "receive failed: " + frame.error().text();
  auto reply = transport::check_helper_reply(frame->payload, std::move(frame->descriptors), frame->flags);
  if (!reply) return "bad reply: " + reply.error().text();
  std::string word(reply->envelope.reply.result());
  if (auto* refused = std::get_if<Reply::Refused>(&reply->envelope.reply.body))
    word += ":" + std::string(protocol::refusal_word(refused->code));
  if (out) *out = std::move(*reply);
  return word;
}

Request open_request(const std::string& instance, const std::string& cidr = "10.77.0.0/16") {
  return Request{Request::Open{instance, {cidr.substr(0, cidr.rfind('.')) + ".5", cidr, 1400}}};
}

std::string lease_line(const Reply::Opened& opened) {
  return std::to_string(opened.lease_id) + " " + protocol::token_text(opened.token);
}

std::pair<uint64_t, protocol::LeaseToken> parse_lease_line(const std::string& line) {
  std::istringstream in(line);
  uint64_t id = 0;
  std::string token_text;
  in >> id >> token_text;
  auto token = protocol::parse_lease_token(json::Value(token_text));
  return {id, token ? *token : protocol::LeaseToken{}};
}

// The application's side of a lease: open, start the daemon as a child, hand
// the lease off to it and pass it the lease line, then wait until told to end.
// `daemon` runs in the child with the TUN descriptor it inherited.
void open_and_hand_off(const Channel& in, const Channel& out, const Channel& to_daemon,
                       const std::function<void(int connection)>& after_open,
                       const std::function<void(int tun, uint64_t id, const protocol::LeaseToken&)>& daemon) {
  OwnedFd connection = connect_helper();
  transport::CheckedReply opened;
  out.send(exchange(connection.get(), open_request("default"), -1, &opened));
  if (!opened.descriptor) ::_exit(95);
  auto& body = std::get<Reply::Opened>(opened.envelope.reply.body);
  if (after_open) after_open(connection.get());
  int tun = opened.descriptor.get();
  pid_t child = fork_process([&] {
    auto [id, token] = parse_lease_line(to_daemon.receive());
    daemon(tun, id, token);
  });
  out.send("daemon " + std::to_string(child));
  if (in.receive() != "go") ::_exit(93);
  auto handle = identity::read_process_identity(static_cast<uint32_t>(child), ::getuid());
  if (!handle) ::_exit(94);
  out.send(exchange(connection.get(), Request{Request::Handoff{body.lease_id, body.token, (*handle)->identity}}));
  to_daemon.send(lease_line(body));
  in.receive(60s);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

class TunHelperServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = corvanta::testing::helper_test_skip_reason()) GTEST_SKIP() << *reason;
    ASSERT_TRUE(corvanta::testing::enter_private_helper_run());

    logind_ = start_mock("corvanta_logind.py", "org.freedesktop.login1");
    polkit_ = start_mock("corvanta_polkit.py", "org.freedesktop.PolicyKit1");
    busctl("call org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority org.freedesktop.DBus.Mock "
           "SetAnswer s allow");
    add_session("c1", kUser, true);
    start_helper();
  }

  void TearDown() override {
    if (helper_ > 0) {
      ::kill(helper_, SIGTERM);
      int status = 0;
      ::waitpid(helper_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper status " << status << "\n" << helper_log();
    }
    for (pid_t pid : {logind_, polkit_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t start_mock(const std::string& template_name, const std::string& bus_name) {
    std::string path = std::string(CORVANTA_TESTS_DIR) + "/dbus/" + template_name;
    pid_t pid = fork_process([&] {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--system", "--template", path.c_str(), nullptr);
    });
    EXPECT_TRUE(eventually([&] { return name_owned(bus_name); })) << bus_name;
    return pid;
  }

  // The socket is made by systemd-socket-activate, which starts the helper
  // only on the first connection; the mode is set before that.
  void start_helper() {
    log_path_ = "/run/helper.log";
    helper_ = fork_process([&] {
      int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(log, STDERR_FILENO);
      ::dup2(log, STDOUT_FILENO);
      ::execl("/usr/bin/systemd-socket-activate", "systemd-socket-activate", "--seqpacket", "-l", kSocketPath, "-E",
              "DBUS_SYSTEM_BUS_ADDRESS", "-E", "ASAN_OPTIONS", "-E", "UBSAN_OPTIONS", CORVANTA_TUN_HELPER, nullptr);
    });
    struct stat info {};
    ASSERT_TRUE(eventually([&] { return ::lstat(kSocketPath, &info) == 0; }));
    ASSERT_EQ(::chmod(kSocketPath, 0666), 0);
  }

  std::string helper_log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void add_session(const std::string& id, uid_t uid, bool active) {
    busctl("call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.DBus.Mock AddTestSession subbst " +
           id + " " + std::to_string(uid) + (active ? " true" : " false") + " false " +
           (active ? "active" : "online") + " 777");
  }

  // Puts a process into a session and tells polkit to grant it.
  void admit(pid_t pid, uid_t uid, const std::string& session = "c1") {
    busctl("call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.DBus.Mock AttachProcess us " +
           std::to_string(pid) + " " + session);
    auto handle = identity::read_process_identity(static_cast<uint32_t>(pid), uid);
    ASSERT_TRUE(handle.has_value()) << handle.error().text();
    busctl("call org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority org.freedesktop.DBus.Mock "
           "ExpectSubject uti " + std::to_string(pid) + " " + std::to_string((*handle)->identity.start_ticks) + " " +
           std::to_string(uid));
  }

  // The names of the TUN devices in a process's network namespace.
  static std::string tun_devices(pid_t pid) {
    auto [ok, output] = shell("nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ip -o link show 2>&1");
    if (!ok) return "gone";
    std::string names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      auto start = line.find(": cvt");
      if (start != std::string::npos) names += line.substr(start + 2, 13) + " ";
    }
    return names;
  }

  // An unprivileged application in a network namespace of its own; it runs
  // `body` once the test has put it into a session.
  pid_t start_app(const Channel& to_app, const Channel& from_app, uid_t uid,
                  const std::function<void(const Channel&, const Channel&)>& body) {
    pid_t pid = fork_process([&] {
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(91);
      become(uid);
      from_app.send("ready");
      if (to_app.receive() != "go") ::_exit(92);
      body(to_app, from_app);
    });
    EXPECT_EQ(from_app.receive(), "ready");
    return pid;
  }

  // Puts the daemon the application reports into its session and lets the
  // application hand off; the daemon's pid.
  pid_t admit_daemon(const Channel& to_app, const Channel& from_app) {
    std::string line = from_app.receive();
    EXPECT_EQ(line.rfind("daemon ", 0), 0u) << line;
    if (line.rfind("daemon ", 0) != 0) return -1;
    pid_t daemon = std::stoi(line.substr(7));
    admit(daemon, kUser);
    to_app.send("go");
    return daemon;
  }

  static void reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  pid_t logind_ = -1;
  pid_t polkit_ = -1;
  pid_t helper_ = -1;
  std::string log_path_;
};

TEST_F(TunHelperServiceTest, OpenHandOffAcknowledgeAndReleaseOnTheDaemonsConnection) {
  Channel to_app, from_app, to_daemon, from_daemon;
  pid_t app = start_app(to_app, from_app, kUser, [&](const Channel& in, const Channel& out) {
    open_and_hand_off(
        in, out, to_daemon,
        [&](int connection) { out.send(exchange(connection, open_request("default", "10.88.0.0/16"))); },
        [&](int tun, uint64_t id, const protocol::LeaseToken& token) {
          OwnedFd own = connect_helper();
          from_daemon.send(exchange(own.get(), Request{Request::Acknowledge{id, token}}, tun));
          to_daemon.receive(60s);  // holds the lease until told to go
        });
  });
  admit(app, kUser);
  to_app.send("go");

  EXPECT_EQ(from_app.receive(), "opened") << helper_log();
  EXPECT_EQ(from_app.receive(), "refused:in_use") << "the (uid, instance) pair is taken";
  pid_t daemon = admit_daemon(to_app, from_app);
  EXPECT_EQ(from_app.receive(), "handoff_pending") << helper_log();
  EXPECT_EQ(from_daemon.receive(), "attached") << helper_log();

  std::string devices = tun_devices(app);
  EXPECT_EQ(devices.size(), 14u) << devices;  // one "cvt" name of 13 characters
  EXPECT_EQ(devices, tun_devices(daemon));

  // The lease lives on the daemon's connection: ending the daemon ends it.
  to_daemon.send("go");
  EXPECT_TRUE(eventually([&] { return tun_devices(app).empty(); }, 5s)) << tun_devices(app) << helper_log();
  EXPECT_NE(helper_log().find("corvanta-tun: refused a request from uid 65534: LeaseConflict"), std::string::npos)
      << helper_log();
  to_app.send("done");
  ::waitpid(app, nullptr, 0);
}

TEST_F(TunHelperServiceTest, AForeignDescriptorFailsTheAcknowledgementAndRemovesTheDevice) {
  Channel to_app, from_app, to_daemon, from_daemon;
  pid_t app = start_app(to_app, from_app, kUser, [&](const Channel& in, const Channel& out) {
    open_and_hand_off(in, out, to_daemon, {}, [&](int tun, uint64_t id, const protocol::LeaseToken& token) {
      OwnedFd own = connect_helper();
      OwnedFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      from_daemon.send(exchange(own.get(), Request{Request::Acknowledge{id, token}}, null.get()));
      from_daemon.send(exchange(own.get(), Request{Request::Acknowledge{id, token}}, tun));
      to_daemon.receive(60s);
    });
  });
  admit(app, kUser);
  to_app.send("go");
  ASSERT_EQ(from_app.receive(), "opened") << helper_log();
  admit_daemon(to_app, from_app);
  EXPECT_EQ(from_app.receive(), "handoff_pending") << helper_log();
  EXPECT_EQ(from_daemon.receive(), "refused:invalid_request") << "not a TUN device";
  EXPECT_EQ(from_daemon.receive(), "refused:invalid_request") << "the token is spent";
  EXPECT_NE(helper_log().find("refused a request from uid 65534: DeviceKind"), std::string::npos) << helper_log();
  EXPECT_NE(helper_log().find("refused a request from uid 65534: Token"), std::string::npos) << helper_log();
  EXPECT_TRUE(tun_devices(app).empty()) << "removed before the refusal\n" << helper_log();
  to_daemon.send("go");
  reap(app);
}

TEST_F(TunHelperServiceTest, TheOpenersConnectionClosingBeforeTheHandOffEndsTheLease) {
  Channel to_app, from_app;
  pid_t app = start_app(to_app, from_app, kUser, [&](const Channel& in, const Channel& out) {
    OwnedFd connection = connect_helper();
    transport::CheckedReply opened;
    out.send(exchange(connection.get(), open_request("home"), -1, &opened));
    in.receive();
    connection.reset();
    in.receive(60s);
  });
  admit(app, kUser);
  to_app.send("go");
  ASSERT_EQ(from_app.receive(), "opened") << helper_log();
  EXPECT_FALSE(tun_devices(app).empty());
  to_app.send("close");
  EXPECT_TRUE(eventually([&] { return tun_devices(app).empty(); }, 5s)) << helper_log();
  reap(app);
}

TEST_F(TunHelperServiceTest, RefusesInactiveSessionsAndOtherUsers) {
  add_session("c2", kOtherUser, true);
  add_session("idle", kUser, false);

  // A caller whose session is not active never gets to polkit.
  Channel to_idle, from_idle;
  pid_t idle = start_app(to_idle, from_idle, kUser, [&](const Channel&, const Channel& out) {
    OwnedFd connection = connect_helper();
    out.send(exchange(connection.get(), open_request("default")));
  });
  admit(idle, kUser, "idle");
  to_idle.send("go");
  EXPECT_EQ(from_idle.receive(), "refused:expired") << helper_log();
  ::waitpid(idle, nullptr, 0);

  // A lease of one user cannot be cancelled by another.
  Channel to_owner, from_owner;
  pid_t owner = start_app(to_owner, from_owner, kUser, [&](const Channel& in, const Channel& out) {
    OwnedFd connection = connect_helper();
    transport::CheckedReply opened;
    out.send(exchange(connection.get(), open_request("default"), -1, &opened));
    out.send(lease_line(std::get<Reply::Opened>(opened.envelope.reply.body)));
    in.receive(60s);
  });
  admit(owner, kUser);
  to_owner.send("go");
  ASSERT_EQ(from_owner.receive(), "opened") << helper_log();
  auto [id, token] = parse_lease_line(from_owner.receive());

  Channel to_other, from_other;
  pid_t other = start_app(to_other, from_other, kOtherUser, [&, id = id, token = token](const Channel&, const Channel& out) {
    OwnedFd connection = connect_helper();
    out.send(exchange(connection.get(), Request{Request::Cancel{id, token}}));
  });
  admit(other, kOtherUser, "c2");
  to_other.send("go");
  EXPECT_EQ(from_other.receive(), "refused:authorization_denied") << helper_log();
  ::waitpid(other, nullptr, 0);
  EXPECT_FALSE(tun_devices(owner).empty()) << "the owner's lease stays";
  EXPECT_NE(helper_log().find("refused a request from uid 65533: CrossUser"), std::string::npos) << helper_log();
  reap(owner);
}

// One user's failed acknowledgements (a daemon acknowledging with /dev/null)
// used to leave every device in place until the shutdown and fill the table
// for everyone.
TEST_F(TunHelperServiceTest, FailedAcknowledgementsLeaveNoDeviceAndOthersStillGetLeases) {
  constexpr int kRounds = 32;
  add_session("c2", kOtherUser, true);
  Channel to_app, from_app, to_daemon, from_daemon;
  pid_t app = start_app(to_app, from_app, kUser, [&](const Channel& in, const Channel& out) {
    pid_t daemon = fork_process([&] {
      for (;;) {
        std::string line = to_daemon.receive(60s);
        if (line == "done" || line == "timeout" || line == "closed") return;
        auto [id, token] = parse_lease_line(line);
        OwnedFd own = connect_helper();
        OwnedFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        from_daemon.send(exchange(own.get(), Request{Request::Acknowledge{id, token}}, null.get()));
      }
    });
    out.send("daemon " + std::to_string(daemon));
    if (in.receive() != "go") ::_exit(93);
    auto handle = identity::read_process_identity(static_cast<uint32_t>(daemon), ::getuid());
    if (!handle) ::_exit(94);
    for (int round = 0; round < kRounds; ++round) {
      OwnedFd connection = connect_helper();
      transport::CheckedReply opened;
      std::string instance = "mesh" + std::to_string(round);
      std::string word = exchange(connection.get(), open_request(instance, "10." + std::to_string(100 + round) + ".0.0/16"),
                                  -1, &opened);
      if (word == "opened") {
        auto& body = std::get<Reply::Opened>(opened.envelope.reply.body);
        word = exchange(connection.get(), Request{Request::Handoff{body.lease_id, body.token, (*handle)->identity}});
        if (word == "handoff_pending") {
          to_daemon.send(lease_line(body));
          word = from_daemon.receive();
        }
      }
      out.send(word);
    }
    to_daemon.send("done");
    ::waitpid(daemon, nullptr, 0);
    in.receive(60s);
  });
  admit(app, kUser);
  to_app.send("go");
  // The daemon joins the session; polkit keeps expecting the application.
  std::string line = from_app.receive();
  ASSERT_EQ(line.rfind("daemon ", 0), 0u) << line;
  busctl("call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.DBus.Mock AttachProcess us " +
         line.substr(7) + " c1");
  to_app.send("go");
  for (int round = 0; round < kRounds; ++round)
    ASSERT_EQ(from_app.receive(), "refused:invalid_request") << "round " << round << "\n" << helper_log();
  EXPECT_TRUE(tun_devices(app).empty()) << helper_log();

  Channel to_other, from_other;
  pid_t other = start_app(to_other, from_other, kOtherUser, [&](const Channel& in, const Channel& out) {
    OwnedFd connection = connect_helper();
    out.send(exchange(connection.get(), open_request("default")));
    in.receive(60s);
  });
  admit(other, kOtherUser, "c2");
  to_other.send("go");
  EXPECT_EQ(from_other.receive(), "opened") << helper_log();
  reap(other);
  reap(app);
}

// A mesh's overlay range is chosen by its owner on another machine; a public
// range would take over the machine's own routes to those hosts.
TEST_F(TunHelperServiceTest, APublicOverlayRangeIsRefusedAndMakesNoDevice) {
  Channel to_app, from_app;
  pid_t app = start_app(to_app, from_app, kUser, [&](const Channel& in, const Channel& out) {
    OwnedFd connection = connect_helper();
    out.send(exchange(connection.get(), open_request("default", "8.8.8.0/24")));
    in.receive(60s);
  });
  admit(app, kUser);
  to_app.send("go");
  EXPECT_EQ(from_app.receive(), "refused:invalid_request") << helper_log();
  EXPECT_TRUE(tun_devices(app).empty());
  EXPECT_NE(helper_log().find("refused a request from uid 65534: Parameters(DenylistedRange)"), std::string::npos)
      << helper_log();
  reap(app);
}

// The last close of a peer's socket can wait for its linger time; a request
// carrying one must still be answered at once.
TEST_F(TunHelperServiceTest, ALingeringSocketSentWithARequestDoesNotHoldUpTheAnswer) {
  Channel to_app, from_app;
  pid_t app = start_app(to_app, from_app, kUser, [&](const Channel& in, const Channel& out) {
    OwnedFd receiver, lingering;
    if (!lingering_tcp_socket(receiver, lingering, 120)) {
      out.send("no lingering socket: " + std::string(std::strerror(errno)));
      return;
    }
    OwnedFd connection = connect_helper();
    // The first request keeps the session busy while this process lets go of
    // its own copy, so the helper's copy is the last one.
    auto status = protocol::encode_helper_request(protocol::Envelope{protocol::kProtocolVersion, Request{Request::Status{}}});
    if (!transport::send_frame(connection.get(), status) ||
        !transport::send_frame(connection.get(), status, lingering.get()))
      ::_exit(96);
    auto before = std::chrono::steady_clock::now();
    lingering.reset();
    if (std::chrono::steady_clock::now() - before > 10s) out.send("this process had the last copy");
    for (int i = 0; i < 2; ++i) {
      auto frame = transport::receive_frame(connection.get());
      auto reply = frame ? transport::check_helper_reply(frame->payload, std::move(frame->descriptors), frame->flags)
                         : std::unexpected(frame.error());
      if (!reply) {
        out.send("bad reply");
        continue;
      }
      std::string word(reply->envelope.reply.result());
      if (auto* refused = std::get_if<Reply::Refused>(&reply->envelope.reply.body))
        word += ":" + std::string(protocol::refusal_word(refused->code));
      out.send(word);
    }
    OwnedFd again = connect_helper();
    out.send(exchange(again.get(), Request{Request::Status{}}));
    in.receive(60s);
  });
  ASSERT_TRUE(shell("nsenter --net=/proc/" + std::to_string(app) + "/ns/net ip link set lo up").first);
  admit(app, kUser);
  to_app.send("go");
  EXPECT_EQ(from_app.receive(), "status") << helper_log();
  EXPECT_EQ(from_app.receive(10s), "refused:invalid_request") << "a status request carries no descriptor";
  EXPECT_EQ(from_app.receive(10s), "status") << "the service goes on";
  reap(app);
}

// 64 connections in all: eight users with eight each fill the service, and a
// ninth user's first connection is refused until one of them ends.
TEST_F(TunHelperServiceTest, TheSixtyFifthConnectionIsRefusedWhateverItsUser) {
  constexpr int kUsers = 9;
  constexpr uid_t kFirstUid = 61001;
  std::vector<std::unique_ptr<Channel>> to(kUsers), from(kUsers);
  std::vector<pid_t> users;
  for (int u = 0; u < kUsers; ++u) {
    to[u] = std::make_unique<Channel>();
    from[u] = std::make_unique<Channel>();
    users.push_back(start_app(*to[u], *from[u], kFirstUid + u, [](const Channel& in, const Channel& out) {
      std::vector<OwnedFd> connections;
      for (std::string order = in.receive(60s); order == "eight" || order == "one" || order == "drop";
           order = in.receive(60s)) {
        if (order == "drop") {
          connections.pop_back();
          out.send("dropped");
          continue;
        }
        for (int i = 0; i < (order == "eight" ? 8 : 1); ++i) {
          OwnedFd connection = connect_helper();
          // Admitted sessions answer, whatever they answer; refused ones are closed unanswered.
          std::string word = exchange(connection.get(), Request{Request::Status{}});
          bool answered = word.rfind("send failed", 0) != 0 && word.rfind("receive failed", 0) != 0;
          out.send(answered ? "admitted" : "refused");
          connections.push_back(std::move(connection));
        }
      }
    }));
    to[u]->send("go");
  }
  // Sessions without a lease end 5 s after they begin, so the eight users
  // connect at once: one after the other, a loaded machine took longer than
  // that and the first sessions had ended before the ninth user came.
  for (int u = 0; u < kUsers - 1; ++u) to[u]->send("eight");
  for (int u = 0; u < kUsers - 1; ++u) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(from[u]->receive(), "admitted") << "uid " << kFirstUid + u << " #" << i;
  }
  const int last = kUsers - 1;
  to[last]->send("one");
  EXPECT_EQ(from[last]->receive(), "refused") << helper_log();
  to[0]->send("drop");
  EXPECT_EQ(from[0]->receive(), "dropped");
  bool admitted = eventually([&] {
    to[last]->send("one");
    return from[last]->receive() == "admitted";
  }, 3s, 50ms);
  EXPECT_TRUE(admitted) << helper_log();
  EXPECT_NE(helper_log().find("refused a connection from uid " + std::to_string(kFirstUid + last) + ": admission limit"),
            std::string::npos)
      << helper_log();
  for (pid_t pid : users) reap(pid);
}

}  // namespace
}  // namespace corvanta::helper
