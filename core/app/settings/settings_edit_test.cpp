/*
 * Exercises apply_setting_change against a mesh "home" loaded from a written config file. The
 * tests look at the returned text, the draft, the edit stamps and the number of change
 * notifications. Stamps are compared as exact numbers, which works because each test starts from a
 * freshly loaded entry whose counter has not moved, so the order of edits within a test decides
 * the expected values.
 */
#include "core/app/settings/settings_edit.hpp"

#include <gtest/gtest.h>

#include "core/app/settings/settings_compare.hpp"
#include "core/app/settings/settings_test_support.hpp"

namespace corvanta::app {
namespace {

using namespace setting_edit;
using testing::NotifyCounter;
using testing::peer_block;

class SettingEditTest : public testing::SettingsTest {
 protected:
  // The config must be written before load reads it. The password "secret" given here is the
  // stored one that a later test enters again.
  void SetUp() override {
    write_config(peer_block("home", "m1", "secret"));
    load();
  }
  // The stamps are keyed by the group's number, not by the enum, so lookups need this conversion.
  static uint8_t g(SettingsGroup group) { return static_cast<uint8_t>(group); }
};

TEST_F(SettingEditTest, BoundsTable) {
  struct Case {
    const char* name;
    SettingEdit edit;
    bool taken;
  };
  // The euro sign takes three bytes in UTF-8, so 22 of them make 66 bytes. That breaks the limit
  // of 64 although there are far fewer than 64 characters, which shows that bytes are counted.
  std::string three_byte_22;
  for (int i = 0; i < 22; ++i) three_byte_22 += "€";
  std::vector<Case> cases;
  cases.push_back({"display 64", DisplayName{std::string(64, 'a')}, true});
  cases.push_back({"display 65", DisplayName{std::string(65, 'a')}, false});
  cases.push_back({"display 66 bytes in 22 chars", DisplayName{three_byte_22}, false});
  cases.push_back({"display empty", DisplayName{""}, true});
  cases.push_back({"mesh 48", MeshName{std::string(48, 'm')}, true});
  cases.push_back({"mesh 49", MeshName{std::string(49, 'm')}, false});
  cases.push_back({"mesh empty", MeshName{""}, true});
  cases.push_back({"mtu 576", Mtu{576}, true});
  cases.push_back({"mtu 9000", Mtu{9000}, true});
  cases.push_back({"mtu 575", Mtu{575}, false});
  cases.push_back({"mtu 9001", Mtu{9001}, false});
  cases.push_back({"password line feed", RendezvousPassword{SecretString("a\nb")}, false});
  cases.push_back({"password carriage return", RendezvousPassword{SecretString("a\r")}, false});
  // The length 3 is given explicitly, since a view built from the bare literal would end at the
  // NUL and hold just "a".
  cases.push_back({"password nul", RendezvousPassword{SecretString(std::string_view("a\0b", 3))}, false});
  cases.push_back({"password 65536", RendezvousPassword{SecretString(std::string(65536, 'p'))}, true});
  cases.push_back({"password 65537", RendezvousPassword{SecretString(std::string(65537, 'p'))}, false});
  // The cases are not const because each edit is moved into the call. All of them run on one
  // model, so accepted edits pile up in its draft.
  for (Case& c : cases) {
    // A new counter for each case, so that a count of 0 speaks for this edit alone and not for the
    // ones before it.
    NotifyCounter counter;
    counter.install(model);
    auto result = apply_setting_change(model, std::move(c.edit), "home");
    if (c.taken) {
      EXPECT_EQ(result, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(result, kSettingOutOfRange) << c.name;
      EXPECT_EQ(counter.count(), 0) << c.name;
    }
  }
}

TEST_F(SettingEditTest, FileAccessClampsFileChanges) {
  // File access has to rise first, because write access is capped by it at the moment it is set.
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Files, AccessLevel::Member}, "home"));
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::FilesWrite, AccessLevel::Member}, "home"));
  EXPECT_EQ(entry().settings.draft.files_write_access, AccessLevel::Member);
  uint64_t before = entry().settings.edit_counter;
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Files, AccessLevel::Owner}, "home"));
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.draft.files_access, AccessLevel::Owner);
  EXPECT_EQ(e.settings.draft.files_write_access, AccessLevel::Owner);
  // One step, not two: both levels changed, but they belong to the same group and a group is
  // stamped once per edit.
  EXPECT_EQ(e.settings.edit_counter, before + 1);
  EXPECT_EQ(e.settings.edited_groups.at(g(SettingsGroup::Files)), before + 1);

  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Files, AccessLevel::Admin}, "home"));
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::FilesWrite, AccessLevel::Member}, "home"));
  // Member was asked for, but the cap is the file level of Admin, so the smaller of the two is
  // kept.
  EXPECT_EQ(entry().settings.draft.files_write_access, AccessLevel::Admin);
}

