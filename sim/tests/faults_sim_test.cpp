// The fault switches of corvanta-sim, each checked the way a client test would meet it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "tests/support/raw_client.hpp"

using nlohmann::json;
using namespace sim_test;
using namespace std::chrono_literals;

namespace {

// Checks that the JSON script in CORVANTA_SIM_FAULTS changes what a client of the simulator meets.
// Reply faults are seen over a real Unix socket: start() launches a daemon in the fresh home and
// waits for its socket, hello() connects and uses up the handshake reply, and the test then sends
// requests and reads raw lines. Faults of one-shot commands are seen through the exit status and
// output that run_sim returns. The socket path, the daemon and the clean-up all hang on home_, and
// start() must come before hello(), since nothing listens until then.
class SimFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = make_temp_home(); }
  void TearDown() override { remove_tree(home_); }

  std::string socket() const { return home_ + "/.corvanta/peer/demo/control.sock"; }

  // Starts the daemon with a fault script and opens a connection after hello.
  std::unique_ptr<SimDaemon> start(const std::string& script) {
    auto daemon = std::make_unique<SimDaemon>(home_, std::vector<std::string>{"mesh", "start", "--instance=demo"},
                                              std::map<std::string, std::string>{{"CORVANTA_SIM_FAULTS", script}});
    // The ASSERT macros return without a value, so they cannot stand in a function that returns
    // the daemon. After a failed wait the caller still gets the daemon and goes on.
    EXPECT_TRUE(daemon->wait_ready(socket())) << daemon->output();
    return daemon;
  }
  // A failed ASSERT leaves this helper but not the calling test. The hello reply is read and
  // dropped, so the next read_line yields the answer to the test's own request.
  void hello(RawClient& client) {
    ASSERT_TRUE(client.connect(socket()));
    ASSERT_TRUE(client.send_line(R"({"method":"hello"})"));
    ASSERT_TRUE(client.read_line());
  }

  std::string home_;
};

}  // namespace

// One reply fault on "status" per row: what the raw client must see.
TEST_F(SimFaultTest, ReplyFaultsOnStatus) {
  struct Case {
    const char* rule;
    std::function<void(RawClient&, SimDaemon&)> check;
  };
  const Case cases[] = {
      {R"({"method":"status","action":"delay","delay_ms":300})",
       [](RawClient& c, SimDaemon&) {
         EXPECT_FALSE(c.read_line(100ms)) << "nothing before the delay";
         auto line = c.read_line(5s);
         ASSERT_TRUE(line);
         EXPECT_EQ(json::parse(*line)["kind"], "status");
       }},
      {R"({"method":"status","action":"split","pieces":4,"gap_ms":30})",
       [](RawClient& c, SimDaemon&) {
         auto line = c.read_line();
         ASSERT_TRUE(line);
         EXPECT_EQ(json::parse(*line)["kind"], "status");
       }},
      {R"({"method":"status","action":"double","extra":"{\"kind\":\"ok\"}"})",
       [](RawClient& c, SimDaemon&) {
         ASSERT_TRUE(c.read_line());
         // pending() holds what was received beyond the returned line. Had the second reply come
         // in a later write, it could still be missing here.
         EXPECT_EQ(c.pending(), "{\"kind\":\"ok\"}\n") << "the second reply arrived in the same write";
       }},
      {R"({"method":"status","action":"oversize","bytes":262146})",
       [](RawClient& c, SimDaemon&) {
         auto line = c.read_line();
         ASSERT_TRUE(line);
         // read_line drops the newline, so the line has 262145 characters and the added 1 brings
         // it to the scripted 262146 bytes.
         EXPECT_EQ(line->size() + 1, 262146u);
       }},
      {R"({"method":"status","action":"invalid_utf8"})",
       [](RawClient& c, SimDaemon&) {
         auto line = c.read_line();
         ASSERT_TRUE(line);
         // The byte 0xff occurs in no valid UTF-8 text and json::parse throws on it, so this row
         // searches the line as plain text.
         EXPECT_NE(line->find('\xff'), std::string::npos);
         EXPECT_NE(line->find("\"kind\":\"status\""), std::string::npos);
       }},
      {R"({"method":"status","action":"close_mid_line"})",
       [](RawClient& c, SimDaemon&) {
         EXPECT_FALSE(c.read_line());
         EXPECT_FALSE(c.pending().empty()) << "half a line, then the end";
         EXPECT_EQ(c.pending().find('\n'), std::string::npos);
       }},
      {R"({"method":"status","action":"hang"})",
       [](RawClient& c, SimDaemon&) {
         EXPECT_FALSE(c.read_line(300ms));
         // Silence alone would also fit a dropped connection; this second check tells a hang from
         // a close.
         EXPECT_FALSE(c.closed(50ms)) << "the connection stays open";
       }},
      {R"({"method":"status","action":"raw","line":"{\"kind\":\"hello\",\"protocol_version\":4}"})",
       [](RawClient& c, SimDaemon&) { EXPECT_EQ(c.read_line(), R"({"kind":"hello","protocol_version":4})"); }},
      {R"({"method":"status","action":"error","message":"nope","code":42})",
       [](RawClient& c, SimDaemon&) {
         EXPECT_EQ(json::parse(*c.read_line()), json::parse(R"({"kind":"error","message":"nope","code":42})"));
       }},
      {R"({"method":"status","action":"exit","exit_code":7})",
       [](RawClient&, SimDaemon& d) { EXPECT_EQ(d.wait_exit(), 7); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // Each row runs its own daemon in the same home, so whatever the previous row left there, a
    // socket included, must go before the next start.
    remove_tree(home_ + "/.corvanta");
    auto daemon = start(std::string(R"({"replies":[)") + c.rule + "]}");
    RawClient client;
    hello(client);
    ASSERT_TRUE(client.send_line(R"({"method":"status"})"));
    c.check(client, *daemon);
  }
}

