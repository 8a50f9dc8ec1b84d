/*
 * Checks the decoders for control reply rows against JSON literals. Raw text goes through `doc`,
 * then one decoder, and a test either inspects the typed row or, through `decodes`, asks only
 * whether decoding succeeded. The cases cover number limits, null against absent, repeated keys,
 * and the array form, in which values are matched by position instead of by key. The last test
 * covers the step after decoding, where received words become access levels or are dropped.
 */
#include "core/control/wire_rows.hpp"

#include <gtest/gtest.h>

namespace corvanta::control {
namespace {

// Bad test text records a non-fatal failure and yields a `null` document, so the caller still has
// something to decode. ASSERT_TRUE would not compile here, because it needs a function returning
// void.
json::Document doc(std::string_view text) {
  auto document = json::parse_document(text);
  EXPECT_TRUE(document) << text;
  return document ? std::move(*document) : *json::parse_document("null");
}

// Takes the decoder as a parameter, so one helper serves every row type and the refusal loops can
// print the text that failed.
template <class Decode>
bool decodes(Decode decode, std::string_view text) {
  return decode(doc(text)).has_value();
}

// Comparing with a default row that has only `peer_id` set covers every field at once, including
// those added to the struct later.
TEST(WireRows, PeerWithOnlyIdTakesDefaults) {
  auto peer = decode_peer_entry(doc(R"({"peer_id":"p1"})"));
  ASSERT_TRUE(peer) << peer.error().message;
  PeerEntryWire expected;
  expected.peer_id = "p1";
  EXPECT_EQ(*peer, expected);
  EXPECT_EQ(peer->link.kind, LinkKind::Kind::None);
  EXPECT_EQ(peer->role, std::nullopt);
  EXPECT_EQ(peer->overlay_ip, std::nullopt);
  EXPECT_EQ(peer->access, std::nullopt);
}

// The numbers sit just outside their types: 4294967296 is 2^32 and 18446744073709551616 is 2^64.
// `1.0` is refused although its value is whole, and a repeated known key is refused even when both
// values agree.
TEST(WireRows, PeerRefusals) {
  const char* refused[] = {
      R"({})",
      R"({"peer_id":null})",
      R"({"peer_id":"p1","peer_id":"p1"})",
      R"({"peer_id":5})",
      R"({"peer_id":"p1","online":"yes"})",
      R"({"peer_id":"p1","rtt_ms":4294967296})",
      R"({"peer_id":"p1","in_bytes":18446744073709551616})",
      R"({"peer_id":"p1","in_bytes":-1})",
      R"({"peer_id":"p1","out_bytes":1.0})",
      R"({"peer_id":"p1","access":{"shell":1}})",
      R"("p1")",
      R"(["p1"])",
      R"(null)",
  };
  for (const char* text : refused) EXPECT_FALSE(decodes(decode_peer_entry, text)) << text;
}

// Takes the largest values that fit, 2^32 - 1 and 2^64 - 1, next to the refusals one above them.
// The unknown key `future` appears twice and is still ignored, whereas a known key may not repeat.
TEST(WireRows, PeerFieldsAndWords) {
  auto peer = decode_peer_entry(doc(
      R"({"peer_id":"p1","link":"relay","role":"Owner","rtt_ms":4294967295,"in_bytes":18446744073709551615,)"
      R"("online":null,"future":{"nested":[1,{"x":[]}]},"future":1,)"
      R"("access":{"shell":"admin","shell":"member","files":"everyone"}})"));
  ASSERT_TRUE(peer) << peer.error().message;
  EXPECT_EQ(peer->link, LinkKind::from_word("relay"));
  // `relay` is not the known word `relayed`, so it becomes Other and keeps its text. `Owner` fares
  // the same below because of its capital letter.
  EXPECT_EQ(peer->link.kind, LinkKind::Kind::Other);
  EXPECT_EQ(peer->link.word(), "relay");
  EXPECT_EQ(peer->role->kind, MemberRole::Kind::Other);
  EXPECT_EQ(peer->role->word(), "Owner");
  EXPECT_EQ(peer->rtt_ms, 4294967295u);
  EXPECT_EQ(peer->in_bytes, UINT64_MAX);
  // An explicit null for `online` leaves the default, although a string there refuses the row.
  EXPECT_FALSE(peer->online);
  // Inside `access` a repeated key is allowed and the last value wins, so `shell` is `member`.
  // `everyone` survives because words are not judged at this stage.
  EXPECT_EQ(peer->access, (TextMap{{"files", "everyone"}, {"shell", "member"}}));

  EXPECT_EQ(LinkKind::from_word("relayed").kind, LinkKind::Kind::Relayed);
  EXPECT_EQ(LinkKind::from_word("needs_upgrade").kind, LinkKind::Kind::NeedsUpgrade);
  EXPECT_EQ(LinkKind::from_word("Direct").word(), "Direct");
  EXPECT_EQ(LinkKind::from_word("").kind, LinkKind::Kind::Other);
}

// The array form lists all twelve fields in the order the struct declares them, so reordering
// members or inserting one affects what each position means.
TEST(WireRows, PeerArrayForm) {
  auto peer = decode_peer_entry(doc(R"(["p1","Laptop",null,true,"lan",12,1,2,"pc","admin","p0",{"shell":"off"}])"));
  ASSERT_TRUE(peer) << peer.error().message;
  EXPECT_EQ(peer->display_name, "Laptop");
  EXPECT_EQ(peer->overlay_ip, std::nullopt);
  EXPECT_EQ(peer->link.kind, LinkKind::Kind::Lan);
  EXPECT_EQ(peer->role, MemberRole(MemberRole::Kind::Admin));
  EXPECT_EQ(peer->out_bytes, 2u);
  // Optional fields cannot be left off the end of an array, though the object form needs only
  // `peer_id`.
  EXPECT_FALSE(decodes(decode_peer_entry, R"(["p1","Laptop"])"));
  // The length is right here, but null cannot stand for the required `peer_id`.
  EXPECT_FALSE(decodes(decode_peer_entry, R"([null,null,null,null,null,null,null,null,null,null,null,null])"));
}

TEST(WireRows, WebServiceAndPortAccess) {
  // `members` is not a level word, so the level stays empty and the row still decodes. Port 0 is
  // accepted as well, unlike in `parse_exposed_port`.
  auto web = decode_web_service(doc(R"({"port":0,"level":"members"})"));
  ASSERT_TRUE(web);
  EXPECT_EQ(*web, (WebServiceWire{"", 0, "", false, std::nullopt}));
  // Off is a level in its own right, distinct from having no level.
  EXPECT_EQ(decode_web_service(doc(R"({"port":80,"level":"off"})"))->level, AccessLevel::Off);
  EXPECT_EQ(decode_port_access(doc(R"([65535,"admin"])"))->level, AccessLevel::Admin);
  // The first case builds `{}`, which shows that the port is required. The others are one above
  // the 16-bit maximum, negative, fractional in form and null.
  for (const char* port : {"", R"("port":65536)", R"("port":-1)", R"("port":80.0)", R"("port":null)"}) {
    std::string text = std::string("{") + port + "}";
    EXPECT_FALSE(decodes(decode_web_service, text)) << text;
    EXPECT_FALSE(decodes(decode_port_access, text)) << text;
  }
}

TEST(WireRows, MemberAndPreviewRows) {
  // `granted_by` and `adders` must both be present, even if empty, while null is accepted for
  // `synced` and `online`.
  auto member = decode_member_row(doc(R"({"peer_id":"p1","granted_by":[],"adders":["p0"],"synced":null,"online":null})"));
  ASSERT_TRUE(member) << member.error().message;
  EXPECT_EQ(member->role, MemberRole(MemberRole::Kind::Member));
  EXPECT_EQ(member->synced, std::nullopt);
  EXPECT_FALSE(member->online);
  EXPECT_EQ(member->adders, std::vector<std::string>{"p0"});
  // `synced` has three states: a received false must not collapse into the empty optional that
  // null gives.
  EXPECT_EQ(decode_member_row(doc(R"({"peer_id":"p1","granted_by":[],"adders":[],"synced":false})"))->synced, false);
  // Each list is left out once and null once. In the last case a single number among the strings
  // refuses the whole row.
  const char* refused[] = {
      R"({"peer_id":"p1","adders":[]})",
      R"({"peer_id":"p1","granted_by":[]})",
      R"({"peer_id":"p1","granted_by":null,"adders":[]})",
      R"({"peer_id":"p1","granted_by":[],"adders":null})",
      R"({"peer_id":"p1","granted_by":[1],"adders":[]})",
  };
  for (const char* text : refused) EXPECT_FALSE(decodes(decode_member_row, text)) << text;

  auto preview = decode_preview_row(doc(R"({"peer_id":"p1","depth":4294967295})"));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->role, MemberRole(MemberRole::Kind::Member));
  EXPECT_EQ(preview->reason, std::nullopt);
  EXPECT_FALSE(decodes(decode_preview_row, R"({"peer_id":"p1","depth":4294967296})"));
}

// No field is required here, so an empty object equals the default row.
TEST(WireRows, RendezvousMove) {
  auto move = decode_rendezvous_move(doc("{}"));
  ASSERT_TRUE(move);
  EXPECT_EQ(*move, RendezvousMoveWire{});
  // The four array positions are `entry`, `endpoints`, `state` and `detail`.
  EXPECT_EQ(decode_rendezvous_move(doc(R"(["e",["a","b"],"s","d"])"))->detail, "d");
  EXPECT_FALSE(decodes(decode_rendezvous_move, R"({"endpoints":["a",1]})"));
}

// Both alternatives can arrive as a JSON array, so the order of the attempts decides the result.
// `[]` already succeeds as a row list and therefore never becomes a record.
TEST(WireRows, RemovedTriesRowsThenRecord) {
  using Rows = std::vector<RemovedRowWire>;
  auto rows = decode_removed(doc(R"([{"peer_id":"p1","by":"p0","at_ms":5}])"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(std::get<Rows>(*rows), (Rows{{"p1", "", "p0", 5}}));
  EXPECT_EQ(std::get<Rows>(*decode_removed(doc("[]"))), Rows{});

  // The string `p0` is not a row, so the row list fails and the same array is read again as a
  // record: `by` is `p0` and `at_ms` is 5.
  auto pair = decode_removed(doc(R"(["p0",5])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(std::get<MemberRemovalWire>(*pair), (MemberRemovalWire{"p0", 5}));
  EXPECT_EQ(std::get<MemberRemovalWire>(*decode_removed(doc(R"({"by":"p0","at_ms":7,"x":[]})"))),
            (MemberRemovalWire{"p0", 7}));
  // An object cannot be a row list, and the record has no required fields, so `{}` gives the
  // default record.
  EXPECT_EQ(std::get<MemberRemovalWire>(*decode_removed(doc("{}"))), MemberRemovalWire{});

  // Neither reading fits: as a row the object lacks `peer_id`, and as a record its first position
  // holds an object where `by` needs a string.
  EXPECT_FALSE(decodes(decode_removed, R"([{"by":"p0"}])"));
  EXPECT_FALSE(decodes(decode_removed, R"({"by":"p0","by":"p1"})"));
  EXPECT_FALSE(decodes(decode_removed, R"("p0")"));
}


TEST(WireRows, AccessWords) {
  EXPECT_EQ(wire_access_entry("files", "admin"), (std::pair<std::string, AccessLevel>{"files", AccessLevel::Admin}));
  EXPECT_EQ(wire_access_entry("shell", "everyone"), std::nullopt);
  EXPECT_EQ(wire_access_level(std::nullopt), std::nullopt);
  EXPECT_EQ(wire_access_level("Member"), std::nullopt);
  // Entries with unknown words vanish one by one without failing the map, so a map of nothing but
  // such words comes out empty. `Off` is unknown because of its capital.
  EXPECT_EQ(wire_access_map({{"a", "x"}, {"b", "Off"}}), AccessMap{});
  EXPECT_EQ(wire_access_map({{"a", "owner"}, {"b", "nobody"}}), (AccessMap{{"a", AccessLevel::Owner}}));
}

}  // namespace
}  // namespace corvanta::control
