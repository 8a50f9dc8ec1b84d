/*
 * Fixes the exact JSON text of a default record and the limits of what decoding accepts. Round
 * trips cover extreme and unusual values, while a table of small documents lists what must be
 * refused. The last test covers a separate step, setting access levels on a first join, by
 * applying it twice to one record.
 */
#include "core/config/peer_settings_json.hpp"

#include <gtest/gtest.h>

namespace corvanta::config {
namespace {

// The full text of a default record, split into adjacent literals that the compiler joins. A new
// field, a renamed key or a changed default has to be reflected here.
constexpr std::string_view kHomeDefault =
    R"({"instance":"home","displayName":"","rendezvousEndpoints":[],"rendezvousDialUrl":null,"meshName":"",)"
    R"("meshNameRev":0,"overlayCidr":"","linkMode":"auto","relayEndpoints":[],"enableTun":false,"mtu":1400,)"
    R"("shellAccess":"off","shellUser":"","shellAllowRoot":false,"desktopAccess":"off","exportRoot":"",)"
    R"("filesAccess":"off","filesWriteAccess":"off","exportNfs":false,"nfsStrictSync":false,"exposePorts":[],)"
    R"("portsAccess":"off","txDupSmall":0,"congestion":null,"cipher":null,"quicTimeoutMs":null,"udpMode":null,)"
    R"("advanced":{"discoveryIntervalMs":null,"punchKeepaliveMs":null,"punchMaxIdleMs":null,)"
    R"("sessionHealthIntervalMs":null,"reconnectBackoffMinMs":null,"reconnectBackoffMaxMs":null,)"
    R"("punchRetryBackoffMinMs":null,"punchRetryBackoffMaxMs":null,"wakeProbeTimeoutMs":null,)"
    R"("punchTimeoutMs":null,"reflexiveTimeoutMs":null}})";

TEST(PeerSettingsJson, DefaultRecordEncodesEveryKeyInOrderAndDecodesBack) {
  PeerSettings home = default_peer_settings("home");
  std::string text = encode_peer_settings(home);
  EXPECT_EQ(text, kHomeDefault);
  EXPECT_EQ(decode_peer_settings(text), home);

  // Uses values at the edges: the lowest signed and highest unsigned 64-bit numbers, repeated list
  // items, and text with a quote, a newline and a control byte. A quic_timeout_ms of 0 must not
  // come back as unset.
  PeerSettings full = home;
  full.rendezvous_dial_url = "corvanta://d";
  full.rendezvous_endpoints = {"a", "a"};
  full.tx_dup_small = INT64_MIN;
  full.mesh_name_rev = UINT64_MAX;
  full.congestion = CongestionControl::Cubic;
  full.cipher = CipherSuite::ChaCha20Poly1305;
  full.udp_mode = UdpMode::Stream;
  full.quic_timeout_ms = 0;
  full.link_mode = LinkMode::DirectOnly;
  full.files_access = AccessLevel::Member;
  full.display_name = "\"quoted\"\n\x01";
  full.advanced.wake_probe_timeout_ms = 12;
  EXPECT_EQ(decode_peer_settings(encode_peer_settings(full)), full);
}

TEST(PeerSettingsJson, DecodesDefaultsObjectWordsAndArrayForm) {
  PeerSettings expected = default_peer_settings("default");
  // Whitespace ahead of the object is allowed, and an empty object or array yields the plain
  // defaults.
  EXPECT_EQ(decode_peer_settings(" \r\n\t{}"), expected);
  EXPECT_EQ(decode_peer_settings("[]"), expected);

  // Combines the object form of a word with unknown keys, whose nested values and nulls must not
  // disturb the read.
  auto cubic = decode_peer_settings(R"({"congestion":{"cubic":null},"x":{"a":[1,{}]},"y":[null]})");
  ASSERT_TRUE(cubic) << cubic.error();
  EXPECT_EQ(cubic->congestion, CongestionControl::Cubic);
  EXPECT_EQ(decode_peer_settings(R"({"congestion":null})")->congestion, std::nullopt);
  EXPECT_EQ(decode_peer_settings(R"({"mtu":0})")->mtu, 0);
  EXPECT_EQ(decode_peer_settings(R"({"advanced":{}})")->advanced, AdvancedTuning{});
  EXPECT_EQ(decode_peer_settings(R"({"advanced":[5]})")->advanced.discovery_interval_ms, 5u);

  // Six positional values fill the first six fields. The null at index 3 leaves the dial URL
  // unset, the 2 at index 5 is the name revision, and mtu, beyond the end, stays 1400.
  auto array = decode_peer_settings(R"(["home","Desk",["corvanta://a"],null,"m",2])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->instance, "home");
  EXPECT_EQ(array->display_name, "Desk");
  EXPECT_EQ(array->mesh_name_rev, 2u);
  EXPECT_EQ(array->mtu, 1400);
}

TEST(PeerSettingsJson, RefusesBadDocuments) {
  // Many entries sit just outside a limit, such as 65536 for mtu or 2^63 for txDupSmall. Others
  // check that repeated keys, trailing text, words in the wrong case and a leading byte-order mark
  // are refused.
  const char* bad[] = {
      R"({"congestion":"reno"})",
      R"({"congestion":"BBR"})",
      R"({"congestion":{"bbr":1}})",
      R"({"congestion":{"bbr":null,"cubic":null}})",
      R"({"mtu":65536})",
      R"({"mtu":-1})",
      R"({"mtu":1400.5})",
      R"({"mtu":1e3})",
      R"({"meshNameRev":18446744073709551616})",
      R"({"txDupSmall":9223372036854775808})",
      R"({"advanced":null})",
      R"({"advanced":{"punchTimeoutMs":-1}})",
      R"({"advanced":{"punchTimeoutMs":1,"punchTimeoutMs":1}})",
      R"({"advanced":[1,2,3,4,5,6,7,8,9,10,11,12]})",
      R"({"mtu":1400,"mtu":1400})",
      R"({"linkMode":null})",
      R"({"shellAccess":null})",
      R"({"instance":null})",
      R"({"shellAccess":"Owner"})",
      R"({"rendezvousEndpoints":["a",1]})",
      R"({"enableTun":"true"})",
      R"({} x)",
      R"("text")",
      R"(1)",
      "\xEF\xBB\xBF{}",
  };
  for (const char* text : bad) EXPECT_FALSE(decode_peer_settings(text)) << text;

  // The array form takes at most one value per field.
  std::string full = R"(["a","b",[],null,"m",0,"","auto",[],false,1400,"off","",false,"off","","off","off",)"
                     R"(false,false,[],"off",0,null,null,null,null,{})";
  // These are 28 values, one for each field; the extra 1 below makes 29, the length named in the
  // error.
  EXPECT_TRUE(decode_peer_settings(full + "]"));
  auto too_long = decode_peer_settings(full + ",1]");
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("invalid length 29"), std::string::npos) << too_long.error();
}

TEST(PeerSettings, FirstJoinLevels) {
  using enum AccessLevel;
  PeerSettings s = default_peer_settings("home");
  s.export_root = "/old";
  s.ports_access = Owner;
  apply_first_join_levels(s, {Admin, Owner, Admin, Member, Member}, "/new");
  EXPECT_EQ(s.shell_access, Admin);
  EXPECT_EQ(s.desktop_access, Owner);
  EXPECT_EQ(s.files_access, Admin);
  // The write level ends up equal to the files level in both calls, although the fourth value
  // passed is Member each time.
  EXPECT_EQ(s.files_write_access, Admin);
  EXPECT_EQ(s.export_root, "/new");
  EXPECT_EQ(s.ports_access, Owner);  // no exposed ports: left as it was

  // The second call works on the record left by the first. With a port now exposed, the ports
  // level is taken over; with files access off, the export root stays /new.
  s.expose_ports = {"22"};
  apply_first_join_levels(s, {Off, Off, Off, Member, Admin}, "/ignored");
  EXPECT_EQ(s.files_write_access, Off);
  EXPECT_EQ(s.export_root, "/new");
  EXPECT_EQ(s.ports_access, Admin);
}

}  // namespace
}  // namespace corvanta::config
