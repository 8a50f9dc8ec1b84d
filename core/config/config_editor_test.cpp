/*
 * Tests saving through real files in a temporary configuration directory, comparing the resulting
 * text byte for byte. Most tests write a file, parse it into settings with current, change a field
 * and save selected groups with patch. They cover what an edit keeps, what it removes and when it
 * must refuse. The last test checks the error texts alone.
 */
#include "core/config/config_editor.hpp"

#include <gtest/gtest.h>

#include "core/config/config_checks.hpp"
#include "core/config/config_test_support.hpp"
#include "core/config/peer_block.hpp"
#include "core/config/peer_sections.hpp"

namespace corvanta::config {
namespace {

using testing::ConfigDir;
using enum ConfigKeyGroup;

// The record as the file holds it, for a write of some groups.
PeerSettings current(const ConfigDir& dir, const std::string& instance = "home") {
  // The instance must be in the file, since the result is dereferenced directly.
  auto block = select_peer_block(dir.read_config(), instance);
  return parse_peer_block(block->block, block->web_services, instance);
}

// Passing the stored password back keeps it from being a change of its own.
std::string password_of(const ConfigDir& dir) { return std::string(find_peer_block(dir.read_config(), "home")->password.view()); }

auto patch(const ConfigDir& dir, const PeerSettings& s, ConfigKeyGroups groups) {
  return patch_config_text(dir.context(), s, password_of(dir), groups);
}

const std::string kBom = "\xEF\xBB\xBF";

TEST(ConfigEditor, CrlfAndBomKeptAndOnlyTheEditedLineChanges) {
  ConfigDir dir;
  const std::string head = kBom + "# mine\r\n[[peer]]\r\nname = \"home\"\r\nmesh_id = \"m\"\r\n";
  // The unknown key, its comment, the blank line and the second block must all come through
  // untouched.
  const std::string tail =
      "rendezvous_endpoints = [\"corvanta://a\"]\r\nunknown = 1 # keep\r\n\r\n"
      "[[peer]]\r\nname = \"work\"\r\ndisplay_name = \"W\"\r\n";
  dir.write_config(head + "display_name = \"Old\"\r\n" + tail);

  PeerSettings s = current(dir);
  s.display_name = "New";
  ASSERT_TRUE(patch(dir, s, {DisplayName}));
  EXPECT_EQ(dir.read_config(), head + "display_name = \"New\"\r\n" + tail);

  // A key without a line goes after the block's last line (after its blank line).
  s.mtu = 1280;
  ASSERT_TRUE(patch(dir, s, {Mtu}));
  const std::string home_block_end = "unknown = 1 # keep\r\n\r\n";
  std::string expected = head + "display_name = \"New\"\r\n" + tail;
  // The blank line still belongs to the home block, which runs up to the next header, so the new
  // line lands directly before the second [[peer]].
  expected.insert(expected.find(home_block_end) + home_block_end.size(), "mtu = 1280\r\n");
  EXPECT_EQ(dir.read_config(), expected);
}

// Covers an in-place rewrite, a removal and an append in one save. Replacing a whole line also
// drops its indentation and trailing comment, as display_name shows.
TEST(ConfigEditor, RewritesLinesOfWrittenGroupsOnly) {
  ConfigDir dir;
  dir.write_config(
      "[peer]\n"
      "name = 'home'\n"
      "mesh_id = 'm'\n"
      "  display_name = 'Old' # old name\n"
      "rendezvous_endpoints = [\n  'quic://a:6800',\n  'corvanta://a', # same\n  '',\n]\n"
      "allow_shell = true\n"
      "mtu = 1280\n"
      "mtu=1300\n"
      "relay_url = 'r'\n"
      "[other]\nmtu = 5\n");
  PeerSettings s = current(dir);
  // When a key is repeated, reading takes the last value.
  EXPECT_EQ(s.mtu, 1300);
  s.display_name = "New";
  s.shell_access = AccessLevel::Owner;
  // 1400 is also what a block without an mtu line reads as, so nothing is rendered for it and both
  // mtu lines disappear.
  s.mtu = 1400;
  auto written = patch(dir, s, {DisplayName, Rendezvous, Shell, Mtu});
  ASSERT_TRUE(written) << written.error().text();
  // The first two endpoints normalize to the same text and the third is empty, which leaves one.
  EXPECT_EQ(written->settings.rendezvous_endpoints, std::vector<std::string>{"corvanta://a"});
  // allow_shell belongs to the Shell group but is not rendered any more, so its line goes and
  // shell_access is appended before the next table.
  EXPECT_EQ(dir.read_config(),
            "[peer]\n"
            "name = 'home'\n"
            "mesh_id = 'm'\n"
            "display_name = \"New\"\n"
            "rendezvous_endpoints = [\"corvanta://a\"]\n"
            "relay_url = 'r'\n"
            "shell_access = \"owner\"\n"
            "[other]\nmtu = 5\n");
}

TEST(ConfigEditor, LinesInsideMultiLineValuesAreNotSettings) {
  ConfigDir dir;
  // The string holds a fake setting and a fake header, and the array holds another fake setting.
  const std::string head =
      "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\n"
      "note = \"\"\"\nmtu = 5\n[[peer]]\n\"\"\"\nlist = [\n  \"x\",\n  [1],\nmtu = 6\n]\n";
  dir.write_config(head + "[[peer]]\nname = \"work\"\nmtu = 7\n");
  PeerSettings s = current(dir);
  // Neither 5 nor 6 is picked up, so the default shows.
  EXPECT_EQ(s.mtu, 1400);
  s.mtu = 1280;
  ASSERT_TRUE(patch(dir, s, {Mtu}));
  // The new line follows the array's closing bracket and stays ahead of the real next header.
  EXPECT_EQ(dir.read_config(), head + "mtu = 1280\n[[peer]]\nname = \"work\"\nmtu = 7\n");
}

// A new key is appended after the block's last line; when that line leaves
// an array or a multi-line string open the key would become part of it, so
// the save is refused as one that cannot be made without harm.
TEST(ConfigEditor, AppendIntoAnOpenValueIsRefused) {
  const std::string head = "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\n";
  // The fifth tail looks closed but is not: the backslash escapes the first of its three quotes,
  // and the two left do not end the string.
  const std::string open_tails[] = {"list = [",          "list = [\n",           "list = [\n  1,",
                                    "note = \"\"\"\nsome", "note = \"\"\"\na \\\"\"\"", "note = '''"};
  for (const std::string& tail : open_tails) {
    ConfigDir dir;
    dir.write_config(head + tail);
    PeerSettings s = current(dir);
    s.mtu = 1280;
    auto written = patch(dir, s, {Mtu});
    ASSERT_FALSE(written) << tail;
    EXPECT_EQ(written.error().text(),
              "mesh configuration " + dir.config_path().string() + ": " + std::string(kCannotLocateFields));
    // A refused save leaves the file as it was.
    EXPECT_EQ(dir.read_config(), head + tail);
  }
  // A line rewritten in place is still written.
  ConfigDir dir;
  // Here mtu has a line of its own, so nothing is left to append and the open array at the end
  // does no harm.
  dir.write_config(head + "mtu = 1300\nlist = [");
  PeerSettings s = current(dir);
  s.mtu = 1280;
  ASSERT_TRUE(patch(dir, s, {Mtu}));
  EXPECT_EQ(dir.read_config(), head + "mtu = 1280\nlist = [");
  EXPECT_EQ(current(dir).mtu, 1280);
}

TEST(ConfigEditor, UnchangedTextIsNotRewrittenButMadePrivate) {
  ConfigDir dir;
  const std::string text = "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\nmtu = 1280\n";
  dir.write_config(text);
  ::chmod(dir.config_path().c_str(), 0644);
  // Replacing the file would give it another inode, so an equal number shows that it was kept.
  ino_t inode = ConfigDir::status(dir.config_path()).st_ino;
  PeerSettings s = current(dir);
  ASSERT_TRUE(patch(dir, s, {Mtu, Rendezvous}));
  EXPECT_EQ(dir.read_config(), text);
  EXPECT_EQ(ConfigDir::status(dir.config_path()).st_ino, inode);
  // The mode was 0644 before the save, so the permissions were tightened although the text stayed
  // the same.
  EXPECT_EQ(ConfigDir::status(dir.config_path()).st_mode & 0777, 0600u);

  // The value is equal but the spacing is not. Comparison is by text, so this save does rewrite
  // the line into the rendered form.
  dir.write_config("[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\nmtu=1280\n");
  ASSERT_TRUE(patch(dir, s, {Mtu}));
  EXPECT_EQ(dir.read_config(), text);
}

TEST(ConfigEditor, SymlinkedConfigStaysALink) {
  ConfigDir dir;
  std::filesystem::path real = dir.root() / "dotfiles" / "real.toml";
  dir.write(real, "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\n");
  // The link target is relative, so it resolves from the directory that holds the link.
  std::filesystem::create_symlink("dotfiles/real.toml", dir.config_path());
  PeerSettings s = current(dir);
  s.enable_tun = true;
  ASSERT_TRUE(patch(dir, s, {Tun}));
  // Renaming a new file over the link's own path would have turned it into a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.config_path()));
  EXPECT_NE(ConfigDir::read(real).find("enable_tun = true\n"), std::string::npos);
  EXPECT_EQ(ConfigDir::status(real).st_mode & 0777, 0600u);
  // No temporary file is left behind.
  size_t files = 0;
  // A leftover temporary beside the real file would raise the count to 2.
  for (const auto& entry : std::filesystem::directory_iterator(real.parent_path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(ConfigEditor, DuplicateBlockGoesWithItsWebServicesOtherBlocksUntouched) {
  ConfigDir dir;
  const std::string work =
      "[[peer]]\nname = \"work\"\nmtu = 1280\ndisplay_name = \"W\"\n"
      "[[peer.web_service]]\nport = 80\n";
  // The order is home, work, then home again. If only the second home block were dropped, its
  // table for port 443 would come to rest under work.
  dir.write_config(
      "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\n"
      "[[peer.web_service]]\nport = 22\n" +
      work +
      "[[peer]]\nname = \"home\"\nmtu = 9\n"
      "[[peer.web_service]]\nport = 443\ntls = true\n"
      "[tail]\n");
  PeerSettings s = current(dir);
  s.display_name = "H";
  ASSERT_TRUE(patch(dir, s, {DisplayName}));
  std::string text = dir.read_config();
  EXPECT_EQ(text,
            "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\n"
            "display_name = \"H\"\n"
            "[[peer.web_service]]\nport = 22\n" +
                work + "[tail]\n");
  // The other mesh exposes exactly what it exposed before.
  auto work_block = select_peer_block(text, "work");
  EXPECT_EQ(parse_peer_block(work_block->block, work_block->web_services, "work").expose_ports,
            std::vector<std::string>{"http://80"});

  // Writing Exposure replaces the legacy tables with expose_ports.
  s = current(dir);
  // The table without tls reads as an http entry for its port.
  EXPECT_EQ(s.expose_ports, std::vector<std::string>{"http://22"});
  ASSERT_TRUE(patch(dir, s, {Exposure}));
  // The table for port 22 is gone and its port now stands in expose_ports. Both new keys are
  // appended in alphabetical order, and the table under work stays.
  EXPECT_EQ(dir.read_config(),
            "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\n"
            "display_name = \"H\"\nexpose_ports = [\"http://22\"]\nports_access = \"off\"\n" +
                work + "[tail]\n");
}

TEST(ConfigEditor, RefusalsWriteNothing) {
  ConfigDir dir;
  const std::string text = "[[peer]]\nname = \"home\"\nmesh_id = \"m\"\nrendezvous_endpoints = [\"corvanta://a\"]\n";
  dir.write_config(text);
  PeerSettings s = current(dir);
  // An endpoint of spaces normalizes to nothing, which leaves the list empty.
  s.rendezvous_endpoints = {"  "};
  auto missing_endpoint = patch(dir, s, {Rendezvous});
  ASSERT_FALSE(missing_endpoint);
  EXPECT_EQ(missing_endpoint.error().text(), "peer instance 'home' needs at least one rendezvous endpoint");

  s = current(dir);
  // Both entries claim port 22, and the error names the second.
  s.expose_ports = {"22", "ssh:22"};
  auto ports = patch(dir, s, {Exposure});
  ASSERT_FALSE(ports);
  EXPECT_EQ(ports.error().text(), "Expose ports: port 22 is exposed more than once (in 'ssh:22')");

  // The settings still hold the duplicate ports, so this also shows that a missing instance is
  // reported before the settings are checked.
  auto absent = patch_config_text(dir.context("gone"), s, "", {Mtu});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), ConfigError::instance_missing("gone"));
  EXPECT_EQ(dir.read_config(), text);

  // 0xC3 opens a two-byte sequence that "(" cannot continue. The reported index counts the mark: 3
  // bytes for it and 2 for "ok" give 5.
  dir.write_config("\xEF\xBB\xBFok\xC3(");
  auto bad_utf8 = read_config_text(dir.config_path());
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().text(),
            "mesh configuration " + dir.config_path().string() + ": invalid utf-8 sequence of 1 bytes from index 5");
}

TEST(ConfigEditor, MemberListRequirement) {
  ConfigDir dir;
  // Without a mesh id the block depends on members.bin, which does not exist yet.
  const std::string legacy = "[[peer]]\nname = \"home\"\nrendezvous_endpoints = [\"corvanta://a\"]\n";
  dir.write_config(legacy);
  PeerSettings s = current(dir);
  s.mtu = 1200;
  auto refused = patch(dir, s, {Mtu});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "peer instance 'home' has no member list; make this PC the owner or rejoin with an invite first");
  EXPECT_EQ(dir.read_config(), legacy);

