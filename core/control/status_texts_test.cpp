/*
 * Checks the display texts, the connect verdict and the deadline countdown against exact values.
 * The verdict test is a table whose rows each give a MeshWaitView, an elapsed time and a done
 * flag. Several rows combine conditions that compete, so they fix the order in which
 * connect_wait_verdict tests them as well as its results. Times of 29 and 30 seconds sit on either
 * side of kConnectWaitLimitSecs.
 */
#include "core/control/status_texts.hpp"

#include <gtest/gtest.h>

#include "core/base/clock.hpp"

namespace corvanta::control {
namespace {

using Code = ConnectWaitVerdict::Code;
using RunState = MeshWaitView::RunState;

TEST(StatusTexts, RunStateAndProbeTexts) {
  EXPECT_EQ(daemon_run_state_text({DaemonRunState::Kind::Stopped}),
            "The mesh daemon is stopped. Press Start to reconnect.");
  EXPECT_EQ(daemon_run_state_text({DaemonRunState::Kind::Starting}), "Starting the mesh daemon\xE2\x80\xA6");
  EXPECT_EQ(daemon_run_state_text({DaemonRunState::Kind::WaitingForStatus}),
            "Waiting for status from the mesh daemon\xE2\x80\xA6");
  EXPECT_EQ(daemon_run_state_text({DaemonRunState::Kind::Failed, "boom"}), "boom");

  EXPECT_EQ(daemon_probe_error_text(ControlError::not_responding()), "The mesh daemon isn't running.");
  EXPECT_EQ(daemon_probe_error_text(ControlError::protocol_mismatch(4)), "The mesh daemon is a different version.");
  // None of these kinds has a case of its own in daemon_probe_error_text, so their details, such
  // as "x" or "m", never reach the text.
  for (const ControlError& other : {ControlError::timed_out(), ControlError::io("x"), ControlError::malformed_response(),
                                    ControlError::connection_closed(), ControlError::daemon("m", 1)}) {
    EXPECT_EQ(daemon_probe_error_text(other), "Couldn't reach the mesh daemon.");
  }
}

TEST(StatusTexts, ControlErrorTexts) {
  EXPECT_EQ(ControlError::not_responding().text(), "daemon not responding");
  // The version given here shows up in text(), whereas a daemon error's text() is the message
  // alone, without its number.
  EXPECT_EQ(ControlError::protocol_mismatch(4).text(), "protocol mismatch (daemon v4)");
  EXPECT_EQ(ControlError::connection_closed().text(), "connection closed");
  EXPECT_EQ(ControlError::malformed_response().text(), "malformed response");
  EXPECT_EQ(ControlError::io("read: Broken pipe (os error 32)").text(), "read: Broken pipe (os error 32)");
  EXPECT_EQ(ControlError::timed_out().text(), "timed out");
  EXPECT_EQ(ControlError::daemon("", 7).text(), "");
  EXPECT_EQ(ControlError::daemon("no such peer", std::nullopt).text(), "no such peer");
}

// Sets the two StatusReply fields that connect_wait_verdict reads; the rest keep their defaults.
StatusReply status(bool connected, std::optional<std::string> refusal) {
  StatusReply s;
  s.connected = connected;
  s.registration_refusal = std::move(refusal);
  return s;
}

TEST(StatusTexts, ConnectWaitVerdicts) {
  const std::string restoring = "This PC is restoring its mesh membership. ";
  const StatusReply connected = status(true, std::nullopt);
  // Connected and recovering at once: recovery must win. With nothing after the prefix, the
  // expected text ends in the sentence's trailing space.
  const StatusReply recovering = status(true, "member_list_recovery:");
  // The two spaces before the words and the one after are trimmed, leaving "restoring 2 of 5".
  const StatusReply recovering_words = status(false, "member_list_recovery:  restoring 2 of 5 ");
  const StatusReply other_refusal = status(true, "banned");
  const StatusReply waiting = status(false, std::nullopt);

  struct Case {
    const char* name;
    std::optional<MeshWaitView> mesh;
    uint64_t elapsed;
    bool done;
    ConnectWaitVerdict expected;
  };
  // The views hold raw pointers to the StatusReply objects above, which therefore have to outlive
  // the table.
  const Case cases[] = {
      {"done wins", MeshWaitView{RunState::Failed, "x"}, 99, true, {Code::Done}},
      {"preparing", MeshWaitView{RunState::Preparing, "Preparing…"}, 0, false, {Code::Progress, "Preparing…"}},
      {"connected", MeshWaitView{RunState::Running, "", &connected}, 0, false, {Code::Connected}},
      {"recovery bare", MeshWaitView{RunState::Running, "", &recovering}, 0, false, {Code::Progress, restoring}},
      {"recovery words", MeshWaitView{RunState::Running, "", &recovering_words}, 0, false,
       {Code::Progress, restoring + "restoring 2 of 5"}},
      {"other refusal", MeshWaitView{RunState::Running, "", &other_refusal}, 0, false, {Code::Connected}},
      {"running not connected", MeshWaitView{RunState::Running, "", &waiting}, 5, false, {Code::KeepWaiting}},
      {"running without status", MeshWaitView{RunState::Running}, 5, false, {Code::KeepWaiting}},
      {"failed", MeshWaitView{RunState::Failed, "It broke."}, 0, false, {Code::Problem, "It broke."}},
      {"failed while busy", MeshWaitView{RunState::Failed, "It broke.", nullptr, "Working"}, 29, false,
       {Code::KeepWaiting}},
      {"stopped with notice", MeshWaitView{RunState::Stopped, "", nullptr, std::nullopt, "Stopped by you."}, 0, false,
       {Code::Problem, "Stopped by you."}},
      {"stopped quietly", MeshWaitView{RunState::Stopped}, 29, false, {Code::KeepWaiting}},
      {"connecting", MeshWaitView{RunState::Connecting}, 29, false, {Code::KeepWaiting}},
      {"no mesh", std::nullopt, 29, false, {Code::KeepWaiting}},
      {"thirty seconds", std::nullopt, 30, false,
       {Code::Problem, "Couldn't connect. Check your internet connection and try again."}},
      {"failed while busy late", MeshWaitView{RunState::Failed, "It broke.", nullptr, "Working"}, 30, false,
       {Code::Problem, "Couldn't connect. Check your internet connection and try again."}},
  };
  for (const Case& c : cases) {
    // A case without a mesh passes a null pointer, which leaves the elapsed time to decide.
    EXPECT_EQ(connect_wait_verdict(c.mesh ? &*c.mesh : nullptr, c.elapsed, c.done), c.expected) << c.name;
  }
}

TEST(StatusTexts, SecondsUntilDeadline) {
  using namespace std::chrono_literals;
  const Clock::Instant now = Clock::Instant{} + 1h;
  // Rounding is upwards, so 1200 ms counts as 2 and a single nanosecond as 1; a set deadline gives
  // 0 only once it is reached. The template argument is written out because it cannot be deduced
  // through std::optional from a plain time point or std::nullopt.
  EXPECT_EQ(seconds_until_deadline<Clock::Instant>(now + 1200ms, now), 2u);
  EXPECT_EQ(seconds_until_deadline<Clock::Instant>(now + 1ns, now), 1u);
  EXPECT_EQ(seconds_until_deadline<Clock::Instant>(now + 3s, now), 3u);
  EXPECT_EQ(seconds_until_deadline<Clock::Instant>(now, now), 0u);
  EXPECT_EQ(seconds_until_deadline<Clock::Instant>(now - 1s, now), 0u);
  EXPECT_EQ(seconds_until_deadline<Clock::Instant>(std::nullopt, now), 0u);
}

}  // namespace
}  // namespace corvanta::control
