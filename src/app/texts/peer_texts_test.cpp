/*
 * Pins the words a peer's wire record turns into, and how a long text is shortened. The row tests
 * feed online_peer's record, altered one field at a time or from a case table, through
 * peer_row_texts and compare the resulting strings. The desktop tests call peer_desktop_state
 * directly, where the first condition that applies settles the answer. The ShortenMiddle tests
 * stand apart: they need no peer, and check the cut against character counts and against a width
 * predicate.
 */
#include "src/app/texts/peer_texts.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::texts {
namespace {

using control::LinkKind;
using control::PeerEntryWire;

// The link goes in as a word so that a test can pass one that LinkKind does not list. Role, device
// type and overlay address stay unset, and without an access argument the record has no access map
// at all.
PeerEntryWire online_peer(std::string_view link, std::optional<control::TextMap> access = std::nullopt) {
  PeerEntryWire peer;
  peer.peer_id = "p1";
  peer.display_name = "Atlas";
  peer.online = true;
  peer.link = LinkKind::from_word(link);
  peer.rtt_ms = 12;
  peer.access = std::move(access);
  return peer;
}

// The role this device holds itself, which peer_desktop_state weighs against the peer's desktop
// level. It is not the role of the peer in the record.
const std::optional<Role> kOwnMember = Role(Role::Kind::Member);
const std::optional<Role> kOwnAdmin = Role(Role::Kind::Admin);

// An empty display name must still give a visible one, since PeerRow promises that its name is
// never empty.
TEST(PeerRowTexts, FieldsFromTheWireRecord) {
  PeerEntryWire peer = online_peer("direct");
  peer.display_name.clear();
  peer.device_type = "laptop";
  peer.role = Role::from_word("superuser");
  peer.overlay_ip = "10.0.0.7";
  peer.added_by = "p0";
  const PeerRow row = peer_row_texts(peer, false, 0, kOwnMember);
  EXPECT_EQ(row.peer_id, "p1");
  EXPECT_EQ(row.name, "Unknown device");
  EXPECT_EQ(row.device_type, "laptop");
  EXPECT_EQ(row.role_text, "Unknown role");
  EXPECT_EQ(row.overlay_ip, "10.0.0.7");
  EXPECT_EQ(row.presence_text, "Online");
  EXPECT_EQ(row.link_text, "Direct");
  EXPECT_EQ(row.latency_text, "12 ms");
  EXPECT_EQ(row.added_by, "p0");
  EXPECT_TRUE(row.online);
  EXPECT_TRUE(row.services.empty());  // no access map

  // The same record goes on with its optional fields cleared: a missing address or adder becomes
  // an empty string.
  peer.role = Role(Role::Kind::Admin);
  peer.overlay_ip.reset();
  peer.added_by.reset();
  const PeerRow admin = peer_row_texts(peer, false, 0, kOwnMember);
  EXPECT_EQ(admin.role_text, "Admin");
  EXPECT_EQ(admin.overlay_ip, "");
  EXPECT_EQ(admin.added_by, "");
  // A missing role reads the same as an unlisted word such as "superuser".
  peer.role.reset();
  EXPECT_EQ(peer_row_texts(peer, false, 0, kOwnMember).role_text, "Unknown role");
}

TEST(PeerRowTexts, LinkAndLatencyWords) {
  struct Case {
    std::string_view link;
    bool online;
    std::optional<uint32_t> rtt;
    std::string link_text;
    std::string latency;
  };
  // A round trip of 0 is a measurement and reads "0 ms"; only a missing one gives the dash. The
  // word "none" leaves the link text empty, while an empty word counts as an unknown link. The
  // last case is offline: its link and its 5 ms are both ignored.
  const Case cases[] = {
      {"direct", true, 3, "Direct", "3 ms"},
      {"lan", true, 0, "LAN", "0 ms"},
      {"relayed", true, std::nullopt, "Relayed", "\u2014"},
      {"none", true, 5, "", "5 ms"},
      {"needs_upgrade", true, 5, "Upgrade required", "5 ms"},
      {"wormhole", true, 5, "Unknown link", "5 ms"},
      {"", true, 5, "Unknown link", "5 ms"},
      {"relayed", false, 5, "", "\u2014"},
  };
  for (const Case& c : cases) {
    PeerEntryWire peer = online_peer(c.link);
    peer.online = c.online;
    peer.rtt_ms = c.rtt;
    const PeerRow row = peer_row_texts(peer, false, 0, std::nullopt);
    EXPECT_EQ(row.link_text, c.link_text) << c.link;
    EXPECT_EQ(row.latency_text, c.latency) << c.link;
  }
}

// The flag matters only for an offline peer: it turns "Offline" into "Unknown" and leaves an
// online peer "Online". Services stay empty although the record still grants files.
TEST(PeerRowTexts, PresenceOfAnOfflinePeerIsUnknownWhileTheRendezvousIsUnreachable) {
  PeerEntryWire peer = online_peer("relayed", control::TextMap{{"files", "member"}});
  peer.online = false;
  EXPECT_EQ(peer_row_texts(peer, false, 0, std::nullopt).presence_text, "Offline");
  const PeerRow row = peer_row_texts(peer, true, 0, std::nullopt);
  EXPECT_EQ(row.presence_text, "Unknown");
  EXPECT_TRUE(row.services.empty());
  EXPECT_EQ(peer_row_texts(online_peer("direct"), true, 0, std::nullopt).presence_text, "Online");
}

TEST(PeerRowTexts, ServicesNeedAnOnlinePeerOnAUsableLink) {
  // Shell is dropped because its level is off, and desktop because it has its own button state
  // instead of a service entry. No own role is passed, so the services do not depend on it.
  const control::TextMap access{{"ports", "member"}, {"shell", "off"}, {"files", "admin"}, {"desktop", "member"}};
  EXPECT_EQ(peer_row_texts(online_peer("direct", access), false, 0, std::nullopt).services,
            (std::vector<std::string>{"Files", "Ports"}));
  // A link of "none" still offers services. Files goes missing here because "sometimes" is not a
  // level word, not because of the link.
  EXPECT_EQ(peer_row_texts(online_peer("none", control::TextMap{{"shell", "owner"}, {"files", "sometimes"}}), false,
                           0, std::nullopt)
                .services,
            std::vector<std::string>{"Shell"});
  EXPECT_TRUE(peer_row_texts(online_peer("needs_upgrade", access), false, 0, std::nullopt).services.empty());
  EXPECT_TRUE(peer_row_texts(online_peer("mystery", access), false, 0, std::nullopt).services.empty());
}

TEST(PeerRowTexts, NeedsUpgradeLink) {
  // The access map has no desktop level, yet the notice appears: the upgrade check comes before
  // the question of who is admitted.
  const PeerRow row = peer_row_texts(online_peer("needs_upgrade", control::TextMap{{"files", "member"}}), false, 2,
                                     kOwnMember);
  EXPECT_EQ(row.link_text, "Upgrade required");
  EXPECT_TRUE(row.services.empty());
  EXPECT_EQ(row.desktop.notice, "Upgrade Corvanta on this peer");
}

TEST(PeerDesktopStateTest, StepsInOrder) {
  struct Case {
    std::string_view name;
    std::string_view link;
    bool online;
    std::optional<std::string> desktop_level;
    std::optional<Role> own_role;
    uint8_t daemon;
    PeerDesktopState expected;
  };
  // Expected values read notice, allowed, available, so {} means no button and no notice. An
  // outdated peer keeps its notice even when offline or when the own role is not admitted; in the
  // latter case only `allowed` turns false.
  const Case cases[] = {
      {"available", "direct", true, "member", kOwnMember, 2, {std::nullopt, true, true}},
      {"daemon lacks support", "direct", true, "member", kOwnMember, 1,
       {"Restart this mesh to update its daemon", true, false}},
      {"no status yet", "lan", true, "admin", kOwnAdmin, 0, {std::nullopt, true, false}},
      {"level too narrow", "direct", true, "owner", kOwnAdmin, 2, {}},
      {"offline", "direct", false, "member", kOwnMember, 2, {}},
      {"level off", "direct", true, "off", kOwnAdmin, 2, {}},
      {"unknown level word", "direct", true, "everyone", kOwnAdmin, 2, {}},
      {"no own role", "direct", true, "member", std::nullopt, 2, {}},
      {"own role another word", "direct", true, "member", Role::from_word("guest"), 2, {}},
      {"no desktop key", "direct", true, std::nullopt, kOwnMember, 2, {}},
      {"upgrade, offline, admitted", "needs_upgrade", false, "member", kOwnMember, 2,
       {"Upgrade Corvanta on this peer", true, false}},
      {"upgrade, not admitted", "needs_upgrade", true, "owner", kOwnMember, 2,
       {"Upgrade Corvanta on this peer", false, false}},
      {"unknown link", "mystery", true, "member", kOwnMember, 2, {"Link unavailable", true, false}},
  };
  for (const Case& c : cases) {
    PeerEntryWire peer = online_peer(c.link);
    peer.online = c.online;
    // A case without a level leaves the record with no access map.
    if (c.desktop_level) peer.access = control::TextMap{{"desktop", *c.desktop_level}};
    EXPECT_EQ(peer_desktop_state(peer, c.daemon, c.own_role), c.expected) << c.name;
  }
}

// Shortened once to what fits: one ellipsis, both ends, the head a little
// longer than the tail as 21 to 20 has it.
TEST(ShortenMiddle, ToFitCutsOnceKeepingBothEnds) {
  // The alphabet twice over, 52 letters, so that a wrong cut position shows up as a wrong letter.
  std::string id;
  for (int i = 0; i < 52; ++i) id += static_cast<char>('a' + i % 26);
  // The ellipsis takes three bytes in UTF-8, so two are taken off to count it as one. The
  // predicate only gets stricter as the text grows, which shorten_middle_to_fit requires.
  const auto at_most = [](size_t characters) {
    // Every character of these texts, the ellipsis too, is one unit wide.
    return [characters](std::string_view text) { return text.size() - (text.find("\u2026") == std::string_view::npos ? 0 : 2) <= characters; };
  };
  // All 52 letters would fit in 60, but the usual form of 21 + 1 + 20 = 42 characters is still the
  // one returned.
  EXPECT_EQ(shorten_middle_to_fit(id, 21, 20, at_most(60)), shorten_middle(id, 21, 20)) << "room for the usual form";
  // One of the 30 units goes to the ellipsis. The other 29 are shared 21 to 20: 29 * 21 / 41 is
  // about 14.9, so 15 in front and 14 behind.
  EXPECT_EQ(shorten_middle_to_fit(id, 21, 20, at_most(30)), id.substr(0, 15) + "\u2026" + id.substr(52 - 14));
  // The result is three characters wide although only two fit: the minimum of one on each side
  // outranks the predicate.
  EXPECT_EQ(shorten_middle_to_fit(id, 21, 20, at_most(2)), id.substr(0, 1) + "\u2026" + id.substr(51))
      << "never less than an end each side";
  // Eight characters are below the 42 that shorten_middle allows, so only the width forces this
  // cut: 5 units less the ellipsis leave 2 and 2.
  EXPECT_EQ(shorten_middle_to_fit("abcdefgh", 21, 20, at_most(5)), "ab\u2026gh") << "a short text cut when it must";
  // Cutting "abc" to one letter a side would again give three characters, so it comes back whole
  // even though it does not fit.
  EXPECT_EQ(shorten_middle_to_fit("abc", 21, 20, at_most(1)), "abc");
}

TEST(ShortenMiddle, CountsCharactersNotBytes) {
  const std::string id64(64, 'a');
  EXPECT_EQ(shorten_middle(id64, 12, 12), std::string(12, 'a') + "\u2026" + std::string(12, 'a'));
  // 25 is 12 + 12 + 1, the longest text left whole; cutting it would save nothing. One more
  // character brings the ellipsis.
  EXPECT_EQ(shorten_middle(std::string(25, 'b'), 12, 12), std::string(25, 'b'));
  EXPECT_EQ(shorten_middle(std::string(26, 'b'), 12, 12), std::string(12, 'b') + "\u2026" + std::string(12, 'b'));
  EXPECT_EQ(shorten_middle("", 21, 20), "");
  // 25 two-byte characters stay whole; 26 are cut between characters.
  std::string accents;
  // Each character adds two bytes, so 12 of them are the 24 bytes expected on either side.
  for (int i = 0; i < 26; ++i) accents += "\u00e9";
  EXPECT_EQ(shorten_middle(accents.substr(0, 50), 12, 12), accents.substr(0, 50));
  EXPECT_EQ(shorten_middle(accents, 12, 12), accents.substr(0, 24) + "\u2026" + accents.substr(0, 24));
  // An ill-formed byte counts as one character and is kept as it is.
  EXPECT_EQ(shorten_middle("\xff" + std::string(4, 'c'), 1, 1), "\xff\u2026" "c");
}

}  // namespace
}  // namespace corvanta::app::texts