// Only requests of the rule's method count towards nth, starting at 1. If the hello counted too,
// nth 2 would hit the first status and the expected order would begin with an error.
TEST_F(SimFaultTest, NthRuleHitsOnlyThatRequest) {
  auto daemon = start(R"({"replies":[{"method":"status","nth":2,"action":"error","message":"second"}]})");
  RawClient client;
  hello(client);
  for (const char* expected : {"status", "error", "status"}) {
    ASSERT_TRUE(client.send_line(R"({"method":"status"})"));
    EXPECT_EQ(json::parse(*client.read_line())["kind"], expected);
  }
}

TEST_F(SimFaultTest, IgnoredShutdownKeepsServingAndOtherProtocolVersion) {
  auto daemon = start(R"({"protocol_version":4,"replies":[{"method":"shutdown","action":"ignore"}]})");
  RawClient client;
  ASSERT_TRUE(client.connect(socket()));
  ASSERT_TRUE(client.send_line(R"({"method":"hello"})"));
  EXPECT_EQ(json::parse(*client.read_line())["protocol_version"], 4);
  ASSERT_TRUE(client.send_line(R"({"method":"shutdown"})"));
  EXPECT_EQ(json::parse(*client.read_line())["kind"], "ok");
  // The ok reply is sent even though the shutdown is ignored, so the exit has to be checked apart
  // from it.
  EXPECT_FALSE(daemon->wait_exit(300ms)) << "still running";
  RawClient again;
  EXPECT_TRUE(again.connect(socket()));
}

TEST_F(SimFaultTest, JournalRecordsLinesConnectionsAndHellos) {
  std::string journal = home_ + "/journal";
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  auto daemon = start(R"({"journal":")" + journal + R"("})");
  for (int i = 0; i < 2; ++i) {
    // The client lives for one pass, so two passes make two connections, two hellos and 2 x 2 = 4
    // requests. The files are read right after the last reply, so the journal must be written by
    // then.
    RawClient client;
    hello(client);
    ASSERT_TRUE(client.send_line(R"({"method":"list_peers"})"));
    ASSERT_TRUE(client.read_line());
  }
  json counters = json::parse(read_file(journal + "/counters.json"));
  EXPECT_EQ(counters["hellos"], 2);
  EXPECT_EQ(counters["requests"], 4);
  EXPECT_GE(counters["connections"], 2) << "the readiness probe may add one";
  EXPECT_EQ(read_file(journal + "/requests.log"),
            "{\"method\":\"hello\"}\n{\"method\":\"list_peers\"}\n{\"method\":\"hello\"}\n{\"method\":\"list_peers\"}\n");
  EXPECT_NE(read_file(journal + "/commands.log").find("mesh start --instance=demo"), std::string::npos);
}

