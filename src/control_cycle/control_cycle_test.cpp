/*
 * Drives cycles over scripted connections, with a base transport that counts what falls through to
 * it. An Opener creates the connection, which shows each scripted line to the tap and then decodes
 * it, so one line feeds both the last status and the reply. The counts of base requests and of
 * opened connections then tell which path a request took.
 */
#include "src/control_cycle/control_cycle.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace corvanta::control_cycle {
namespace {

using control::DaemonProbe;
namespace request = control::request;

// Only the peer id varies, so a test can tell which of several status replies was kept.
std::string status_line(std::string_view peer_id) {
  return R"({"kind":"status","peer_id":")" + std::string(peer_id) +
         R"(","display_name":"Desk","rendezvous":"corvanta://r","rendezvous_endpoints":[],"connected":true,)"
         R"("uptime_ms":5,"link_mode":"auto","privileged":false,"tun":false,"shell":true,"files":false,)"
         R"("nfs":false,"web_services":[]})";
}

// Answers with scripted lines, showing each to the tap as a socket read would.
struct ScriptedConnection : control::CycleConnection {
  std::shared_ptr<control::StatusTap> tap;
  std::deque<std::string> lines;
  // Each request uses up one line, so a test must script at least as many lines as it sends polls:
  // front() on an empty deque is undefined. The tap gets the line with its newline, the decoder
  // without it.
  Expected<ControlReply, ControlError> request(const control::ControlRequest&) override {
    std::string line = lines.front();
    lines.pop_front();
    tap->feed(line + "\n");
    auto reply = control::decode_control_reply(line);
    if (reply && std::holds_alternative<control::reply::Error>(*reply)) {
      // An error reply decodes successfully, so it is turned into a failed result here; the cycle
      // then records it as a failure and not as a reply without status.
      return std::unexpected(ControlError::daemon(std::get<control::reply::Error>(*reply).message, std::nullopt));
    }
    return reply;
  }
};

// Whatever the cycle does not take: the test expects nothing to get here.
struct NoTransport : control::ControlTransport {
  // Counts identity probes and control requests, but not calls for a connection.
  int requests = 0;
  Expected<std::unique_ptr<CycleConnection>, ControlError> shared_connection(std::string_view,
                                                                             Clock::Instant) override {
    return nullptr;
  }
  Expected<std::unique_ptr<CycleConnection>, ControlError> open_cycle_connection(std::string_view,
                                                                                 Clock::Duration) override {
    return std::unexpected(ControlError::not_responding());
  }
  DaemonProbe query_daemon_identity(std::string_view, Clock::Duration) override {
    ++requests;
    // No cycle entry in these tests is NotRunning, so this answer shows that a probe reached the
    // base.
    return {DaemonProbe::NotRunning{}};
  }
  Expected<ControlReply, ControlError> control_request(std::string_view, const control::ControlRequest&,
                                                       Clock::Duration) override {
    ++requests;
    return std::unexpected(ControlError::not_responding());
  }
  const Clock& clock() const override { return SystemClock::instance(); }
};

constexpr auto kBudget = std::chrono::seconds(2);

struct Opener {
  std::deque<std::string> lines;
  int opened = 0;
  CycleOpener callable() {
    // Captures the Opener by pointer, so it must outlive the cycle. The lines are copied, so a
    // second opening would replay the script from its start and show up in `opened`.
    return [this](Clock::Duration, std::shared_ptr<control::StatusTap> tap) -> OpenResult {
      ++opened;
      auto connection = std::make_unique<ScriptedConnection>();
      connection->tap = std::move(tap);
      connection->lines = lines;
      return connection;
    };
  }
};

