/*
 * Drives the state machine with scripts of events and statuses and compares each returned action
 * and the phase left behind. `run` plays a script on a controller the test owns, so a test can go
 * on from the state one script left, and `live` supplies one already in a session. The ids in the
 * expectations are exact, since attempts and retry tokens count up from 1 on one counter: attempt
 * 1, token 2, attempt 3. The last test calls the route functions directly.
 */
#include "desktop/core/connect_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvanta::desktop {
namespace {

namespace controller_ev = controller_event;
namespace act = controller_action;
using ConnectKind = ConnectPhase::Kind;
using O = DesktopOpenOutcome;

// Passes every check of the gate, so a test that changes one field sees the effect of that field.
// State 3 is the running mesh, and support 2 the value a path switch asks for.
HostStatus host(std::string_view link = "direct") {
  return HostStatus{.link = LinkKind::from_word(link), .online = true, .allowed = true, .attached = true,
                    .suspended = false, .daemon_support = 2, .state = 3};
}

// What a phase shows: the fields its kind uses.
struct Shown {
  ConnectKind kind = ConnectKind::Idle;
  uint8_t code = 0;
  uint64_t value = 0;
  uint8_t detail = 0;
};

std::string describe(const ConnectPhase& p) {
  return "kind " + std::to_string(int(p.kind)) + " code " + std::to_string(p.code) + " detail " +
         std::to_string(p.detail) + " value " + std::to_string(p.value);
}

// Stops after a wrong kind, as the other fields are shared between kinds and mean something else
// in each. Fields the kind does not use are left unchecked, because a phase may still hold values
// from an earlier one.
void expect_phase(const ConnectPhase& got, const Shown& want, const std::string& where) {
  EXPECT_EQ(got.kind, want.kind) << where << ": " << describe(got);
  if (got.kind != want.kind) return;
  switch (want.kind) {
    case ConnectKind::Unavailable: EXPECT_EQ(got.code, want.code) << where; break;
    case ConnectKind::Connecting:
    case ConnectKind::Live: EXPECT_EQ(got.value, want.value) << where; break;
    case ConnectKind::Reconnecting:
      EXPECT_EQ(got.code, want.code) << where;
      EXPECT_EQ(got.value, want.value) << where;
      break;
    case ConnectKind::Failed:
      EXPECT_EQ(got.code, want.code) << where;
      EXPECT_EQ(got.detail, want.detail) << where;
      break;
    case ConnectKind::Idle: break;
  }
}

struct Step {
  ControllerEvent event;
  HostStatus status;
  ControllerAction action;
  Shown phase;
};

void run(ConnectController& c, const std::vector<Step>& script) {
  for (size_t i = 0; i < script.size(); ++i) {
    std::string where = "step " + std::to_string(i);
    EXPECT_EQ(connect_controller_step(c, script[i].event, script[i].status), script[i].action) << where;
    expect_phase(c.phase, script[i].phase, where);
  }
}

// A controller live on attempt 1 over `relay` (none: direct).
ConnectController live(const HostStatus& status, std::optional<std::string> relay) {
  // Uses up id 1, so the next attempt or token in the calling test is 2. A direct status passed
  // with a relay would not stay live: the evaluation would ask for a restart at once.
  ConnectController c;
  run(c, {{controller_ev::Reevaluate{}, status, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
          {controller_ev::SessionEstablished{relay, 1}, status, act::NoAction{}, {ConnectKind::Live, 0, 1}}});
  return c;
}

TEST(ConnectController, StartsAndBacksOffOnFailedOpens) {
  ConnectController c;
  HostStatus h = host();
  // Token 99 and the late result for attempt 1 match nothing and leave the phase as it was. Each
  // accepted failure takes one id for its timer and each start one for its attempt, which gives 1
  // to 6 in turn.
  run(c, {{controller_ev::Reevaluate{}, h, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
          {controller_ev::OpenResult{1, O::NoSession}, h, act::ScheduleRetry{0.5, 2}, {ConnectKind::Reconnecting, 1, 1}},
          {controller_ev::RetryDue{99}, h, act::NoAction{}, {ConnectKind::Reconnecting, 1, 1}},
          {controller_ev::RetryDue{2}, h, act::Start{1, 3}, {ConnectKind::Connecting, 0, 3}},
          {controller_ev::OpenResult{3, O::Unreachable}, h, act::ScheduleRetry{1.0, 4}, {ConnectKind::Reconnecting, 1, 2}},
          {controller_ev::RetryDue{4}, h, act::Start{1, 5}, {ConnectKind::Connecting, 0, 5}},
          {controller_ev::OpenResult{1, O::Open}, h, act::NoAction{}, {ConnectKind::Connecting, 0, 5}},
          {controller_ev::OpenResult{5, O::TransportLost}, h, act::ScheduleRetry{2.0, 6}, {ConnectKind::Reconnecting, 1, 3}}});
  // The delay and the count stop growing at 8 s and 5.
  const double delays[] = {4.0, 8.0, 8.0};
  // Three failures have brought the step to 3, so the table gives 4 s, then 8 s at step 4, then 8
  // s again at step 5, where the index is capped.
  const uint64_t values[] = {4, 5, 5};
  for (int i = 0; i < 3; ++i) {
    uint64_t token = c.retry_token;
    ASSERT_EQ(connect_controller_step(c, controller_ev::RetryDue{token}, h), ControllerAction(act::Start{1, token + 1}));
    auto action = connect_controller_step(c, controller_ev::OpenResult{token + 1, O::NoSession}, h);
    EXPECT_EQ(action, ControllerAction(act::ScheduleRetry{delays[i], token + 2}));
    expect_phase(c.phase, {ConnectKind::Reconnecting, 1, values[i]}, "backoff " + std::to_string(i));
  }
}

TEST(ConnectController, OpenFailuresThatNeedTheUser) {
  const struct {
    O outcome;
    uint8_t detail;
  } cases[] = {{O::SelfPeer, 0}, {O::Refused, 1}, {O::ProtocolViolation, 2}, {O::Pairing, 3}, {O::Unrecognized, 4}};
  for (auto [outcome, detail] : cases) {
    ConnectController c;
    // A plain evaluation must not leave the failed phase; the user's retry does, and takes id 2,
    // since failing used none.
    run(c, {{controller_ev::Reevaluate{}, host(), act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
            {controller_ev::OpenResult{1, outcome}, host(), act::NoAction{}, {ConnectKind::Failed, 8, 0, detail}},
            {controller_ev::Reevaluate{}, host(), act::NoAction{}, {ConnectKind::Failed, 8, 0, detail}},
            {controller_ev::RetryRequested{}, host(), act::Start{1, 2}, {ConnectKind::Connecting, 0, 2}}});
  }
}

TEST(ConnectController, GateCodes) {
  auto with = [](auto change) {
    HostStatus s = host();
    change(s);
    return s;
  };
  // The first case is both closed and suspended and expects 2, which fixes the order of those two
  // checks; the others break a single condition each.
  const struct {
    HostStatus status;
    uint8_t code;
  } cases[] = {
      {with([](HostStatus& s) { s.state = 5; s.suspended = true; }), 2},
      {with([](HostStatus& s) { s.suspended = true; }), 3},
      {with([](HostStatus& s) { s.state = 0; }), 4},
      {with([](HostStatus& s) { s.state = 1; }), 5},
      {with([](HostStatus& s) { s.state = 4; }), 6},
      {with([](HostStatus& s) { s.state = 2; }), 7},
      {with([](HostStatus& s) { s.daemon_support = 0; }), 8},
      {with([](HostStatus& s) { s.daemon_support = 1; }), 9},
      {with([](HostStatus& s) { s.link.reset(); }), 10},
      {with([](HostStatus& s) { s.online = false; }), 11},
      {with([](HostStatus& s) { s.allowed = false; }), 12},
  };
  for (const auto& [status, code] : cases) {
    ConnectController c;
    run(c, {{controller_ev::Reevaluate{}, status, act::NoAction{}, {ConnectKind::Unavailable, code}}});
  }
  // Asks the gate directly, since a step would store a status first.
  ConnectController fresh;
  EXPECT_EQ(connect_gate(fresh), 4) << "no status yet";
}

TEST(ConnectController, BusyHostRetriesTwelveTimesThenGivesUp) {
  ConnectController c;
  HostStatus h = host();
  run(c, {{controller_ev::Reevaluate{}, h, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}}});
  uint64_t attempt = 1;
  for (uint64_t n = 1; n <= 12; ++n) {
    // The ends arrive while the phase is still connecting, which counts as being in a session. A
    // round uses two ids, so the attempts run 1, 3, 5 and reach 25 after twelve rounds.
    auto action = connect_controller_step(c, controller_ev::SessionEnded{attempt, 2.0, 2, 0, 0, 0}, h);
    ASSERT_EQ(action, ControllerAction(act::ScheduleRetry{1.0, attempt + 1})) << n;
    expect_phase(c.phase, {ConnectKind::Reconnecting, 2, n}, "busy " + std::to_string(n));
    ASSERT_EQ(connect_controller_step(c, controller_ev::RetryDue{attempt + 1}, h), ControllerAction(act::Start{1, attempt + 2}));
    attempt += 2;
  }
  run(c, {{controller_ev::SessionEnded{attempt, 2.0, 2, 0, 0, 0}, h, act::NoAction{}, {ConnectKind::Failed, 10, 0, 0}}});
  EXPECT_FALSE(c.retry_pending);
}

TEST(ConnectController, SessionEndReasons) {
  // Each end lists attempt, duration, reason, flags, busy kind and whether a retry is allowed;
  // values left out are zero. At 5 s the sessions are too short to reset the backoff. With reason
  // 2 and the flag set, busy kind 0 gives status 6 and kind 1 gives 6 + 4 = 10. Reason 12 is
  // ignored, and reason 13 is retried without delay only if its last field is set.
  const struct {
    controller_ev::SessionEnded end;  // for the live attempt 1
    ControllerAction action;
    Shown phase;
  } cases[] = {
      {{1, 5, 0}, act::NoAction{}, {ConnectKind::Failed, 3, 0, 0}},
      {{1, 5, 1}, act::ScheduleRetry{0.5, 2}, {ConnectKind::Reconnecting, 1, 1}},
      {{1, 5, 9}, act::ScheduleRetry{0.5, 2}, {ConnectKind::Reconnecting, 9, 1}},
      {{1, 5, 2, 1, 0}, act::NoAction{}, {ConnectKind::Failed, 6, 0, 14}},
      {{1, 5, 2, 1, 1}, act::NoAction{}, {ConnectKind::Failed, 10, 0, 14}},
      {{1, 5, 3}, act::NoAction{}, {ConnectKind::Failed, 1, 0, 3}},
      {{1, 5, 5}, act::NoAction{}, {ConnectKind::Failed, 2, 0, 5}},
      {{1, 5, 7}, act::NoAction{}, {ConnectKind::Failed, 3, 0, 7}},
      {{1, 5, 8}, act::NoAction{}, {ConnectKind::Failed, 4, 0, 8}},
      {{1, 5, 11}, act::NoAction{}, {ConnectKind::Failed, 7, 0, 11}},
      {{1, 5, 12}, act::NoAction{}, {ConnectKind::Live, 0, 1}},
      {{1, 5, 13, 0, 0, 1}, act::ScheduleRetry{0.0, 2}, {ConnectKind::Reconnecting, 13, 1}},
      {{1, 5, 13}, act::NoAction{}, {ConnectKind::Failed, 3, 0, 13}},
      {{1, 5, 14}, act::NoAction{}, {ConnectKind::Failed, 6, 0, 14}},
      {{0, 5, 1}, act::NoAction{}, {ConnectKind::Live, 0, 1}},  // a stale attempt
  };
  for (const auto& c : cases) {
    ConnectController controller;
    run(controller, {{controller_ev::Reevaluate{}, host(), act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
                     {controller_ev::OpenResult{1, O::Open}, host(), act::NoAction{}, {ConnectKind::Live, 0, 1}},
                     {c.end, host(), c.action, c.phase}});
  }
}

TEST(ConnectController, FlaggedEndClearsTheStartFlagAndLongSessionsResetBackoff) {
  ConnectController c;
  HostStatus h = host();
  // The 45 s session is at least 30 s long, so the step falls from 1 to 0 and the delay is 0.5 s
  // again; its flag makes the next start carry 0. The 29.9 s session keeps step 1 and waits 1 s.
  // The user's retry sets the flag back to 1 and starts at once as attempt 7, without waiting for
  // token 6.
  run(c, {{controller_ev::Reevaluate{}, h, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
          {controller_ev::OpenResult{1, O::NoSession}, h, act::ScheduleRetry{0.5, 2}, {ConnectKind::Reconnecting, 1, 1}},
          {controller_ev::RetryDue{2}, h, act::Start{1, 3}, {ConnectKind::Connecting, 0, 3}},
          {controller_ev::OpenResult{3, O::Open}, h, act::NoAction{}, {ConnectKind::Live, 0, 3}},
          {controller_ev::SessionEnded{3, 45.0, 1, 1}, h, act::ScheduleRetry{0.5, 4}, {ConnectKind::Reconnecting, 1, 1}},
          {controller_ev::RetryDue{4}, h, act::Start{0, 5}, {ConnectKind::Connecting, 0, 5}},
          {controller_ev::SessionEnded{5, 29.9, 1}, h, act::ScheduleRetry{1.0, 6}, {ConnectKind::Reconnecting, 1, 2}},
          {controller_ev::RetryRequested{}, h, act::Start{1, 7}, {ConnectKind::Connecting, 0, 7}}});
}

TEST(ConnectController, RestartRequests) {
  HostStatus h = host();
  ConnectController c = live(h, std::nullopt);
  // A restart of a live session returns one action with both the old and the new id. The second
  // restart repeats the cleared flag, as a restart request leaves it alone, whereas taking over
  // sets it to 1 first.
  run(c, {{controller_ev::RestartRequested{}, h, act::Restart{1, 1, 2}, {ConnectKind::Connecting, 0, 2}},
          {controller_ev::OpenResult{2, O::Open}, h, act::NoAction{}, {ConnectKind::Live, 0, 2}},
          // A session ended with its flag set restarts without the start flag, until the user takes over.
          {controller_ev::SessionEnded{2, 1.0, 1, 1}, h, act::ScheduleRetry{0.5, 3}, {ConnectKind::Reconnecting, 1, 1}},
          {controller_ev::RetryDue{3}, h, act::Start{0, 4}, {ConnectKind::Connecting, 0, 4}},
          {controller_ev::OpenResult{4, O::Open}, h, act::NoAction{}, {ConnectKind::Live, 0, 4}},
          {controller_ev::RestartRequested{}, h, act::Restart{0, 4, 5}, {ConnectKind::Connecting, 0, 5}},
          {controller_ev::OpenResult{5, O::Open}, h, act::NoAction{}, {ConnectKind::Live, 0, 5}},
          {controller_ev::TakeOverRequested{}, h, act::Restart{1, 5, 6}, {ConnectKind::Connecting, 0, 6}}});
  // Live but the viewer is suspended: the restart closes the session instead.
  HostStatus suspended = h;
  suspended.suspended = true;
  ConnectController s = live(h, std::nullopt);
  // The request is first put off because of the suspension, and the evaluation that follows closes
  // the session.
  run(s, {{controller_ev::RestartRequested{}, suspended, act::Close{1}, {ConnectKind::Unavailable, 3}}});
}

// The gate of a live session can close for a moment (the host's record is
// withheld while the mesh status is being refreshed) without ending it: a
// restart asked for meanwhile is made once the gate opens, and only once.
TEST(ConnectController, ARestartAskedWhileTheGateIsClosedWaitsForItToOpen) {
  HostStatus h = host();
  HostStatus unknown = h;  // no record of the host: daemon support not known
  unknown.daemon_support = 0;
  unknown.link.reset();
  unknown.online = unknown.allowed = false;
  HostStatus not_allowed = h;
  not_allowed.allowed = false;
  for (const HostStatus& closed : {unknown, not_allowed}) {
    SCOPED_TRACE(closed.daemon_support == 0 ? "no record" : "not allowed");
    ConnectController c = live(h, std::nullopt);
    // Both closed statuses keep a running mesh and no suspension, so the session lives on and the
    // request is held. The open gate turns it into the restart from 1 to 2, and the last
    // evaluation shows that the held request was used up.
    run(c, {{controller_ev::RestartRequested{}, closed, act::NoAction{}, {ConnectKind::Live, 0, 1}},
            {controller_ev::Reevaluate{}, closed, act::NoAction{}, {ConnectKind::Live, 0, 1}},
            {controller_ev::Reevaluate{}, h, act::Restart{1, 1, 2}, {ConnectKind::Connecting, 0, 2}},
            {controller_ev::SessionEstablished{std::nullopt, 2}, h, act::NoAction{}, {ConnectKind::Live, 0, 2}},
            {controller_ev::Reevaluate{}, h, act::NoAction{}, {ConnectKind::Live, 0, 2}}});
  }
  // A session that ended meanwhile starts anew with what was asked: no restart after it.
  ConnectController ended = live(h, std::nullopt);
  // The held request survives the retry wait and is cleared when attempt 3 starts.
  run(ended, {{controller_ev::RestartRequested{}, unknown, act::NoAction{}, {ConnectKind::Live, 0, 1}},
              {controller_ev::SessionEnded{1, 1.0, 1}, h, act::ScheduleRetry{0.5, 2}, {ConnectKind::Reconnecting, 1, 1}},
              {controller_ev::RetryDue{2}, h, act::Start{1, 3}, {ConnectKind::Connecting, 0, 3}},
              {controller_ev::SessionEstablished{std::nullopt, 3}, h, act::NoAction{}, {ConnectKind::Live, 0, 3}},
              {controller_ev::Reevaluate{}, h, act::NoAction{}, {ConnectKind::Live, 0, 3}}});
}

TEST(ConnectController, DirectOnlyWaitsForADirectLink) {
  ConnectController c;
  HostStatus relayed = host("relayed");
  // A relayed link is enough for the first try, as no requirement is known yet. The remote refusal
  // then shows as code 1 until a LAN link, which counts as direct, clears it. A refusal while the
  // link is direct is treated as passing and retried after 0.5 s.
  run(c, {{controller_ev::Reevaluate{}, relayed, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
          {controller_ev::OpenResult{1, O::DirectOnlyRemote}, relayed, act::NoAction{}, {ConnectKind::Unavailable, 1}},
          {controller_ev::Reevaluate{}, relayed, act::NoAction{}, {ConnectKind::Unavailable, 1}},
          {controller_ev::Reevaluate{}, host("lan"), act::Start{1, 2}, {ConnectKind::Connecting, 0, 2}},
          {controller_ev::OpenResult{2, O::DirectOnlyLocal}, host("lan"), act::ScheduleRetry{0.5, 3}, {ConnectKind::Reconnecting, 1, 1}}});
  EXPECT_EQ(c.direct_requirement, DirectRequirement::None);

  ConnectController mesh_only;
  // The local refusal shows as code 0. The user's retry drops the requirement, so an attempt
  // starts although the link is still relayed.
  run(mesh_only, {{controller_ev::Reevaluate{}, relayed, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
                  {controller_ev::OpenResult{1, O::DirectOnlyLocal}, relayed, act::NoAction{}, {ConnectKind::Unavailable, 0}},
                  {controller_ev::RetryRequested{}, relayed, act::Start{1, 2}, {ConnectKind::Connecting, 0, 2}}});
}

TEST(ConnectController, IncompatibleDaemonNeedsARestartWhileTheMeshRuns) {
  ConnectController c;
  HostStatus h = host();
  HostStatus stopped = h;
  stopped.state = 1;
  // Code 9 holds while the mesh keeps running. Seeing it in state 1 changes the code to 5 and
  // forgets the mark, so the return to the running state is enough to start attempt 2.
  run(c, {{controller_ev::Reevaluate{}, h, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
          {controller_ev::OpenResult{1, O::DaemonIncompatible}, h, act::NoAction{}, {ConnectKind::Unavailable, 9}},
          {controller_ev::Reevaluate{}, h, act::NoAction{}, {ConnectKind::Unavailable, 9}},
          {controller_ev::Reevaluate{}, stopped, act::NoAction{}, {ConnectKind::Unavailable, 5}},
          {controller_ev::Reevaluate{}, h, act::Start{1, 2}, {ConnectKind::Connecting, 0, 2}}});
}

TEST(ConnectController, ClosesWhenTheHostGoesAway) {
  HostStatus h = host();
  ConnectController c = live(h, std::nullopt);
  HostStatus detached = h;
  detached.attached = false;
  // Detaching resets the controller, so the phase is idle and not unavailable, and the relays and
  // switches of the attachment are forgotten.
  run(c, {{controller_ev::Reevaluate{}, detached, act::Close{1}, {ConnectKind::Idle}}});
  EXPECT_EQ(c.route, RouteRecord{});

  HostStatus suspended = h;
  suspended.suspended = true;
  ConnectController s = live(h, std::nullopt);
  run(s, {{controller_ev::Reevaluate{}, suspended, act::Close{1}, {ConnectKind::Unavailable, 3}},
          {controller_ev::Reevaluate{}, h, act::Start{1, 2}, {ConnectKind::Connecting, 0, 2}}});

  // A stopping mesh (state 1 or 2) keeps the session; an unknown one closes it.
  HostStatus stopping = h;
  stopping.state = 2;
  HostStatus down = h;
  down.state = 4;
  ConnectController m = live(h, std::nullopt);
  // With state 2 the gate is closed for new sessions, yet the running one goes on; state 4 is
  // outside the usable range and closes it with code 6.
  run(m, {{controller_ev::Reevaluate{}, stopping, act::NoAction{}, {ConnectKind::Live, 0, 1}},
          {controller_ev::Reevaluate{}, down, act::Close{1}, {ConnectKind::Unavailable, 6}}});

  // While a retry is pending, a closing gate cancels it.
  ConnectController r;
  // Token 2 still arrives after the cancel, with a healthy status, and must not start anything:
  // the phase stays unavailable until something else evaluates it.
  run(r, {{controller_ev::Reevaluate{}, h, act::Start{1, 1}, {ConnectKind::Connecting, 0, 1}},
          {controller_ev::OpenResult{1, O::NoSession}, h, act::ScheduleRetry{0.5, 2}, {ConnectKind::Reconnecting, 1, 1}},
          {controller_ev::Reevaluate{}, down, act::NoAction{}, {ConnectKind::Unavailable, 6}},
          {controller_ev::RetryDue{2}, h, act::NoAction{}, {ConnectKind::Unavailable, 6}}});
}

TEST(ConnectController, MovesToALanPathAtMostTwice) {
  HostStatus relayed = host("relayed");
  HostStatus lan = host("lan");
  ConnectController c = live(relayed, "r1");
  // Both moves carry start flag 0. Each new session comes up over a relay again, so the direct
  // link would be worth a third move, but two switches are already counted.
  run(c, {{controller_ev::Reevaluate{}, lan, act::Restart{0, 1, 2}, {ConnectKind::Connecting, 0, 2}},
          {controller_ev::SessionEstablished{"r2", 2}, relayed, act::NoAction{}, {ConnectKind::Live, 0, 2}},
          {controller_ev::Reevaluate{}, lan, act::Restart{0, 2, 3}, {ConnectKind::Connecting, 0, 3}},
          {controller_ev::SessionEstablished{"r3", 3}, relayed, act::NoAction{}, {ConnectKind::Live, 0, 3}},
          {controller_ev::Reevaluate{}, lan, act::NoAction{}, {ConnectKind::Live, 0, 3}}});
  EXPECT_EQ(c.route.switch_count, 2u);

  ConnectController direct = live(lan, std::nullopt);
  run(direct, {{controller_ev::Reevaluate{}, lan, act::NoAction{}, {ConnectKind::Live, 0, 1}}});
}

TEST(ConnectController, SwitchesToANewRelayOnceItHasHeldFiveSeconds) {
  HostStatus h = host("relayed");
  ConnectController c = live(h, "r1");
  // Counted from 10.0, the wait is 4.9 s at 14.9 and 5 s at 15.0, when the switch is made. The
  // relay r1 was recorded when the first session came up, so even ten seconds of reports do not
  // make it due.
  run(c, {{controller_ev::RelayReport{"r2", 10.0, 1}, h, act::NoAction{}, {ConnectKind::Live, 0, 1}},
          {controller_ev::RelayReport{"r2", 14.9, 1}, h, act::NoAction{}, {ConnectKind::Live, 0, 1}},
          {controller_ev::RelayReport{"r2", 15.0, 1}, h, act::Restart{0, 1, 2}, {ConnectKind::Connecting, 0, 2}},
          {controller_ev::SessionEstablished{"r2", 2}, h, act::NoAction{}, {ConnectKind::Live, 0, 2}},
          // Back to a relay used before: never.
          {controller_ev::RelayReport{"r1", 20.0, 1}, h, act::NoAction{}, {ConnectKind::Live, 0, 2}},
          {controller_ev::RelayReport{"r1", 30.0, 1}, h, act::NoAction{}, {ConnectKind::Live, 0, 2}}});

  // A report without the switch flag drops the candidate: its time starts again.
  ConnectController d = live(h, "r1");
  // The report at 12.0 discards the start time, so 15.0 begins a new wait and 20.0 is the first
  // report that completes it.
  run(d, {{controller_ev::RelayReport{"r2", 10.0, 1}, h, act::NoAction{}, {ConnectKind::Live, 0, 1}},
          {controller_ev::RelayReport{"r2", 12.0, 0}, h, act::NoAction{}, {ConnectKind::Live, 0, 1}},
          {controller_ev::RelayReport{"r2", 15.0, 1}, h, act::NoAction{}, {ConnectKind::Live, 0, 1}},
          {controller_ev::RelayReport{"r2", 20.0, 1}, h, act::Restart{0, 1, 2}, {ConnectKind::Connecting, 0, 2}}});
}

TEST(RouteRecord, SwitchDueRules) {
  RouteRecord route;
  route_start(route, "r1");
  EXPECT_FALSE(route_switch_due(route, std::string(), 1.0));
  EXPECT_FALSE(route_switch_due(route, "r1", 1.0)) << "the current relay";
  EXPECT_FALSE(route_switch_due(route, "r2", std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(route.candidate);
  EXPECT_FALSE(route_switch_due(route, "r2", 10.0));
  EXPECT_FALSE(route_switch_due(route, "r2", 5.0)) << "an earlier time starts the candidate again";
  // The wait now runs from 5.0, so 10.0 completes it; counted from the first report at 10.0 it
  // would be zero.
  EXPECT_TRUE(route_switch_due(route, "r2", 10.0));
  // Set by hand to reach the limit: the relay that was just due is refused and its candidate
  // dropped.
  route.switch_count = 2;
  EXPECT_FALSE(route_switch_due(route, "r2", 20.0));
  EXPECT_FALSE(route.candidate);

  RouteRecord direct;
  route_start(direct, std::nullopt);
  EXPECT_TRUE(direct.runs_direct);
  EXPECT_FALSE(route_switch_due(direct, "r2", 1.0));
}

}  // namespace
}  // namespace corvanta::desktop