  std::filesystem::path instance_dir = instance_directory(dir.context());
  BlockIdentity no_id;
  BlockIdentity with_id;
  with_id.mesh_id = "m";
  EXPECT_TRUE(probe_members_file(no_id, instance_dir));
  // A mesh id settles the matter without the file, which is still absent here.
  EXPECT_FALSE(probe_members_file(with_id, instance_dir));
  dir.add_member_list();
  EXPECT_FALSE(probe_members_file(no_id, instance_dir));
  EXPECT_TRUE(require_member_list(no_id, instance_dir, "home"));
  BlockIdentity legacy_key = no_id;
  // The list exists by now, so the key alone causes this refusal.
  legacy_key.has_mesh_key = true;
  EXPECT_FALSE(require_member_list(legacy_key, instance_dir, "home"));
  // The same save that was refused above passes once the list exists.
  EXPECT_TRUE(patch(dir, s, {Mtu}));
}

TEST(ConfigError, TextsAndDebugForms) {
  // Mtu is given first but printed second: the list follows the order of the groups, not of
  // insertion.
  EXPECT_EQ(ConfigError::conflicting({{Mtu, DisplayName}}).text(),
            "Settings conflict with changes made outside this editor: {DisplayName, Mtu}");
  EXPECT_EQ(ConfigError::lock_failed("Permission denied (os error 13)").text(),
            "couldn't lock mesh configuration: Permission denied (os error 13)");
  EXPECT_EQ(ConfigError::membership_changed("home").text(),
            "The membership for peer instance 'home' changed. Reload before saving Settings.");
  EXPECT_EQ(ConfigError::invalid_access("x").text(), "x");
  EXPECT_EQ(ConfigError::io("/c", "m").text(), "mesh configuration /c: m");
  // Io prints as a record with named fields, the other single-value kinds as a name with a quoted
  // argument.
  EXPECT_EQ(ConfigError::io("/c", "m").debug(), "Io { path: \"/c\", message: \"m\" }");
  EXPECT_EQ(ConfigError::instance_busy("home").debug(), "InstanceBusy(\"home\")");
}

}  // namespace
}  // namespace corvanta::config