TEST_F(SettingEditTest, EachAccessServiceStampsItsGroup) {
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Ports, AccessLevel::Admin}, "home"));
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Desktop, AccessLevel::Member}, "home"));
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.draft.shell_access, AccessLevel::Owner);
  EXPECT_EQ(e.settings.draft.ports_access, AccessLevel::Admin);
  EXPECT_EQ(e.settings.draft.desktop_access, AccessLevel::Member);
  // Comparing the whole map also proves that no other group was stamped. The numbers 1, 2 and 3
  // follow the order of the three edits.
  EXPECT_EQ(e.settings.edited_groups,
            (std::map<uint8_t, uint64_t>{
                {g(SettingsGroup::Shell), 1}, {g(SettingsGroup::Exposure), 2}, {g(SettingsGroup::DesktopAccess), 3}}));
}

TEST_F(SettingEditTest, SameValueStillStampsButSamePasswordChangesNothing) {
  std::string name = entry().settings.draft.display_name;
  ASSERT_FALSE(apply_setting_change(model, DisplayName{name}, "home"));
  ASSERT_FALSE(apply_setting_change(model, DisplayName{name}, "home"));
  // The first edit already wrote the value that was there, and so did the second, yet the stamp
  // has reached 2.
  EXPECT_EQ(entry().settings.edited_groups.at(g(SettingsGroup::DisplayName)), 2u);

  NotifyCounter counter;
  // Installed after the name edits, so the count covers the password edits alone.
  counter.install(model);
  ASSERT_FALSE(apply_setting_change(model, RendezvousPassword{SecretString("secret")}, "home"));
  EXPECT_FALSE(entry().settings.pending_password);
  EXPECT_EQ(counter.count(), 0);
  ASSERT_FALSE(apply_setting_change(model, RendezvousPassword{SecretString("")}, "home"));
  EXPECT_EQ(entry().settings.pending_password, SecretString(""));
  // Still 2 from the two name edits, because a password edit becomes pending without moving the
  // counter.
  EXPECT_EQ(entry().settings.edit_counter, 2u);
}

TEST_F(SettingEditTest, MeshNameAndRendezvousAreTrackedForTheSave) {
  ASSERT_FALSE(apply_setting_change(model, MeshName{"Cabin"}, "home"));
  // The list is deliberately out of alphabetical order, so the comparison below would notice any
  // sorting on the way into the draft.
  ASSERT_FALSE(apply_setting_change(model, RendezvousEndpoints{{"corvanta://b", "corvanta://a"}}, "home"));
  ASSERT_FALSE(apply_setting_change(model, Mtu{1280}, "home"));
  ASSERT_FALSE(apply_setting_change(model, EnableTun{true}, "home"));
  ASSERT_FALSE(apply_setting_change(model, RelayEndpoints{{"relay.example"}}, "home"));
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.draft.mesh_name, "Cabin");
  EXPECT_TRUE(e.settings.mesh_name_edited);
  EXPECT_EQ(e.settings.draft.rendezvous_endpoints, (std::vector<std::string>{"corvanta://b", "corvanta://a"}));
  // The separate record must match the draft, since the edit writes the same list to both.
  EXPECT_EQ(e.settings.edited_rendezvous_endpoints, e.settings.draft.rendezvous_endpoints);
  EXPECT_EQ(e.settings.draft.mtu, 1280);
  EXPECT_TRUE(e.settings.draft.enable_tun);
  EXPECT_EQ(e.settings.draft.relay_endpoints, std::vector<std::string>{"relay.example"});
  // Each edit touches one group, so the five stamps are simply the positions of the edits in this
  // test.
  EXPECT_EQ(e.settings.edited_groups, (std::map<uint8_t, uint64_t>{{g(SettingsGroup::MeshName), 1},
                                                                   {g(SettingsGroup::Rendezvous), 2},
                                                                   {g(SettingsGroup::Mtu), 3},
                                                                   {g(SettingsGroup::Tun), 4},
                                                                   {g(SettingsGroup::Relays), 5}}));
}

TEST_F(SettingEditTest, UnknownMeshIsNotAnError) {
  NotifyCounter counter;
  counter.install(model);
  EXPECT_EQ(apply_setting_change(model, Mtu{1280}, "nowhere"), std::nullopt);
  // The lookup fails inside update_state, and with nothing changed no notification goes out.
  EXPECT_EQ(counter.count(), 0);
}

}  // namespace
}  // namespace corvanta::app
