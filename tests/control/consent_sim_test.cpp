// Desktop consent against the stand-in daemon: the hosting part of its
// status, the request built from it as the daemon journals it, and the
// replies its fault script makes of a request (refusals, garbage, silence).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "src/app/texts/consent_offer.hpp"
#include "src/platform/cli_control_client.hpp"
#include "tests/control/sim_daemon_fixture.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using namespace control::consent_reply;
using app::texts::ConsentAction;
using app::texts::ConsentKind;
using app::texts::HostingStatus;

// The tests use two routes to the daemon: request() sends hand-made lines to set up its state,
// while the platform calls being tested go through the instance name. The daemon has to be started
// before either is used.
class ConsentSimTest : public testing::SimDaemonFixture {
 protected:
  // Opens a new connection for each line. Failures are recorded without ending the test, because
  // the fatal ASSERT macros cannot be used in a function that returns a value; the caller then
  // gets a default json::Value.
  json::Value request(const json::Value& line) {
    auto connection = platform::connect_daemon(socket.string());
    if (!connection) {
      ADD_FAILURE() << "no connection to the stand-in";
      return json::Value();
    }
    EXPECT_TRUE(platform::write_request_line(*connection, line));
    auto reply = platform::read_reply_line(*connection);
    EXPECT_TRUE(reply);
    return reply ? *reply : json::Value();
  }
  void share_desktop(std::string_view level) {
    request(json::Value::object(
        {{"method", "set_access"}, {"access", json::Value::object({{"desktop", json::Value(level)}})}}));
  }
  // Probes the daemon anew on each call, so a result shows the effect of the requests before it
  // and does not change with later ones.
  HostingStatus hosting() {
    auto status = platform::probe_daemon_status(paths, "demo");
    EXPECT_TRUE(status) << status.error();
    return *app::texts::decode_hosting_status(*status);
  }
  std::string last_request_line() {
    const std::string log = journal_text("requests.log");
    // With a single line in the log, rfind gives npos, and npos + 1 wraps to 0, so the whole text
    // is returned. The text must not end in a newline, or the result would be empty.
    return log.substr(log.rfind('\n') + 1);
  }
};

TEST_F(ConsentSimTest, HostsWhileDesktopAccessIsNotOffAndAnswersEachAction) {
  start(R"(,"desktop_host":{"session":"s1","consent_rev":7})");
  share_desktop("off");
  const HostingStatus off = hosting();
  EXPECT_FALSE(off.desktop_hosting);
  EXPECT_EQ(off.backend.kind, app::texts::BackendKind::NoHost);

  share_desktop("member");
  const HostingStatus declined = hosting();
  // Access alone makes the computer a host; recording the screen also needs consent, which is
  // still declined here.
  EXPECT_TRUE(declined.desktop && declined.desktop_hosting);
  EXPECT_FALSE(declined.desktop_screen_recording);
  EXPECT_EQ(declined.consent.kind, ConsentKind::Declined);
  ASSERT_TRUE(app::texts::consent_action_available(declined, ConsentAction::AskAgain));
  const json::Value ask_again = *app::texts::consent_request(declined, ConsentAction::AskAgain);
  EXPECT_EQ(platform::send_desktop_consent(paths, "demo", ask_again), control::ConsentReply(Ok{}));
  // The expect part repeats the session s1 and revision 7 given to start(), as read back through
  // the status. This ties the request to the state it was built from.
  EXPECT_EQ(last_request_line(),
            R"({"action":"ask_again","expect":{"backend":"wayland","consent_rev":7,"session":"s1"},"method":"desktop_consent"})");
  const HostingStatus prompting = hosting();
  EXPECT_EQ(prompting.consent.kind, ConsentKind::WillPrompt);
  // The accepted request raised the revision from 7 to 8, so the earlier status no longer matches
  // the daemon.
  EXPECT_EQ(prompting.consent_rev, 8u);

  // Written by hand without an expect part, and accepted all the same.
  const json::Value revoke = json::Value::object({{"method", "desktop_consent"}, {"action", "revoke"}});
  EXPECT_EQ(platform::send_desktop_consent(paths, "demo", revoke), control::ConsentReply(Ok{}));
  EXPECT_EQ(hosting().consent, (app::texts::ConsentState{ConsentKind::Stopped, 0}));
  // An action the daemon does not accept comes back as Failed, not as Refused.
  EXPECT_TRUE(std::holds_alternative<Failed>(platform::send_desktop_consent(
      paths, "demo", json::Value::object({{"method", "desktop_consent"}, {"action", "grant"}}))));
}

