/*
 * Checks how replies from the control channel become client records, and also how long text is
 * shortened. The peer list tests show strict reading, where one bad entry spoils the whole list.
 * The desktop line tests show lenient reading, where wrong field types fall back to defaults.
 */
#include "core/control/cli_records.hpp"

#include <gtest/gtest.h>

#include "core/base/truncate_text.hpp"

namespace corvanta::control {
namespace {

// Wraps the given entries in a complete reply. Broken JSON comes back through the same error path
// as a rejected entry, so tests that expect a rejection also look at the message.
Expected<std::vector<Peer>, std::string> peers_of(std::string_view entries) {
  auto reply = json::parse("{\"kind\":\"peer_list\",\"peers\":[" + std::string(entries) + "]}");
  if (!reply) return std::unexpected(reply.error().message);
  return read_peer_list(*reply);
}

TEST(PeerList, ReadsEntriesWithDefaultsAndRawAccess) {
  // The first entry carries an unknown key, which is ignored, and the second has one field only,
  // so the others must show their defaults.
  auto peers = peers_of(R"({"peer_id":"p","role":"owner","link":"relay","extra":1,"access":{"shell":"admin","x":[1]}},)"
                        R"({"display_name":"Bare"})");
  ASSERT_TRUE(peers) << peers.error();
  ASSERT_EQ(peers->size(), 2u);
  EXPECT_EQ((*peers)[0].role, "owner");
  EXPECT_EQ((*peers)[0].link, "relay");
  ASSERT_EQ((*peers)[0].access.size(), 2u);
  // The access object keeps its entries in source order, and values that are not text pass through
  // unchanged.
  EXPECT_EQ((*peers)[0].access[1].second, json::Value::array({1}));
  EXPECT_FALSE((*peers)[1].online);
  EXPECT_EQ((*peers)[1].peer_id, "");
}

TEST(PeerList, AWrongTypeOrRepeatedKeyFailsTheWholeList) {
  // In order: text for a flag, null for text, an array for an object, a repeated key, and an entry
  // that is no object.
  for (std::string_view bad : {R"({"online":"yes"})", R"({"peer_id":null})", R"({"access":[]})",
                               R"({"peer_id":"a","peer_id":"b"})", R"("peer")"}) {
    // A correct entry comes first, to show that it is not returned when the one after it fails.
    auto peers = peers_of(std::string(R"({"peer_id":"ok"},)") + std::string(bad));
    ASSERT_FALSE(peers) << bad;
    EXPECT_NE(peers.error().find("struct Peer"), std::string::npos) << peers.error();
  }
}

TEST(DesktopFirstLine, DecodesEveryKind) {
  using namespace desktop_line;
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"ok"})"), DesktopFirstLine{Ok{}});
  // A relay of the wrong type counts as no relay instead of failing the line.
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"info","relay":7})"), DesktopFirstLine{Info{std::nullopt}});
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"info","relay":"r1"})"), DesktopFirstLine{Info{"r1"}});
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"error"})"), DesktopFirstLine{Error{""}});
  // A version written as text is not converted and falls back to 0.
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"hello","protocol_version":"5"})"), DesktopFirstLine{Hello{0}});
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"hello","protocol_version":5})"), DesktopFirstLine{Hello{5}});
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"desktop_refused","code":"busy","message":"m"})"),
            DesktopFirstLine{(Refused{"busy", "m"})});
  EXPECT_EQ(decode_desktop_first_line(R"({"kind":"Hello"})"), DesktopFirstLine{Unknown{"Hello"}});
  EXPECT_EQ(decode_desktop_first_line(R"({"protocol_version":5})"), std::unexpected(std::string("missing kind")));
  EXPECT_FALSE(decode_desktop_first_line("{"));
}

TEST(TruncateText, CutsOnACharacterBoundary) {
  EXPECT_EQ(truncate_text("short", 5), "short");
  // The limit counts the kept bytes and not the ellipsis, so the result may be longer than the
  // limit. A text of exactly the limit, as above, stays whole.
  EXPECT_EQ(truncate_text("longer", 4), "long\u2026");
  // "é" is two bytes: a cut inside it moves back before it.
  EXPECT_EQ(truncate_text("ab\xC3\xA9z", 3), "ab\u2026");
  // The cut falls inside the only character and moves back to 0, which leaves just the ellipsis.
  EXPECT_EQ(truncate_text("\xC3\xA9", 1), "\u2026");
}

}  // namespace
}  // namespace corvanta::control
