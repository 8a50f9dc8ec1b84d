/*
 * Checks the settings summary as a reader of the page would see it. One test compares a complete
 * summary, word for word, with the expected sections. Another varies the rendezvous endpoints and
 * watches which rows the first section keeps. The last looks up single values, including in a
 * summary with no rows.
 */
#include "src/app/texts/settings_summary.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::texts {
namespace {

// Labels alone are enough for checking which rows are present and in what order.
std::vector<std::string> labels_of(const SummarySection& section) {
  std::vector<std::string> out;
  for (const SummaryRow& row : section.rows) out.emplace_back(row.label());
  return out;
}

// The summary as a user reads it: titles, then each row's label and value.
using WordedSection = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
// Copies titles and labels out as text, so that comparing the result also pins the label tables;
// comparing summaries directly would compare only keys and values.
std::vector<WordedSection> worded(const SettingsSummary& summary) {
  std::vector<WordedSection> out;
  for (const SummarySection& section : summary.sections) {
    // The reference is used only until the next section is appended, since growing `out` may move
    // its elements.
    WordedSection& shown = out.emplace_back(std::string(section.title()), std::vector<std::pair<std::string, std::string>>{});
    for (const SummaryRow& row : section.rows) shown.second.emplace_back(std::string(row.label()), row.value);
  }
  return out;
}

// Access levels and flags are varied between neighbouring rows, so that a value landing in the
// wrong row tends to show up.
config::PeerSettings full_settings() {
  config::PeerSettings s;
  s.display_name = "Alpha";
  s.rendezvous_endpoints = {"r1.example", "r2.example:7000"};
  s.mesh_name = "home";
  s.shell_access = AccessLevel::Owner;
  s.shell_user = "ann";
  s.shell_allow_root = true;
  s.files_access = AccessLevel::Member;
  s.export_root = "/srv/share";
  s.files_write_access = AccessLevel::Admin;
  s.export_nfs = false;
  s.expose_ports = {"8080", "22@owner"};
  s.ports_access = AccessLevel::Off;
  s.desktop_access = AccessLevel::Member;
  s.relay_endpoints = {};
  s.enable_tun = true;
  // Well above the 9000 that the row's text parser accepts; the summary words the number without
  // checking it.
  s.mtu = 65535;
  return s;
}

TEST(SettingsSummary, FiveSectionsOfLabelledRowsFromTheDraft) {
  // The two toggles differ, so passing them on in the wrong order would change the last section.
  const SettingsSummary summary = settings_summary(full_settings(), ToggleState::On, ToggleState::Unavailable);
  const std::vector<WordedSection> expected = {
      {"Mesh",
       {{"Display name", "Alpha"},
        {"Rendezvous", "r1.example, r2.example:7000"},
        {"Password", ""},
        {"Mesh name", "home"},
        {"Move mesh", ""}}},
      {"Exposing this computer",
       {{"Access levels", ""},
        {"Shell", "Owner"},
        {"Shell runs as", "ann"},
        {"Shell may run as root", "On"},
        {"Files", "Members"},
        {"Export folder", "/srv/share"},
        {"Writes", "Admins"},
        {"Serve over NFS", "Off"},
        {"Expose ports", "8080, 22@owner"},
        {"Ports", "Off"}}},
      {"Remote Desktop", {{"Desktop", "Members"}}},
      {"Network", {{"Relays", ""}, {"Routable overlay IPs (TUN)", "On"}, {"Overlay MTU", "65535"}}},
      {"General", {{"Launch at login", "Unavailable"}, {"Require approval to join", "On"}}},
  };
  EXPECT_EQ(worded(summary), expected);
}

TEST(SettingsSummary, TheDefaultRendezvousInAnyFormDropsRendezvousAndPassword) {
  const std::vector<std::string> mesh_three = {"Display name", "Mesh name", "Move mesh"};
  const std::vector<std::string> mesh_five = {"Display name", "Rendezvous", "Password", "Mesh name", "Move mesh"};
  struct Case {
    std::vector<std::string> endpoints;
    std::vector<std::string> labels;
    std::string rendezvous;
  };
  // The built-in address hides the rows both when it stands beside a custom one and when written
  // with a scheme and port. An empty list and a merely similar host name keep all five rows.
  const Case cases[] = {
      {{"custom.example", "rendezvous.corvanta.net"}, mesh_three, ""},
      {{"corvanta://rendezvous.corvanta.net:6800"}, mesh_three, ""},
      {{}, mesh_five, ""},
      {{"rendezvous.corvanta-sim.invalid"}, mesh_five, "rendezvous.corvanta-sim.invalid"},
  };
  for (const Case& c : cases) {
    config::PeerSettings s;
    s.rendezvous_endpoints = c.endpoints;
    const SettingsSummary summary = settings_summary(s, ToggleState::Off, ToggleState::Off);
    EXPECT_EQ(labels_of(summary.sections.at(0)), c.labels) << testing::PrintToString(c.endpoints);
    // A blank value and a missing row are told apart here: the empty list must give a pointer to
    // "", the built-in address a null pointer.
    const std::string* value = summary_value(summary, SettingsRowKey::Rendezvous);
    if (c.labels == mesh_five) {
      // Stops the test before the next line would dereference null.
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, c.rendezvous);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST(SettingsSummary, WordsOfNumbersAndToggles) {
  config::PeerSettings s;
  s.mtu = 0;
  // The summary is a temporary that lives until the end of this statement, so the pointer into it
  // has to be read right here.
  EXPECT_EQ(*summary_value(settings_summary(s, ToggleState::Off, ToggleState::On), SettingsRowKey::Mtu), "0");
  s.mtu = 1280;
  const SettingsSummary summary = settings_summary(s, ToggleState::Unavailable, ToggleState::On);
  EXPECT_EQ(*summary_value(summary, SettingsRowKey::Mtu), "1280");
  EXPECT_EQ(*summary_value(summary, SettingsRowKey::LaunchAtLogin), "On");
  EXPECT_EQ(*summary_value(summary, SettingsRowKey::RequireApproval), "Unavailable");
  // With no sections to search, the lookup gives null.
  EXPECT_EQ(summary_value(SettingsSummary{}, SettingsRowKey::Mtu), nullptr);
}

}  // namespace
}  // namespace corvanta::app::texts
