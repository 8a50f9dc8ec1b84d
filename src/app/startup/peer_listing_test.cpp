/*
 * Feeds literal JSON replies to listing_from_replies and checks either the listing, its printed
 * line or the refusal, without a daemon or socket. The cases separate the lenient treatment of
 * status fields from the strict treatment of reply kinds and peer records. Exact output strings
 * pin down key order, escaping and the defaults.
 */
#include "src/app/startup/peer_listing.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::startup {
namespace {

// Dereferences the parse result unchecked, so each text passed in must be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// The access keys are out of alphabetical order, the name contains quotes that need escaping, and
// rtt_ms is an extra field that must not reach the output.
const char* kPeer =
    R"({"peer_id":"p1","display_name":"Atlas \"A\"","device_type":"desktop","overlay_ip":"10.0.0.2",)"
    R"("online":true,"role":"member","link":"direct","access":{"shell":"owner","desktop":"off"},"rtt_ms":4})";

TEST(PeerListingTest, SortsKeysAtEveryLevelAndKeepsPeerOrder) {
  std::string second = std::string(kPeer);
  // The first "p1" is the peer_id value. The second peer becomes "p0", which would come first if
  // peers were sorted, so the expected p1, p0 order proves that they are not.
  second.replace(second.find("p1"), 2, "p0");
  auto listing = listing_from_replies(
      parse(R"({"kind":"status","mesh_name":"Home","display_name":"Den","role":"owner","connected":true})"),
      parse(std::string(R"({"kind":"peer_list","peers":[)") + kPeer + "," + second + "]}"));
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing_json_line(*listing),
            R"({"connected":true,"local":"Den","mesh":"Home","peers":[)"
            R"({"access":{"desktop":"off","shell":"owner"},"device_type":"desktop","display_name":"Atlas \"A\"",)"
            R"("link":"direct","online":true,"overlay_ip":"10.0.0.2","peer_id":"p1","role":"member"},)"
            R"({"access":{"desktop":"off","shell":"owner"},"device_type":"desktop","display_name":"Atlas \"A\"",)"
            R"("link":"direct","online":true,"overlay_ip":"10.0.0.2","peer_id":"p0","role":"member"}],"role":"owner"})");
}

TEST(PeerListingTest, StatusFieldsOfOtherTypesFallBack) {
  auto bare = listing_from_replies(parse(R"({"kind":"status"})"), parse(R"({"kind":"peer_list","peers":[]})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(listing_json_line(*bare), R"({"connected":false,"local":"This computer","mesh":"Corvanta","peers":[],"role":""})");

  // An empty mesh name is a valid string and stays empty, while the number 7 and null take the
  // fallbacks. The string "true" is no boolean, so connected stays false.
  auto odd = listing_from_replies(
      parse(R"({"kind":"status","mesh_name":"","display_name":7,"role":null,"connected":"true"})"),
      parse(R"({"kind":"peer_list","peers":[]})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->mesh, "");
  EXPECT_EQ(odd->local, "This computer");
  EXPECT_EQ(odd->role, "");
  EXPECT_FALSE(odd->connected);
}

TEST(PeerListingTest, EmptyAccessPrintsAnEmptyObject) {
  auto listing = listing_from_replies(
      parse(R"({"kind":"status"})"),
      parse(R"({"kind":"peer_list","peers":[{"peer_id":"p","display_name":"d","device_type":"t","overlay_ip":"i",)"
            R"("online":false,"role":"r","link":"l","access":{}}]})"));
  ASSERT_TRUE(listing);
  // The comma is part of the search because "access" sorts first among a peer's keys and is
  // followed by another member.
  EXPECT_NE(listing_json_line(*listing).find(R"("access":{},)"), std::string::npos);
}

TEST(PeerListingTest, RefusesRepliesOfTheWrongKindOrShape) {
  const json::Value peers = parse(R"({"kind":"peer_list","peers":[]})");
  // The peer list is valid here, so the refusal can only come from the status kind.
  EXPECT_EQ(listing_from_replies(parse(R"({"kind":"ok"})"), peers).error().text, "Unexpected status response");
  EXPECT_EQ(listing_from_replies(parse(R"({"kind":"status"})"), parse(R"({"kind":"status"})")).error().text,
            "Unexpected peer-list response");
  // From here on the kinds are right and the content is wrong: no peers key, an object in place of
  // the array, then malformed peer records. Only the failure is checked, not its wording.
  EXPECT_FALSE(listing_from_replies(parse(R"({"kind":"status"})"), parse(R"({"kind":"peer_list"})")));
  EXPECT_FALSE(listing_from_replies(parse(R"({"kind":"status"})"), parse(R"({"kind":"peer_list","peers":{}})")));
  EXPECT_FALSE(listing_from_replies(parse(R"({"kind":"status"})"),
                                    parse(R"({"kind":"peer_list","peers":[{"peer_id":3}]})")));
  EXPECT_FALSE(listing_from_replies(parse(R"({"kind":"status"})"),
                                    parse(R"({"kind":"peer_list","peers":[{"access":{"shell":1}}]})")));
}

}  // namespace
}  // namespace corvanta::app::startup
