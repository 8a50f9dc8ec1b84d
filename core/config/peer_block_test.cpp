/*
 * Pins down how a peer block is written, read and looked up, and how configuration keys map to
 * groups. The render tests compare exact text and then feed it back through the parser, so writer
 * and reader have to change together. The reading tests show that a bad value falls back to a
 * default or to unset instead of failing the block. The lookup tests work on a text with several
 * blocks, some sharing a name or having none.
 */
#include "core/config/peer_block.hpp"

#include <gtest/gtest.h>

#include "core/config/config_key_group.hpp"
#include "core/config/peer_block_render.hpp"

namespace corvanta::config {
namespace {

// Prefixes the lines with a header and the name home, so a test states just the keys it is about.
// The tables are passed separately, as the parser takes them.
PeerSettings parse(std::string_view lines, std::vector<std::string> tables = {}) {
  return parse_peer_block("[[peer]]\nname = \"home\"\n" + std::string(lines), tables, "home");
}

// Compares whole texts, so key order, spacing and omitted defaults are all fixed here. The second
// case shows the smallest block: header, name and the five access levels.
TEST(PeerBlock, RendersTheExampleRecord) {
  PeerSettings s = default_peer_settings("home");
  s.rendezvous_endpoints = {"corvanta://mesh-a"};
  s.link_mode = LinkMode::RelayOnly;
  s.enable_tun = true;
  s.mtu = 1280;
  EXPECT_EQ(render_peer_block(s, ""),
            "[[peer]]\n"
            "name = \"home\"\n"
            "rendezvous_endpoints = [\"corvanta://mesh-a\"]\n"
            "link_mode = \"relay-only\"\n"
            "enable_tun = true\n"
            "shell_access = \"off\"\n"
            "desktop_access = \"off\"\n"
            "files_access = \"off\"\n"
            "files_write_access = \"off\"\n"
            "ports_access = \"off\"\n"
            "mtu = 1280\n");
  EXPECT_EQ(render_peer_block(default_peer_settings("default"), ""),
            "[[peer]]\nname = \"default\"\nshell_access = \"off\"\ndesktop_access = \"off\"\n"
            "files_access = \"off\"\nfiles_write_access = \"off\"\nports_access = \"off\"\n");
}

// Fills the fields with values that differ from their defaults, since a field left at its default
// would compare equal even if the writer or parser forgot it.
TEST(PeerBlock, RenderThenParseGivesTheRecordBack) {
  PeerSettings s = default_peer_settings("home");
  s.display_name = "Desk \"one\"\\\x1b";
  s.rendezvous_endpoints = {"corvanta://a", "corvanta://b"};
  s.rendezvous_dial_url = "corvanta://dial";
  s.mesh_name = "Mesh";
  s.mesh_name_rev = 7;
  s.overlay_cidr = "10.0.0.0/8";
  s.relay_endpoints = {"corvanta://r"};
  s.shell_access = AccessLevel::Admin;
  s.shell_user = "me";
  s.shell_allow_root = true;
  s.desktop_access = AccessLevel::Owner;
  s.export_root = "/srv";
  s.files_access = AccessLevel::Member;
  s.files_write_access = AccessLevel::Admin;
  s.export_nfs = s.nfs_strict_sync = true;
  s.expose_ports = {"22", "8080@admin"};
  s.ports_access = AccessLevel::Member;
  s.tx_dup_small = -2;
  s.congestion = CongestionControl::NewReno;
  s.cipher = CipherSuite::Aes128Gcm;
  // Zero is not the default of 1400, so it has to be written and read back as 0.
  s.mtu = 0;
  s.quic_timeout_ms = 30000;
  s.udp_mode = UdpMode::Datagram;
  s.advanced.punch_timeout_ms = 5;
  // An advanced value of 0 must stay distinct from an unset one on the way through the text.
  s.advanced.reflexive_timeout_ms = 0;
  std::string text = render_peer_block(s, "secret");
  EXPECT_NE(text.find("display_name = \"Desk \\\"one\\\"\\\\\\u001B\"\n"), std::string::npos);
  EXPECT_NE(text.find("mtu = 0\n"), std::string::npos);
  EXPECT_NE(text.find("tx_dup_small = -2\n"), std::string::npos);
  EXPECT_EQ(parse_peer_block(text, {}, "home"), s);
  // The settings record does not carry the password, so it is checked through the identity reader.
  EXPECT_EQ(read_block_identity(text).password, "secret");
}

TEST(PeerBlock, LenientValueReading) {
  // Quotes and digit separators are both tolerated: '1_280' reads as 1280.
  EXPECT_EQ(parse("mtu = '1_280'\n").mtu, 1280);
  // 70000 does not fit in 16 bits, so the default of 1400 stands, where a plain cast would have
  // given 4464.
  EXPECT_EQ(parse("mtu = 70000\n").mtu, 1400);
  EXPECT_EQ(parse("mtu = 'abc'\n").mtu, 1400);
  EXPECT_EQ(parse("mtu = 0\n").mtu, 0);
  EXPECT_EQ(parse("quic_timeout_ms = 30_000\n").quic_timeout_ms, 30000u);
  EXPECT_EQ(parse("quic_timeout_ms = -5\n").quic_timeout_ms, std::nullopt);
  // This is 2^64, one past the largest unsigned value; the next line checks that the largest
  // itself is kept.
  EXPECT_EQ(parse("quic_timeout_ms = 18446744073709551616\n").quic_timeout_ms, std::nullopt);
  EXPECT_EQ(parse("quic_timeout_ms = 18446744073709551615\n").quic_timeout_ms, UINT64_MAX);
  EXPECT_EQ(parse("tx_dup_small = -2\n").tx_dup_small, -2);
  EXPECT_EQ(parse("tx_dup_small = -9_223_372_036_854_775_808\n").tx_dup_small, INT64_MIN);
  // One past the signed maximum gives the default 0, not a clamped or wrapped number.
  EXPECT_EQ(parse("tx_dup_small = 9223372036854775808\n").tx_dup_small, 0);
  // Unlike the numbers above, the revision takes no digit separators, so 1_000 leaves it at 0; a
  // leading plus sign is accepted.
  EXPECT_EQ(parse("mesh_name_rev = 1_000\n").mesh_name_rev, 0u);
  EXPECT_EQ(parse("mesh_name_rev = +12\n").mesh_name_rev, 12u);
  // The word true counts with or without quotes, but True and 1 do not.
  EXPECT_TRUE(parse("enable_tun = \"true\"\n").enable_tun);
  EXPECT_FALSE(parse("enable_tun = True\n").enable_tun);
  EXPECT_FALSE(parse("enable_tun = 1\n").enable_tun);
  // Words match by exact case, and an access level that is not recognised ends up as off.
  EXPECT_EQ(parse("shell_access = 'Owner'\n").shell_access, AccessLevel::Off);
  EXPECT_EQ(parse("shell_access = 'nobody'\n").shell_access, AccessLevel::Off);
  EXPECT_EQ(parse("desktop_access = \"member\"\n").desktop_access, AccessLevel::Member);
  EXPECT_EQ(parse("congestion = \"reno\"\n").congestion, std::nullopt);
  EXPECT_EQ(parse("congestion = \"newreno\"\n").congestion, CongestionControl::NewReno);
  // An unknown udp_mode word does not block the older udp_unreliable key: false there gives
  // Stream. Without that key the mode stays unset.
  EXPECT_EQ(parse("udp_mode = 'fast'\nudp_unreliable = false\n").udp_mode, UdpMode::Stream);
  EXPECT_EQ(parse("udp_mode = 'fast'\n").udp_mode, std::nullopt);
  EXPECT_EQ(parse("udp_unreliable = true\n").udp_mode, UdpMode::Datagram);
  // The presence of relay_endpoints decides, not its content: an empty list still outranks
  // relay_url.
  EXPECT_TRUE(parse("relay_endpoints = []\nrelay_url = 'corvanta://r'\n").relay_endpoints.empty());
  EXPECT_EQ(parse("relay_url = 'corvanta://r'\n").relay_endpoints, std::vector<std::string>{"corvanta://r"});
  EXPECT_EQ(parse("mtu = 1\nmtu = 2\n").mtu, 2);
  // A bare string is not taken as a one-item list.
  EXPECT_TRUE(parse("rendezvous_endpoints = \"corvanta://a\"\n").rendezvous_endpoints.empty());
  // The parser keeps an empty dial URL as a set value, although the renderer leaves it out, as
  // checked below.
  EXPECT_EQ(parse("rendezvous_dial_url = ''\n").rendezvous_dial_url, "");
  EXPECT_EQ(parse("link_mode = 'relay-only'\n").link_mode, LinkMode::RelayOnly);
  EXPECT_EQ(parse("link_mode = 'Relay-only'\n").link_mode, LinkMode::Auto);

  PeerSettings empty_dial = parse("rendezvous_dial_url = ''\nrendezvous_endpoints = ['corvanta://a']\n");
  EXPECT_EQ(render_peer_block(empty_dial, "").find("rendezvous_dial_url"), std::string::npos);
  EXPECT_EQ(render_peer_block(parse("congestion = \"reno\"\nquic_timeout_ms = -5\n"), "").find("congestion"),
            std::string::npos);
  EXPECT_NE(render_peer_block(parse("shell_access = 'Owner'\n"), "").find("shell_access = \"off\""),
            std::string::npos);
}

TEST(PeerBlock, LegacyWebServiceTables) {
  const std::vector<std::string> tables = {
      "[[peer.web_service]]\nport = 8443\nname = 'Admin'\npath = '/'\ntls = true\n",
      "[[peer.web_service]]\nname = 'no port'\n",
      "[[peer.web_service]]\nport = 0\n",
  };
  EXPECT_EQ(parse("", tables).expose_ports, (std::vector<std::string>{"https://8443=Admin:/", "http://0"}));
  // An expose_ports key, even one that reads as nothing, suppresses the tables.
  EXPECT_TRUE(parse("expose_ports = '22'\n", tables).expose_ports.empty());
  EXPECT_EQ(parse("expose_ports = ['22']\n", tables).expose_ports, std::vector<std::string>{"22"});
}

TEST(PeerBlock, IdentityAndLookup) {
  const std::string text =
      "[[peer]]\nname = 'work'\nmesh_id = 'w'\n"
      "[[peer]]\nname = 'home'\nmesh_id = 'first'\nmesh_key = 0\npassword = \"p\\u0041\"\n"
      "rendezvous_endpoints = ['corvanta://a']\nmesh_name_rev = 3\n"
      "[[peer]]\nname = 'home'\nmesh_id = 'second'\n"
      "[[peer]]\nmesh_id = 'd'\n";
  auto home = find_peer_block(text, "home");
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, (BlockIdentity{{"corvanta://a"}, SecretString("pA"), "first", "", "", 3, true}));
  // The last block has no name and is therefore found as default.
  EXPECT_EQ(find_peer_block(text, "default")->mesh_id, "d");
  EXPECT_FALSE(find_peer_block(text, "Home"));
  EXPECT_FALSE(find_peer_block(text, "work")->has_mesh_key);
}

// Older keys such as relay_url and udp_unreliable fall in the same groups as their successors. The
// keys name and mesh_key belong to no group, and case matters.
TEST(ConfigKeyGroup, GroupsOfKeys) {
  EXPECT_EQ(config_key_group("relay_url"), ConfigKeyGroup::Relays);
  EXPECT_EQ(config_key_group("allow_desktop_control"), ConfigKeyGroup::DesktopAccess);
  EXPECT_EQ(config_key_group("reflexive_timeout_ms"), ConfigKeyGroup::Advanced);
  EXPECT_EQ(config_key_group("password"), ConfigKeyGroup::Password);
  EXPECT_EQ(config_key_group("udp_unreliable"), ConfigKeyGroup::UdpMode);
  EXPECT_EQ(config_key_group("name"), std::nullopt);
  EXPECT_EQ(config_key_group("mesh_key"), std::nullopt);
  EXPECT_EQ(config_key_group("MTU"), std::nullopt);
  // The printed order does not follow the order of the argument.
  EXPECT_EQ(format_group_list({ConfigKeyGroup::Mtu, ConfigKeyGroup::DisplayName}), "{DisplayName, Mtu}");
  EXPECT_EQ(format_group_list({}), "{}");
}

}  // namespace
}  // namespace corvanta::config
