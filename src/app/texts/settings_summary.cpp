#include "src/app/texts/settings_summary.hpp"

#include <algorithm>

#include "core/rules/mesh_address.hpp"

namespace corvanta::app::texts {

std::string_view summary_access_word(AccessLevel level) {
  switch (level) {
    case AccessLevel::Off:
      return "Off";
    case AccessLevel::Owner:
      return "Owner";
    case AccessLevel::Admin:
      return "Admins";
    case AccessLevel::Member:
      return "Members";
  }
  return "Off";
}

std::string_view toggle_word(ToggleState state) {
  switch (state) {
    case ToggleState::Off:
      return "Off";
    case ToggleState::On:
      return "On";
    case ToggleState::Unavailable:
      return "Unavailable";
  }
  return "Unavailable";
}

std::string_view on_off_word(bool on) { return on ? "On" : "Off"; }

std::string joined_list(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i];
  }
  return out;
}

SummarySection summary_section(std::string_view title, std::vector<std::pair<std::string_view, std::string>> rows) {
  SummarySection section{std::string(title), {}};
  section.rows.reserve(rows.size());
  for (auto& [label, value] : rows) section.rows.push_back(SummaryRow{std::string(label), std::move(value)});
  return section;
}

SettingsSummary settings_summary(const config::PeerSettings& s, ToggleState approval, ToggleState launch) {
  auto word = [](std::string_view w) { return std::string(w); };
  std::vector<std::pair<std::string_view, std::string>> mesh_rows{{"Display name", s.display_name}};
  // A custom rendezvous needs its password; the built-in one brings its own.
  if (std::ranges::none_of(s.rendezvous_endpoints, [](const std::string& e) { return rules::is_default_rendezvous(e); })) {
    mesh_rows.emplace_back("Rendezvous", joined_list(s.rendezvous_endpoints));
    mesh_rows.emplace_back("Password", std::string());
  }
  mesh_rows.emplace_back("Mesh name", s.mesh_name);
  mesh_rows.emplace_back("Move mesh", std::string());

  SettingsSummary summary;
  summary.sections.reserve(5);
  summary.sections.push_back(summary_section("Mesh", std::move(mesh_rows)));
  summary.sections.push_back(summary_section("Exposing this computer",
                                             {{"Access levels", std::string()},
                                              {"Shell", word(summary_access_word(s.shell_access))},
                                              {"Shell runs as", s.shell_user},
                                              {"Shell may run as root", word(on_off_word(s.shell_allow_root))},
                                              {"Files", word(summary_access_word(s.files_access))},
                                              {"Export folder", s.export_root},
                                              {"Writes", word(summary_access_word(s.files_write_access))},
                                              {"Serve over NFS", word(on_off_word(s.export_nfs))},
                                              {"Expose ports", joined_list(s.expose_ports)},
                                              {"Ports", word(summary_access_word(s.ports_access))}}));
  summary.sections.push_back(summary_section("Remote Desktop", {{"Desktop", word(summary_access_word(s.desktop_access))}}));
  summary.sections.push_back(summary_section("Network", {{"Relays", joined_list(s.relay_endpoints)},
                                                         {"Routable overlay IPs (TUN)", word(on_off_word(s.enable_tun))},
                                                         {"Overlay MTU", std::to_string(s.mtu)}}));
  summary.sections.push_back(summary_section(
      "General", {{"Launch at login", word(toggle_word(launch))}, {"Require approval to join", word(toggle_word(approval))}}));
  return summary;
}

const std::string* summary_value(const SettingsSummary& summary, std::string_view label) {
  for (const SummarySection& section : summary.sections) {
    for (const SummaryRow& row : section.rows) {
      if (row.label == label) return &row.value;
    }
  }
  return nullptr;
}

}  // namespace corvanta::app::texts
