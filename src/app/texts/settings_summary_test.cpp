#include "src/app/texts/settings_summary.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::texts {
namespace {

std::vector<std::string> labels_of(const SummarySection& section) {
  std::vector<std::string> out;
  for (const SummaryRow& row : section.rows) out.push_back(row.label);
  return out;
}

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
  s.mtu = 65535;
  return s;
}

TEST(SettingsSummary, FiveSectionsOfLabelledRowsFromTheDraft) {
  const SettingsSummary summary = settings_summary(full_settings(), ToggleState::On, ToggleState::Unavailable);
  const std::vector<SummarySection> expected = {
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
  EXPECT_EQ(summary.sections, expected);
}

TEST(SettingsSummary, TheDefaultRendezvousInAnyFormDropsRendezvousAndPassword) {
  const std::vector<std::string> mesh_three = {"Display name", "Mesh name", "Move mesh"};
  const std::vector<std::string> mesh_five = {"Display name", "Rendezvous", "Password", "Mesh name", "Move mesh"};
  struct Case {
    std::vector<std::string> endpoints;
    std::vector<std::string> labels;
    std::string rendezvous;
  };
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
    if (const std::string* value = summary_value(summary, "Rendezvous")) {
      EXPECT_EQ(*value, c.rendezvous);
    }
  }
}

TEST(SettingsSummary, WordsOfNumbersAndToggles) {
  config::PeerSettings s;
  s.mtu = 0;
  EXPECT_EQ(*summary_value(settings_summary(s, ToggleState::Off, ToggleState::On), "Overlay MTU"), "0");
  s.mtu = 1280;
  const SettingsSummary summary = settings_summary(s, ToggleState::Unavailable, ToggleState::On);
  EXPECT_EQ(*summary_value(summary, "Overlay MTU"), "1280");
  EXPECT_EQ(*summary_value(summary, "Launch at login"), "On");
  EXPECT_EQ(*summary_value(summary, "Require approval to join"), "Unavailable");
  EXPECT_EQ(summary_value(summary, "Nope"), nullptr);
}

}  // namespace
}  // namespace corvanta::app::texts