TEST_F(SimFaultTest, StartFaultsExitPrintAndUnsafeModes) {
  RunResult quick = run_sim(home_, {"mesh", "start", "--instance=demo"}, "",
                            {{"CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"exit_code":3,"print_secrets":true,"print_bytes":100}}})"}});
  EXPECT_EQ(quick.status, 3);
  EXPECT_NE(quick.out.find("password"), std::string::npos);
  EXPECT_NE(quick.err.find("corvanta://"), std::string::npos);
  EXPECT_NE(quick.out.find("simulated daemon output line"), std::string::npos);
  EXPECT_FALSE(::access(socket().c_str(), F_OK) == 0) << "no socket when exiting at once";

  // JSON has no octal numbers, so the modes are decimal: 432 is 0660 and 509 is 0775. Both lstat
  // calls have to run within the 400 ms before the scripted exit.
  auto daemon = start(
      R"({"commands":{"start":{"socket_mode":432,"dir_mode":509,"exit_after_ms":400,"exit_code":5,"stdout":"extra\n"}}})");
  struct stat st{};
  ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::lstat((home_ + "/.corvanta/peer/demo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
  EXPECT_EQ(daemon->wait_exit(), 5);
  EXPECT_TRUE(daemon->output().starts_with("extra\n")) << daemon->output();
}

TEST_F(SimFaultTest, TermSignalStopsCleanly) {
  auto daemon = start("{}");
  ASSERT_EQ(::kill(daemon->pid(), SIGTERM), 0);
  EXPECT_EQ(daemon->wait_exit(), 0);
  EXPECT_FALSE(::access(socket().c_str(), F_OK) == 0) << "the socket is removed";
}

// With accept off, connections stay in the kernel's queue. The readiness wait may already hold a
// place there, so the test tries up to 16 times and does not fix which attempt is refused.
TEST_F(SimFaultTest, FullBacklogRefusesFurtherConnects) {
  auto daemon = start(R"({"commands":{"start":{"accept":false,"backlog":1}}})");
  std::vector<int> sockets;
  bool refused = false;
  for (int i = 0; i < 16 && !refused; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    // On Linux a non-blocking connect to a full Unix socket queue fails with EAGAIN, where a
    // blocking one would wait. Other errors do not count as refusal.
    refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EAGAIN;
    sockets.push_back(fd);
  }
  EXPECT_TRUE(refused);
  for (int fd : sockets) ::close(fd);
}

TEST_F(SimFaultTest, CommandOutputOverrideAndBadScripts) {
  RunResult caps = run_sim(home_, {"mesh", "capabilities", "-o", "json"}, "",
                           {{"CORVANTA_SIM_FAULTS", R"({"commands":{"capabilities":{"stdout":"{\"contract_version\":2}\n"}}})"}});
  EXPECT_EQ(caps.status, 0);
  EXPECT_EQ(caps.out, "{\"contract_version\":2}\n");
  for (const char* bad : {R"({"replies":[{"method":"status","action":"explode"}]})", R"({"nonsense":1})",
                          R"({"commands":{"start":{"exit_code":"3"}}})", "not json"}) {
    // The command is capabilities although two of the scripts concern status replies and start, so
    // a script must be checked whole, whichever command runs.
    RunResult r = run_sim(home_, {"mesh", "capabilities", "-o", "json"}, "", {{"CORVANTA_SIM_FAULTS", bad}});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("fault script"), std::string::npos) << bad;
  }
}
