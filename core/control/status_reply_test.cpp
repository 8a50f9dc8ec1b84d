/*
 * Pins how a daemon's status line becomes a StatusReply, and how its uptime is printed. Most
 * decoding tests use status_with to splice extra JSON members onto one fixed set of required ones,
 * then look at a single field. They separate two outcomes: a missing or null required field fails
 * the whole reply, while an odd optional value falls back and leaves the reply usable.
 */
#include "core/control/status_reply.hpp"

#include <gtest/gtest.h>

#include "core/control/control_reply.hpp"

namespace corvanta::control {
namespace {

// Holds the object's members without the braces, so a caller can append more, each with its own
// leading comma.
constexpr std::string_view kRequired =
    R"("kind":"status","peer_id":"p1","display_name":"Desk","rendezvous":"corvanta://r","rendezvous_endpoints":[],)"
    R"("connected":true,"uptime_ms":5,"link_mode":"auto","privileged":false,"tun":false,"shell":true,)"
    R"("files":false,"nfs":false,"web_services":[])";

Expected<StatusReply, ControlError> status_with(std::string_view extra) {
  std::string line = "{" + std::string(kRequired) + std::string(extra) + "}";
  auto reply = decode_control_reply(line);
  if (!reply) return std::unexpected(reply.error());
  // std::get throws if the line decoded to another kind of reply. The result is a copy, because
  // the decoded reply dies here.
  return *std::get<reply::Status>(*reply).status;
}

TEST(StatusReply, MinimalReplyTakesEveryDefault) {
  auto status = status_with("");
  ASSERT_TRUE(status) << status.error().text();
  StatusReply expected;
  expected.peer_id = "p1";
  expected.display_name = "Desk";
  expected.rendezvous = "corvanta://r";
  expected.link_mode = "auto";
  expected.connected = true;
  expected.uptime_ms = 5;
  expected.shell = true;
  EXPECT_EQ(*status, expected);
  // `expected` shares StatusReply's member initializers, so the comparison above could miss a
  // changed default; these two lines pin the values themselves.
  EXPECT_EQ(status->desktop_virtual_display.kind, VirtualDisplayState::Kind::Off);
  EXPECT_FALSE(status->desktop_live);
}

TEST(StatusReply, MissingRequiredFieldIsMalformed) {
  const std::string required[] = {"peer_id",   "display_name", "rendezvous", "rendezvous_endpoints", "connected",
                                  "uptime_ms", "link_mode",    "privileged", "tun",                  "shell",
                                  "files",     "nfs",          "web_services"};
  for (const std::string& key : required) {
    for (bool as_null : {false, true}) {
      // The line without the key, or with it set to null.
      json::Value value = *json::parse("{" + std::string(kRequired) + "}");
      json::Object kept;
      for (auto& member : *value.as_object()) {
        if (member.first != key) kept.push_back(member);
      }
      if (as_null) kept.emplace_back(key, nullptr);
      auto status = decode_control_reply(json::write(json::Value(kept)));
      ASSERT_FALSE(status) << key;
      EXPECT_EQ(status.error().text(), "malformed response") << key;
    }
  }
}

TEST(StatusReply, Conversions) {
  EXPECT_EQ(status_with(R"(,"mesh_id":"")")->mesh_id, std::nullopt);
  EXPECT_EQ(status_with(R"(,"mesh_id":"m1")")->mesh_id, "m1");
  EXPECT_EQ(status_with(R"(,"desktop_virtual_display":"waiting")")->desktop_virtual_display.kind,
            VirtualDisplayState::Kind::Waiting);
  EXPECT_EQ(status_with(R"(,"desktop_virtual_display":"Waiting")")->desktop_virtual_display,
            VirtualDisplayState::from_word("Waiting"));
  EXPECT_EQ(status_with(R"(,"desktop_virtual_display":"")")->desktop_virtual_display.kind,
            VirtualDisplayState::Kind::Other);
  EXPECT_EQ(status_with(R"(,"removed":{"by":"p0","at_ms":7})")->removed, (MemberRemovalWire{"p0", 7}));
  // An array is the removed-rows shape, not a removal record, so the status carries no removal and
  // still decodes.
  EXPECT_EQ(status_with(R"(,"removed":[])")->removed, std::nullopt);
  // "everyone" is no level word, so that entry is dropped without costing the rest of the map.
  EXPECT_EQ(status_with(R"(,"access":{"shell":"owner","files":"everyone"})")->access,
            (AccessMap{{"shell", AccessLevel::Owner}}));
  EXPECT_EQ(status_with(R"(,"all_ports_access":"members")")->all_ports_access, std::nullopt);
  EXPECT_EQ(status_with(R"(,"all_ports_access":"off")")->all_ports_access, AccessLevel::Off);
  EXPECT_EQ(status_with(R"(,"role":"owner","tun_starting":true)")->role, MemberRole(MemberRole::Kind::Owner));
  EXPECT_EQ(status_with(R"(,"port_access":[{"port":22,"level":"admin"}])")->port_access,
            (std::vector<PortAccessWire>{{22, AccessLevel::Admin}}));
}

// Either `desktop_live` or `live` inside `desktop_host` is enough, so a nested true wins over a
// top-level false. The nested value must be a JSON boolean in an object: the text "true" or an
// array around the object gives false without failing the reply.
TEST(StatusReply, DesktopLive) {
  struct Case {
    const char* extra;
    bool live;
  };
  const Case cases[] = {
      {R"(,"desktop_live":true)", true},
      {R"(,"desktop_host":{"live":true})", true},
      {R"(,"desktop_live":false,"desktop_host":{"live":true})", true},
      {R"(,"desktop_host":{"live":"true"})", false},
      {R"(,"desktop_host":[{"live":true}])", false},
      {R"(,"desktop_host":{"live":false})", false},
      {R"(,"desktop_host":{})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(status_with(c.extra)->desktop_live, c.live) << c.extra;
}

TEST(StatusReply, FormatUptime) {
  struct Case {
    uint64_t ms;
    const char* text;
  };
  const uint64_t day = 86'400'000;
  // Part seconds are cut, not rounded: 59'999 ms gives 59 seconds. The largest value is
  // 18446744073709551 whole seconds, or 213503982334 days and 51951 seconds (14:25:51), so the day
  // count needs more than 32 bits.
  const Case cases[] = {
      {0, "00:00:00"},
      {59'999, "00:00:59"},
      {day - 1, "23:59:59"},
      {day, "1d 00:00:00"},
      {day + 3'661'000, "1d 01:01:01"},
      {10 * day, "10d 00:00:00"},
      {UINT64_MAX, "213503982334d 14:25:51"},
  };
  for (const Case& c : cases) {
    StatusReply status;
    status.uptime_ms = c.ms;
    EXPECT_EQ(format_uptime(status), c.text) << c.ms;
  }
}

}  // namespace
}  // namespace corvanta::control
