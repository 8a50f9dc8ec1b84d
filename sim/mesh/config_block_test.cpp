/*
 * Checks rendering, quoting, lookup and splicing of blocks against expected text, then a full
 * store and load through a symlink in a temporary directory. The string cases work in memory; only
 * the last one touches files. Exact comparison matters for the splice, because neighbouring bytes,
 * including mixed line endings, have to stay as they were.
 */
#include "sim/mesh/config_block.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::sim {
namespace {

// display_name, mesh_name and the other text fields left unset must leave no line, while the
// access levels appear with their "off" default. mtu shows because 1280 differs from the default
// 1400.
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
  // Only the first line ends in CRLF, so the new block takes CRLF while block b keeps its line
  // feeds. The [[peer.web_service]] table goes away with the old block a.
  std::string file =
      "\xEF\xBB\xBF# top comment\r\n[[peer]]\nname = \"a\"\nmtu = 1\n[[peer.web_service]]\nport = 80\n\n"
      "[[peer]]\nname = \"b\" # trailing\nmesh_id = 'x'\n";
  std::string replaced = replace_peer_block(file, "a", "[[peer]]\nname = \"a\"\n");
  // The new block takes the ending of the file's first line; the other lines stay as they were.
  EXPECT_EQ(replaced, "\xEF\xBB\xBF# top comment\r\n[[peer]]\r\nname = \"a\"\r\n\r\n[[peer]]\nname = \"b\" # trailing\n"
                      "mesh_id = 'x'\n");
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

// Covers three paths: replacing a block that stands before another table, appending to a CRLF file
// whose last line is unterminated, and appending to a plain line feed file.
TEST(ConfigBlock, KeepsTheFileLineEnding) {
  const std::string block = "[[peer]]\nname = \"a\"\nmtu = 2\n";
  EXPECT_EQ(replace_peer_block("# c\r\n[[peer]]\r\nname = \"a\"\r\n[x]\r\ny = 1\r\n", "a", block),
            "# c\r\n[[peer]]\r\nname = \"a\"\r\nmtu = 2\r\n\r\n[x]\r\ny = 1\r\n");
  EXPECT_EQ(replace_peer_block("# c\r\nz = 1", "a", block),
            "# c\r\nz = 1\r\n\r\n[[peer]]\r\nname = \"a\"\r\nmtu = 2\r\n");
  EXPECT_EQ(replace_peer_block("# c\n", "a", block), "# c\n\n" + block);
}

TEST(ConfigBlock, StoreEditsASymlinkedFileAtItsTarget) {
  corvanta::testing::TempDir home;
  std::filesystem::create_directories(home / "dotfiles");
  corvanta::testing::write_file(home / "dotfiles/corvanta.toml", "# mine\r\n");
  std::filesystem::create_symlink("dotfiles/corvanta.toml", home / "config.toml");
  const std::string config = (home / "config.toml").string();

  ASSERT_TRUE(store_peer_block(config, config + ".lock", PeerBlock{.instance = "a", .mesh_id = "m1"}));
  // This store must find the block written by the first one and replace it, which is why m1 may
  // not remain anywhere.
  ASSERT_TRUE(store_peer_block(config, config + ".lock", PeerBlock{.instance = "a", .mesh_id = "m2"}));

  EXPECT_TRUE(std::filesystem::is_symlink(home / "config.toml"));
  auto text = corvanta::testing::read_file(home / "dotfiles/corvanta.toml");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("# mine\r\n\r\n[[peer]]\r\nname = \"a\"\r\nmesh_id = \"m2\"\r\n")) << *text;
  EXPECT_EQ(text->find("m1"), std::string::npos);
  auto loaded = load_peer_block(config, "a");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->text("mesh_id"), "m2");
}

}  // namespace
}  // namespace corvanta::sim
