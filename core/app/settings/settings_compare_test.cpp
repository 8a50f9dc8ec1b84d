/*
 * Checks the group-wise settings functions on plain values, with no model, file or daemon. The
 * tests start from base(), change a few fields and compare the resulting groups, settings or
 * message, so a failure points at one field's group or one rule.
 */
#include "core/app/settings/settings_compare.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace corvanta::app {
namespace {

using config::PeerSettings;
using G = SettingsGroup;

PeerSettings base() { return config::default_peer_settings("home"); }

struct ChangeCase {
  const char* name;
  std::function<void(PeerSettings&)> edit;
  SettingsGroups expected;
};

TEST(SettingsChangeSet, EachFieldReportsItsGroupOnce) {
  // The first two cases expect an empty set because the instance and the name revision are not
  // compared. The dial URL and punch timeout cases show that a present but empty or zero value
  // still differs from an absent one.
  const std::vector<ChangeCase> cases{
      {"instance only", [](PeerSettings& s) { s.instance = "other"; }, {}},
      {"mesh name revision only", [](PeerSettings& s) { s.mesh_name_rev = 7; }, {}},
      {"display name", [](PeerSettings& s) { s.display_name = "Den"; }, {G::DisplayName}},
      {"dial url present", [](PeerSettings& s) { s.rendezvous_dial_url = ""; }, {G::Rendezvous}},
      {"shell user", [](PeerSettings& s) { s.shell_user = "bob"; }, {G::Shell}},
      {"nfs strict sync", [](PeerSettings& s) { s.nfs_strict_sync = true; }, {G::Files}},
      {"ports access", [](PeerSettings& s) { s.ports_access = AccessLevel::Admin; }, {G::Exposure}},
      {"advanced absent vs zero", [](PeerSettings& s) { s.advanced.punch_timeout_ms = 0; }, {G::Advanced}},
      {"two files fields", [](PeerSettings& s) {
         // Two fields of one group yield that group once.
         s.files_access = AccessLevel::Owner;
         s.export_root = "/srv";
       }, {G::Files}},
      {"mtu and tun", [](PeerSettings& s) {
         s.mtu = 1280;
         s.enable_tun = true;
       }, {G::Tun, G::Mtu}},
  };
  for (const ChangeCase& c : cases) {
    // Each case edits a new copy, so earlier edits cannot add groups to later results.
    PeerSettings next = base();
    c.edit(next);
    EXPECT_EQ(settings_change_set(next, base()), c.expected) << c.name;
  }
}

// Both lists hold the same two endpoints, so only a comparison that respects order can report the
// group.
TEST(SettingsChangeSet, RendezvousOrderMatters) {
  PeerSettings a = base();
  a.rendezvous_endpoints = {"x", "y"};
  PeerSettings b = a;
  b.rendezvous_endpoints = {"y", "x"};
  EXPECT_EQ(settings_change_set(a, b), SettingsGroups{G::Rendezvous});
}

TEST(CopySettingsGroups, MeshNameKeepsTargetRevisionAndPasswordCopiesNothing) {
  PeerSettings target = base();
  target.mesh_name_rev = 3;
  PeerSettings source = base();
  source.mesh_name = "New";
  source.mesh_name_rev = 9;
  // Not in the copied groups, so the target must still hold the default MTU afterwards.
  source.mtu = 1280;
  copy_settings_groups(target, source, {G::MeshName, G::Password});
  EXPECT_EQ(target.mesh_name, "New");
  EXPECT_EQ(target.mesh_name_rev, 3u);
  EXPECT_EQ(target.mtu, config::kDefaultMtu);
}

TEST(MergeSettings, UntouchedGroupsFollowTheIncomingCopy) {
  PeerSettings base_copy = base();
  PeerSettings draft = base_copy;
  // The only field the draft changes, so 1280 must beat the incoming 1300 while the two names
  // follow the incoming copy.
  draft.mtu = 1280;
  PeerSettings incoming = base_copy;
  incoming.instance = "elsewhere";
  incoming.mtu = 1300;
  incoming.display_name = "Outside";
  incoming.mesh_name = "Renamed";
  incoming.mesh_name_rev = 4;
  PeerSettings merged = merge_settings(draft, base_copy, incoming);
  EXPECT_EQ(merged.mtu, 1280);
  EXPECT_EQ(merged.display_name, "Outside");
  EXPECT_EQ(merged.mesh_name, "Renamed");
  EXPECT_EQ(merged.mesh_name_rev, 4u);
  EXPECT_EQ(merged.instance, "home");

  PeerSettings same = merge_settings(base_copy, base_copy, incoming);
  // A draft equal to its base takes each compared group, and the name's revision with it, but
  // keeps its own instance; aligning that one field makes the whole structs comparable.
  incoming.instance = "home";
  EXPECT_EQ(same, incoming);
}

TEST(AccessLevelsMap, RoundTripNeedsAllFiveKeys) {
  PeerSettings s = base();
  s.files_access = AccessLevel::Member;
  AccessLevelMap levels = access_levels_map(s);
  ASSERT_EQ(levels.size(), 5u);
  EXPECT_EQ(levels.at("files"), AccessLevel::Member);

  // Lacks ports. Its admin levels differ from those in the settings, so a partial write would show
  // up in the comparison below.
  AccessLevelMap four{{"shell", AccessLevel::Admin}, {"desktop", AccessLevel::Admin}, {"files", AccessLevel::Admin},
                      {"files_write", AccessLevel::Admin}};
  PeerSettings untouched = s;
  EXPECT_FALSE(apply_access_levels_map(untouched, four));
  EXPECT_EQ(untouched, s);
  EXPECT_FALSE(apply_access_levels_map(untouched, {}));

  // Supplies the missing key, which makes the map acceptable; the extra unknown key must not
  // prevent that.
  four["ports"] = AccessLevel::Owner;
  four["unknown"] = AccessLevel::Member;
  EXPECT_TRUE(apply_access_levels_map(untouched, four));
  EXPECT_EQ(untouched.shell_access, AccessLevel::Admin);
  EXPECT_EQ(untouched.ports_access, AccessLevel::Owner);
  EXPECT_EQ(untouched.files_write_access, AccessLevel::Admin);
}

TEST(CheckFilesAccess, EachTextForItsBadValue) {
  struct Case {
    AccessLevel files;
    AccessLevel writes;
    const char* root;
    std::optional<std::string> expected;
  };
  // A root of nothing but whitespace counts as missing. The owner and member pair appears twice:
  // with a root it gets the width message, since member is wider than owner, and with a blank root
  // it gets the export_root message, so the root is checked first.
  const std::vector<Case> cases{
      {AccessLevel::Off, AccessLevel::Off, "", std::nullopt},
      {AccessLevel::Admin, AccessLevel::Off, "   ", "files_access = \"admin\" needs export_root (--export-root)"},
      {AccessLevel::Member, AccessLevel::Off, "\t\n\v\f\r ", "files_access = \"member\" needs export_root (--export-root)"},
      {AccessLevel::Owner, AccessLevel::Member, "/srv",
       "files_write_access (\"member\") may not be wider than files_access (\"owner\")"},
      {AccessLevel::Owner, AccessLevel::Member, " ", "files_access = \"owner\" needs export_root (--export-root)"},
      {AccessLevel::Admin, AccessLevel::Admin, "/srv", std::nullopt},
  };
  for (const Case& c : cases) {
    PeerSettings s = base();
    s.files_access = c.files;
    s.files_write_access = c.writes;
    s.export_root = c.root;
    EXPECT_EQ(check_files_access(s), c.expected) << c.root;
  }
}

}  // namespace
}  // namespace corvanta::app
