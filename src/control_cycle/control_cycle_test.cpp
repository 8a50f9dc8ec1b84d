#include "src/control_cycle/control_cycle.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace corvanta::control_cycle {
namespace {

using control::DaemonProbe;
namespace request = control::request;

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
  std::expected<ControlReply, ControlError> request(const control::ControlRequest&) override {
    std::string line = lines.front();
    lines.pop_front();
    tap->feed(line + "\n");
    auto reply = control::decode_control_reply(line);
    if (reply && std::holds_alternative<control::reply::Error>(*reply)) {
      return std::unexpected(ControlError::daemon(std::get<control::reply::Error>(*reply).message, std::nullopt));
    }
    return reply;
  }
};

struct Opener {
  std::deque<std::string> lines;
  int opened = 0;
  CycleOpener callable() {
    return [this](std::shared_ptr<control::StatusTap> tap) -> OpenResult {
      ++opened;
      auto connection = std::make_unique<ScriptedConnection>();
      connection->tap = std::move(tap);
      connection->lines = lines;
      return connection;
    };
  }
};

TEST(ControlCycle, KeepsTheLastStatusAndTheRunningEntry) {
  Opener opener{{status_line("first"), R"({"kind":"error","message":"busy"})", status_line("second")}};
  auto open = opener.callable();
  auto outcome = run_control_cycle("home", [&] {
    EXPECT_TRUE(cycle_request("home", request::Status{}, open)->has_value());
    EXPECT_FALSE(cycle_request("home", request::Members{}, open)->has_value());
    EXPECT_TRUE(cycle_request("home", request::Status{}, open)->has_value());
    // Other requests and other instances are not the cycle's.
    EXPECT_FALSE(cycle_request("home", request::Shutdown{}, open));
    EXPECT_FALSE(cycle_request("work", request::Status{}, open));
    auto entry = take_cycle_entry("home");
    EXPECT_TRUE(entry && entry->running());
    EXPECT_EQ(std::get<DaemonProbe::Running>(entry->state).status.peer_id, "second");
    EXPECT_FALSE(cycle_request("home", request::Status{}, open));  // the cycle ended
  });
  EXPECT_EQ(opener.opened, 1);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome->find("peer_id"), json::Value("second"));
}

TEST(ControlCycle, ANonStatusReplyBeforeAnyStatusIsMalformed) {
  Opener opener{{R"({"kind":"ok"})"}};
  auto open = opener.callable();
  run_control_cycle("home", [&] {
    EXPECT_TRUE(cycle_request("home", request::ListPeers{}, open)->has_value());
    EXPECT_EQ(take_cycle_entry("home"), DaemonProbe{DaemonProbe::Failed{ControlError::malformed_response()}});
  });
}

TEST(ControlCycle, AnInnerCycleHidesTheOuterOneUntilItEnds) {
  Opener outer{{status_line("outer")}};
  Opener inner{{status_line("inner")}};
  auto open_outer = outer.callable();
  auto open_inner = inner.callable();
  auto outcome = run_control_cycle("home", [&] {
    auto nested = run_control_cycle("work", [&] {
      EXPECT_FALSE(cycle_request("home", request::Status{}, open_outer));
      EXPECT_TRUE(cycle_request("work", request::Status{}, open_inner));
      return 1;
    });
    EXPECT_EQ(*nested.last_status->find("peer_id"), json::Value("inner"));
    EXPECT_TRUE(cycle_request("home", request::Status{}, open_outer));
    EXPECT_FALSE(take_cycle_entry("work"));
    return 2;
  });
  EXPECT_EQ(outcome.value, 2);
  EXPECT_EQ(*outcome.last_status->find("peer_id"), json::Value("outer"));
  EXPECT_FALSE(cycle_request("home", request::Status{}, open_outer));  // no cycle outlives its runner
}

TEST(ControlCycle, EndsWhenTheBodyThrows) {
  Opener opener{{status_line("x")}};
  auto open = opener.callable();
  EXPECT_THROW(run_control_cycle("home", [&] { throw std::runtime_error("body failed"); }), std::runtime_error);
  EXPECT_FALSE(cycle_request("home", request::Status{}, open));
}

}  // namespace
}  // namespace corvanta::control_cycle
