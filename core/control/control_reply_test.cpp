/*
 * Checks the decoding of reply lines from raw JSON to typed reply, with no socket involved. Lines
 * that must be refused are run through decode_control_reply directly, and the rest go through
 * decode_as, which also checks that the expected alternative was chosen. Between them the tests
 * fix which fields a kind requires, what the absent ones default to, and which odd values are
 * dropped without refusing the whole line.
 */
#include "core/control/control_reply.hpp"

#include <gtest/gtest.h>

namespace corvanta::control {
namespace {

// Decodes a line that should give a T. On failure it records the failure and returns an empty T,
// so the calling test runs on. That default may equal what the caller expects, such as an empty
// message, so it is the checks in here that catch the wrong outcome.
template <class T>
T decode_as(std::string_view line) {
  auto reply = decode_control_reply(line);
  EXPECT_TRUE(reply) << line;
  if (!reply) return T{};
  EXPECT_TRUE(std::holds_alternative<T>(*reply)) << line << " gave variant " << reply->index();
  if (!std::holds_alternative<T>(*reply)) return T{};
  return std::move(std::get<T>(*reply));
}

// Some lines never become an envelope: broken JSON, text after the object, a repeated key, a peer
// row without a usable id. Others parse but lack what their kind needs. "approval_request" and
// "Expired" are near misses of accepted words. The last line has a valid kind that ignores peers,
// yet the bad row still refuses it.
TEST(ControlReply, MalformedLines) {
  const char* malformed[] = {
      "",
      "not json",
      R"({"kind":"ok"}x)",
      R"({"message":"hi"})",
      R"({"kind":null})",
      R"({"kind":"ok","kind":"ok"})",
      R"({"kind":"peer_list"})",
      R"({"kind":"peer_list","peers":null})",
      R"({"kind":"peer_list","peers":[{"peer_id":"p1"},{"peer_id":null}]})",
      R"({"kind":"peer_list","peers":[{"peer_id":"p1","peer_id":"p1"}]})",
      R"({"kind":"members","members":[]})",
      R"({"kind":"members","mesh_id":"m"})",
      R"({"kind":"member_remove_preview"})",
      R"({"kind":"rendezvous_check"})",
      R"({"kind":"access"})",
      R"({"kind":"status"})",
      R"({"kind":"invite"})",
      R"({"kind":"invite","step":"approval_request"})",
      R"({"kind":"invite","step":"ended"})",
      R"({"kind":"invite","step":"ended","reason":"Expired"})",
      R"({"kind":"ok","message":"a","message":"a"})",
      R"({"kind":"ok","peers":[{"display_name":"x"}]})",
  };
  for (const char* line : malformed) {
    auto reply = decode_control_reply(line);
    // Must stop the test here, because reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(reply) << line;
    EXPECT_EQ(reply.error(), ControlError::malformed_response()) << line;
    EXPECT_EQ(reply.error().text(), "malformed response");
  }
}

TEST(ControlReply, SimpleKinds) {
  EXPECT_EQ(decode_as<reply::Ok>(R"({"kind":"ok"})").message, "");
  // The line feed that ends a reply on the wire may be left on the line, unlike the stray x
  // refused above.
  EXPECT_EQ(decode_as<reply::Ok>("{\"kind\":\"ok\",\"message\":\"done\"}\n").message, "done");
  EXPECT_EQ(decode_as<reply::Unknown>(R"({"kind":"OK"})").kind, "OK");
  // An empty kind is present, so it is an unknown kind; only a missing or null one is malformed.
  EXPECT_EQ(decode_as<reply::Unknown>(R"({"kind":""})").kind, "");
  EXPECT_EQ(decode_as<reply::Hello>(R"({"kind":"hello","protocol_version":5})").protocol_version, 5u);
  EXPECT_EQ(decode_as<reply::Hello>(R"({"kind":"hello"})").protocol_version, 0u);
  auto info = decode_as<reply::Info>(R"({"kind":"info","relay":"r1"})");
  EXPECT_EQ(info.message, "");
  EXPECT_EQ(info.relay, "r1");
  auto ready = decode_as<reply::InviteReady>(R"({"kind":"invite_ready"})");
  EXPECT_EQ(ready.uri, "");
  EXPECT_EQ(ready.expires_secs, 0u);
  EXPECT_EQ(decode_as<reply::InviteReady>(R"({"kind":"invite_ready","uri":"u","expires_secs":600})").expires_secs,
            600u);
}

TEST(ControlReply, ErrorAndRefusalCodes) {
  struct Case {
    const char* code;
    std::optional<int32_t> expected;
  };
  // Both ends of the int32_t range pass, and a value just below the range gives no code. 42.0 and
  // 4.2e1 equal 42 in value but are not written as integers, so they give none either. In every
  // case the error reply itself still decodes.
  const Case cases[] = {
      {"42", 42},          {"-7", -7},         {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"\"42\"", {}},      {"42.0", {}},       {"3000000000", {}},         {"-2147483649", {}},
      {"true", {}},        {"null", {}},       {"[1]", {}},                {"{}", {}},
      {"4.2e1", {}},
  };
  for (const Case& c : cases) {
    // The code is pasted in as raw JSON, so a case that should be a string brings its own quotes.
    auto error = decode_as<reply::Error>(std::string(R"({"kind":"error","code":)") + c.code + "}");
    EXPECT_EQ(error.code, c.expected) << c.code;
    EXPECT_EQ(error.message, "");
  }
  EXPECT_EQ(decode_as<reply::Error>(R"({"kind":"error","message":"nope"})").message, "nope");

  EXPECT_EQ(decode_as<reply::DesktopRefused>(R"({"kind":"desktop_refused","code":"busy"})").code, "busy");
  // An empty code must stay distinct from no code at all, which is what the number on the next
  // line gives.
  EXPECT_EQ(decode_as<reply::DesktopRefused>(R"({"kind":"desktop_refused","code":""})").code, "");
  EXPECT_EQ(decode_as<reply::DesktopRefused>(R"({"kind":"desktop_refused","code":3})").code, std::nullopt);
}

TEST(ControlReply, PeerList) {
  auto empty = decode_as<reply::PeerList>(R"({"kind":"peer_list","peers":[]})");
  EXPECT_TRUE(empty.peers.empty());
  EXPECT_FALSE(empty.rendezvous_live);
  // A row may be an object or an array whose first element is the peer id, and one list may mix
  // the two.
  auto list = decode_as<reply::PeerList>(
      R"({"kind":"peer_list","rendezvous_live":true,"peers":[{"peer_id":"p1"},["p2",null,null,null,null,null,null,null,null,null,null,null]]})");
  ASSERT_EQ(list.peers.size(), 2u);
  EXPECT_EQ(list.peers[1].peer_id, "p2");
  EXPECT_TRUE(list.rendezvous_live);
}

TEST(ControlReply, Members) {
  // The smallest members reply that decodes: an id and an empty list, with the other fields at
  // their defaults.
  auto bare = decode_as<reply::Members>(R"({"kind":"members","mesh_id":"m","members":[]})");
  EXPECT_EQ(bare.mesh_id, "m");
  EXPECT_EQ(bare.mesh_name, "");
  EXPECT_EQ(bare.owner, "");
  EXPECT_EQ(bare.members_fp, "");
  EXPECT_EQ(bare.own_role, MemberRole(MemberRole::Kind::Member));
  EXPECT_TRUE(bare.removed.empty());
  EXPECT_FALSE(bare.synced_with_rendezvous);
  EXPECT_EQ(bare.entries + bare.bytes + bare.limit_bytes, 0u);

  // Here `removed` is a single object in place of a list, so no rows are taken and the reply is
  // still accepted.
  auto record = decode_as<reply::Members>(
      R"({"kind":"members","mesh_id":"m","members":[],"removed":{"by":"p0","at_ms":5}})");
  EXPECT_TRUE(record.removed.empty());
  auto rows = decode_as<reply::Members>(
      R"({"kind":"members","mesh_id":"m","own_role":"owner","members":[{"peer_id":"p1","granted_by":[],"adders":[]}],)"
      R"("removed":[{"peer_id":"p9"}],"entries":3})");
  ASSERT_EQ(rows.removed.size(), 1u);
  EXPECT_EQ(rows.removed[0].peer_id, "p9");
  EXPECT_EQ(rows.own_role, MemberRole(MemberRole::Kind::Owner));
  EXPECT_EQ(rows.members.size(), 1u);
  EXPECT_EQ(rows.entries, 3u);
}

TEST(ControlReply, PreviewCheckAndAccess) {
  EXPECT_EQ(decode_as<reply::MemberRemovePreview>(R"({"kind":"member_remove_preview","rows":[{"peer_id":"p"}]})")
                .rows.size(),
            1u);
  // An explicit false is enough for `reachable`; leaving it out is refused in MalformedLines.
  auto check = decode_as<reply::RendezvousCheck>(R"({"kind":"rendezvous_check","reachable":false})");
  EXPECT_FALSE(check.reachable || check.login || check.uploaded);
  EXPECT_TRUE(check.warnings.empty());
  // The files entry, whose level is "everyone", is left out of the map while shell is kept, so one
  // such entry does not cost the whole reply.
  auto access = decode_as<reply::Access>(R"({"kind":"access","access":{"shell":"owner","files":"everyone"}})");
  EXPECT_EQ(access.access, (AccessMap{{"shell", AccessLevel::Owner}}));
  EXPECT_FALSE(access.restart_required);
  EXPECT_TRUE(decode_as<reply::Access>(R"({"kind":"access","access":{},"restart_required":true})").restart_required);
}

TEST(ControlReply, InviteSteps) {
  // Wraps the given fields in an invite line. A failed decode would return a default InviteStep,
  // which is Scanned, the first alternative; decode_as has by then recorded the failure, so the
  // first case below cannot pass by accident.
  auto step = [](std::string_view fields) {
    return decode_as<reply::Invite>(std::string(R"({"kind":"invite",)") + std::string(fields) + "}").step;
  };
  EXPECT_EQ(step(R"("step":"scanned")"), InviteStep(invite_step::Scanned{}));
  EXPECT_EQ(step(R"("step":"approval_requested","peer_id":"p1")"),
            InviteStep(invite_step::ApprovalRequested{"p1", ""}));
  EXPECT_EQ(step(R"("step":"decided","approved":true)"), InviteStep(invite_step::Decided{true}));
  EXPECT_EQ(step(R"("step":"joined","display_name":"Pad")"), InviteStep(invite_step::Joined{"", "Pad"}));
  // A role step with no details equals the default Role: empty texts, the Member role and ok
  // false.
  EXPECT_EQ(step(R"("step":"role")"), InviteStep(invite_step::Role{}));
  EXPECT_EQ(step(R"("step":"role","role":"admin","ok":true,"message":"m")"),
            InviteStep(invite_step::Role{"", "m", MemberRole(MemberRole::Kind::Admin), true}));
  EXPECT_EQ(step(R"("step":"ended","reason":"expired")"), InviteStep(invite_step::Ended{InviteEndReason::Expired}));
  EXPECT_EQ(step(R"("step":"ended","reason":"revoked")"), InviteStep(invite_step::Ended{InviteEndReason::Revoked}));
}

}  // namespace
}  // namespace corvanta::control