TEST_F(ConsentSimTest, AnApprovedComputerRecordsItsScreen) {
  start(R"(,"desktop_host":{"consent":0,"consent_actions":["revoke"],"blockers":8192})");
  share_desktop("admin");
  const HostingStatus approved = hosting();
  EXPECT_TRUE(approved.desktop_screen_recording);
  // 8192 is 1 << 13, a single bit, and the decoded status lists one blocker for it.
  EXPECT_EQ(approved.blockers.size(), 1u);
  EXPECT_TRUE(app::texts::consent_action_available(approved, ConsentAction::Revoke));
}

TEST_F(ConsentSimTest, ScriptedRepliesAndANoSocket) {
  // Each nth is the position of a desktop_consent request, counted from 1, so the five sends below
  // must keep this order. An extra send in between would shift every later reply.
  start(R"(,"replies":[)"
        R"({"method":"desktop_consent","nth":1,"action":"raw","line":"{\"kind\":\"desktop_refused\",\"code\":\"stale_rev\",\"message\":\"moved\"}"},)"
        R"({"method":"desktop_consent","nth":2,"action":"error","message":"disk full"},)"
        R"({"method":"desktop_consent","nth":3,"action":"raw","line":"not json"},)"
        R"({"method":"desktop_consent","nth":4,"action":"close_mid_line"},)"
        R"({"method":"desktop_consent","nth":5,"action":"hang"}])");
  const json::Value ask = json::Value::object({{"method", "desktop_consent"}, {"action", "ask_again"}});
  // The code stale_rev selects the refusal kind, and the message is carried over as its text.
  EXPECT_EQ(platform::send_desktop_consent(paths, "demo", ask),
            control::ConsentReply(Refused{"moved", {control::ConsentRefusal::Kind::StaleRev, {}}}));
  EXPECT_EQ(platform::send_desktop_consent(paths, "demo", ask), control::ConsentReply(Failed{"disk full"}));
  // A line that is not JSON and one cut off midway both count as no answer: the request went out,
  // but its outcome is unknown.
  EXPECT_EQ(platform::send_desktop_consent(paths, "demo", ask), control::ConsentReply(NoAnswer{}));
  EXPECT_EQ(platform::send_desktop_consent(paths, "demo", ask), control::ConsentReply(NoAnswer{}));
  // Silence ends with the connection's one deadline, 5 s from the connect.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::send_desktop_consent(paths, "demo", ask), control::ConsentReply(NoAnswer{}));
  const auto waited = std::chrono::steady_clock::now() - started;
  // The bound leaves 100 ms of slack under the 5 s deadline. There is no upper bound; the time is
  // printed instead.
  EXPECT_GE(waited, 4900ms);
  std::cout << "a silent daemon was given up after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";

  daemon.stop();
  // The socket file must be gone, so that the next send fails while connecting. That gives
  // NotSent, unlike the NoAnswer of a request that was delivered.
  ASSERT_FALSE(std::filesystem::exists(socket));
  const control::ConsentReply gone = platform::send_desktop_consent(paths, "demo", ask);
  // Fatal, because std::get below would throw on any other alternative.
  ASSERT_TRUE(std::holds_alternative<NotSent>(gone));
  EXPECT_TRUE(std::get<NotSent>(gone).error.starts_with("Cannot reach the Corvanta daemon at "));
  EXPECT_TRUE(std::holds_alternative<NotSent>(platform::send_desktop_consent(paths, "no/such", ask)));
}

}  // namespace
}  // namespace corvanta