// Three polls use the three lines in order. The error in the middle fails its own poll but leaves
// the running entry of the first, and the third poll replaces that entry, so it ends with
// "second".
TEST(ControlCycle, KeepsTheLastStatusAndTheRunningEntry) {
  NoTransport base;
  Opener opener{{status_line("first"), R"({"kind":"error","message":"busy"})", status_line("second")}};
  auto outcome = run_control_cycle(base, opener.callable(), "home", [&](ControlCycle& cycle) {
    EXPECT_TRUE(cycle.cycle_request("home", request::Status{}, kBudget)->has_value());
    EXPECT_FALSE(cycle.cycle_request("home", request::Members{}, kBudget)->has_value());
    EXPECT_TRUE(cycle.cycle_request("home", request::Status{}, kBudget)->has_value());
    // Other requests and other instances are not the cycle's.
    EXPECT_FALSE(cycle.cycle_request("home", request::Shutdown{}, kBudget));
    EXPECT_FALSE(cycle.cycle_request("work", request::Status{}, kBudget));
    auto entry = cycle.take_entry("home");
    EXPECT_TRUE(entry && entry->running());
    EXPECT_EQ(std::get<DaemonProbe::Running>(entry->state).status.peer_id, "second");
    EXPECT_FALSE(cycle.cycle_request("home", request::Status{}, kBudget));  // the cycle ended
  });
  EXPECT_EQ(opener.opened, 1);
  // The body returns nothing, so the outcome is the optional last status itself and not a
  // CycleResult. Taking the entry ended the cycle but left the tap's status in place.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome->find("peer_id"), json::Value("second"));
  EXPECT_EQ(base.requests, 0);
}

// The poll itself succeeds, but an "ok" says nothing about the daemon, so the entry becomes a
// malformed response. The identity probe returns that entry and the base is not asked.
TEST(ControlCycle, ANonStatusReplyBeforeAnyStatusIsMalformed) {
  NoTransport base;
  Opener opener{{R"({"kind":"ok"})"}};
  run_control_cycle(base, opener.callable(), "home", [&](ControlCycle& cycle) {
    EXPECT_TRUE(cycle.cycle_request("home", request::ListPeers{}, kBudget)->has_value());
    EXPECT_EQ(cycle.query_daemon_identity("home", kBudget),
              DaemonProbe{DaemonProbe::Failed{ControlError::malformed_response()}});
  });
  EXPECT_EQ(base.requests, 0);
}

TEST(ControlCycle, AnInnerCycleTakesOnlyItsOwnInstance) {
  NoTransport base;
  Opener outer{{status_line("outer")}};
  Opener inner{{status_line("inner")}};
  auto outcome = run_control_cycle(base, outer.callable(), "home", [&](ControlCycle& home) {
    auto nested = run_control_cycle(home, inner.callable(), "work", [&](ControlCycle& work) {
      // cycle_request never falls through to the base, unlike control_request below, so another
      // instance's poll gives nothing here.
      EXPECT_FALSE(work.cycle_request("home", request::Status{}, kBudget));
      EXPECT_TRUE(work.cycle_request("work", request::Status{}, kBudget));
      // The outer cycle still takes its own polls through the inner one.
      EXPECT_TRUE(work.control_request("home", request::Status{}, kBudget));
      return 1;
    });
    EXPECT_EQ(*nested.last_status->find("peer_id"), json::Value("inner"));
    // A mismatched instance neither takes the entry nor ends the cycle.
    EXPECT_FALSE(home.take_entry("work"));
    return 2;
  });
  EXPECT_EQ(outcome.value, 2);
  EXPECT_EQ(*outcome.last_status->find("peer_id"), json::Value("outer"));
  EXPECT_EQ(base.requests, 0);
}

// A shutdown is not a poll, and with no poll made there is no entry for the identity probe, so
// both reach the base. That `opened` stays 0 shows that creating a cycle opens nothing.
TEST(ControlCycle, RequestsOutsideTheCycleGoToTheTransportUnderneath) {
  NoTransport base;
  Opener opener{{status_line("x")}};
  run_control_cycle(base, opener.callable(), "home", [&](ControlCycle& cycle) {
    EXPECT_EQ(cycle.control_request("home", request::Shutdown{}, kBudget),
              std::unexpected(ControlError::not_responding()));
    EXPECT_EQ(cycle.query_daemon_identity("home", kBudget), DaemonProbe{DaemonProbe::NotRunning{}});
  });
  EXPECT_EQ(base.requests, 2);
  EXPECT_EQ(opener.opened, 0);
}

}  // namespace
}  // namespace corvanta::control_cycle
