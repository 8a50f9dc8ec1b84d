/*
 * Pins the exact text produced for each request kind, then checks how a typed member id is
 * resolved to a target. The encoding tests compare whole lines, so a renamed key, a changed order
 * or added whitespace fails them. The member tests run both resolution paths: one that needs only
 * the id and the caller's own role, and one that searches a members reply built by hand.
 */
#include "core/control/control_request.hpp"

#include <gtest/gtest.h>

#include "core/control/member_target.hpp"

namespace corvanta::control {
namespace {

// The edge rows matter: the largest uint64_t, 18446744073709551615, must keep all its digits, and
// an empty map, list or password must still appear as `{}`, `[]` or `""`.
TEST(ControlRequest, EveryKindEncodesToItsExactLine) {
  using namespace request;
  struct Case {
    ControlRequest request;
    const char* line;
  };
  const Case cases[] = {
      {Hello{}, R"({"method":"hello"})"},
      {ListPeers{}, R"({"method":"list_peers"})"},
      {Status{}, R"({"method":"status"})"},
      {Invite{120, true}, R"({"method":"invite","require_approval":true,"ttl_secs":120})"},
      {Invite{18446744073709551615u, false},
       R"({"method":"invite","require_approval":false,"ttl_secs":18446744073709551615})"},
      {Access{}, R"({"method":"access"})"},
      {SetAccess{{{"shell", AccessLevel::Admin},
                  {"desktop", AccessLevel::Off},
                  {"files", AccessLevel::Member},
                  {"files_write", AccessLevel::Owner},
                  {"ports", AccessLevel::Member}}},
       R"({"access":{"desktop":"off","files":"member","files_write":"owner","ports":"member","shell":"admin"},"method":"set_access"})"},
      {SetAccess{}, R"({"access":{},"method":"set_access"})"},
      {InviteDecision{true}, R"({"approve":true,"method":"invite_decision"})"},
      {Shutdown{}, R"({"method":"shutdown"})"},
      {ForgetPeer{"p1"}, R"({"method":"forget_peer","peer_id":"p1"})"},
      {Desktop{"p1", "k"}, R"({"method":"desktop","pairing":"k","peer_id":"p1"})"},
      {DesktopAudio{"k"}, R"({"method":"desktop_audio","pairing":"k"})"},
      {Members{}, R"({"method":"members"})"},
      {MemberAdd{"pk", "Laptop"}, R"({"method":"member_add","name":"Laptop","pubkey":"pk"})"},
      {MemberRemovePreview{"p1"}, R"({"method":"member_remove_preview","peer_id":"p1"})"},
      {MemberRemove{}, R"({"method":"member_remove","peer_ids":[]})"},
      {MemberRemove{{"p2", "p1"}}, R"({"method":"member_remove","peer_ids":["p2","p1"]})"},
      {request::MemberRole{"p1", false}, R"({"admin":false,"method":"member_role","peer_id":"p1"})"},
      {RendezvousCheck{"corvanta://r", SecretString("pw")}, R"({"method":"rendezvous_check","password":"pw","url":"corvanta://r"})"},
      {RendezvousMigrate{"u", SecretString("p")}, R"({"method":"rendezvous_migrate","password":"p","url":"u"})"},
      {RendezvousSet{"u", SecretString("")}, R"({"method":"rendezvous_set","password":"","url":"u"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_control_request(c.request), c.line);
  // Every variant is covered above at least once.
  std::vector<bool> seen(std::variant_size_v<ControlRequest>);
  // index() is the position of the held alternative, so a kind added to the variant without a row
  // here leaves its slot false and the count below becomes 1.
  for (const Case& c : cases) seen[c.request.index()] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST(ControlRequest, TextsAreEscapedAndUtf8PassesThrough) {
  EXPECT_EQ(encode_control_request(request::MemberAdd{"a\"b\\c\n\x01", "Zoë ✓"}),
            "{\"method\":\"member_add\",\"name\":\"Zoë ✓\",\"pubkey\":\"a\\\"b\\\\c\\n\\u0001\"}");
}

MemberRowWire row(std::string peer_id, MemberRole role) {
  MemberRowWire r;
  r.peer_id = std::move(peer_id);
  r.role = role;
  return r;
}

// A full id has 52 characters. With it and the own role known, the target is built at once with
// the role Member; a 51-character text or a missing own role gives nullopt.
TEST(MemberTarget, FullIdWithKnownOwnRoleNeedsNoDaemon) {
  const std::string full(52, 'a');
  const MemberRole owner(MemberRole::Kind::Owner);
  EXPECT_EQ(member_target_from_known(full, owner),
            (MemberTarget{full, MemberRole(MemberRole::Kind::Member), owner, false}));
  EXPECT_EQ(member_target_from_known(full, std::nullopt), std::nullopt);
  EXPECT_EQ(member_target_from_known(full.substr(1), owner), std::nullopt);
}

TEST(MemberTarget, ResolvesFromMemberRows) {
  // Both ids have 52 characters and share the first ten, so ten characters match two rows and the
  // eleventh decides.
  const std::string a = "ABCDEFGHIJ" + std::string(42, 'a');
  const std::string b = "ABCDEFGHIJ" + std::string(42, 'b');
  reply::Members members;
  members.own_role = MemberRole(MemberRole::Kind::Admin);
  members.members = {row(a, MemberRole(MemberRole::Kind::Admin)), row(b, MemberRole::from_word("guest"))};

  // No own role is passed, so the Admin role in the reply is used.
  MemberTarget by_prefix = member_target_from_members("ABCDEFGHIJb", std::nullopt, members);
  EXPECT_EQ(by_prefix, (MemberTarget{b, MemberRole::from_word("guest"), MemberRole(MemberRole::Kind::Admin), false}));

  // Two rows match, so the text is kept as typed and the target role stays empty. The Owner role
  // passed in wins over the Admin role in the reply.
  MemberTarget ambiguous = member_target_from_members("ABCDEFGHIJ", MemberRole(MemberRole::Kind::Owner), members);
  EXPECT_EQ(ambiguous, (MemberTarget{"ABCDEFGHIJ", std::nullopt, MemberRole(MemberRole::Kind::Owner), true}));

  // An empty text is a prefix of every id, yet it must not select a row.
  EXPECT_TRUE(member_target_from_members("", std::nullopt, members).unresolved);
  EXPECT_EQ(member_target_from_members(a, std::nullopt, members).target_role, MemberRole(MemberRole::Kind::Admin));
  // A full-length text is matched exactly, never as a prefix.
  const std::string longer = a.substr(0, 51) + "z";
  // `longer` has 51 + 1 = 52 characters and the only row starts with it but has 56. Prefix
  // matching would find that row, so an unresolved result proves the exact comparison.
  reply::Members prefixed;
  prefixed.members = {row(longer + "tail", MemberRole(MemberRole::Kind::Member))};
  MemberTarget exact = member_target_from_members(longer, std::nullopt, prefixed);
  EXPECT_TRUE(exact.unresolved);
  EXPECT_EQ(exact.peer_id, longer);
}

}  // namespace
}  // namespace corvanta::control
