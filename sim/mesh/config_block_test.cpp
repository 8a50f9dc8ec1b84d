#include "sim/mesh/config_block.hpp"

#include <gtest/gtest.h>

namespace corvanta::sim {
namespace {

TEST(ConfigBlock, RendersKeysInReaderOrderWithAccessLevelsAlwaysPresent) {
  const PeerBlock b{.instance = "home",
                    .mesh_id = "m1",
                    .rendezvous_endpoints = {"corvanta://mesh-a"},
                    .enable_tun = true,
                    .mtu = 1280};
  EXPECT_EQ(render_peer_block(b),
            "[[peer]]\nname = \"home\"\nmesh_id = \"m1\"\nrendezvous_endpoints = [\"corvanta://mesh-a\"]\n"
            "enable_tun = true\nshell_access = \"off\"\ndesktop_access = \"off\"\nfiles_access = \"off\"\n"
            "files_write_access = \"off\"\nports_access = \"off\"\nmtu = 1280\n");
}

TEST(ConfigBlock, QuotesLikeTheConfigurationWriter) {
  EXPECT_EQ(quote_toml("a\"b\\c\x1b\t"), "\"a\\\"b\\\\c\\u001B\\t\"");
  EXPECT_EQ(quote_toml("Zürich"), "\"Zürich\"");
}

TEST(ConfigBlock, ReplacesOnlyTheNamedBlockAndItsSubTables) {
  std::string file =
      "\xEF\xBB\xBF# top comment\r\n[[peer]]\nname = \"a\"\nmtu = 1\n[[peer.web_service]]\nport = 80\n\n"
      "[[peer]]\nname = \"b\" # trailing\nmesh_id = 'x'\n";
  std::string replaced = replace_peer_block(file, "a", "[[peer]]\nname = \"a\"\n");
  EXPECT_EQ(replaced,
            "\xEF\xBB\xBF# top comment\r\n[[peer]]\nname = \"a\"\n\n[[peer]]\nname = \"b\" # trailing\nmesh_id = 'x'\n");
  auto b = find_peer_block(replaced, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text("mesh_id"), "x");
  std::string appended = replace_peer_block("x = 1", "c", "[[peer]]\nname = \"c\"\n");
  EXPECT_EQ(appended, "x = 1\n\n[[peer]]\nname = \"c\"\n");
}

TEST(ConfigBlock, ReadsStringsArraysBareValuesAndTheDefaultName) {
  auto block = find_peer_block(
      "[[peer]]\ndisplay_name = \"Den \\\"PC\\\" \\u00e9\"\nrendezvous_endpoints = [\"corvanta://a\", 'corvanta://b']\n"
      "mtu = 1_280 # comment\nname = \"x\"\nname = \"default\"\n",
      "default");
  ASSERT_TRUE(block) << "the last name wins";
  EXPECT_EQ(block->text("display_name"), "Den \"PC\" \xC3\xA9");
  EXPECT_EQ(block->arrays.at("rendezvous_endpoints"), (std::vector<std::string>{"corvanta://a", "corvanta://b"}));
  EXPECT_EQ(block->text("mtu"), "1_280");
  EXPECT_FALSE(find_peer_block("[[peer]]\nname = \"x\"\n", "y"));
  EXPECT_TRUE(find_peer_block("[[peer]]\nmtu = 1\n", "default"));
}

}  // namespace
}  // namespace corvanta::sim
