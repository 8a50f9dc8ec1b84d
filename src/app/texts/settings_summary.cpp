/*
 * Turns a peer's settings into titled sections of rows whose values are already worded as text.
 * Labels and titles are not stored in the summary: rows and sections carry enum keys, which index
 * the two tables here. The builder fills the sections in a fixed order through one helper, using
 * small functions that word access levels, toggles and lists. The lookup at the end walks a
 * finished summary to find one row's value.
 */
#include "src/app/texts/settings_summary.hpp"

#include <algorithm>
#include <array>

#include "core/rules/mesh_address.hpp"

namespace corvanta::app::texts {
namespace {

// In the order of `SettingsRowKey`.
constexpr std::array<std::string_view, 21> kRowLabels = {
    "Display name",
    "Rendezvous",
    "Password",
    "Mesh name",
    "Move mesh",
    "Access levels",
    "Shell",
    "Shell runs as",
    "Shell may run as root",
    "Files",
    "Export folder",
    "Writes",
    "Serve over NFS",
    "Expose ports",
    "Ports",
    "Desktop",
    "Relays",
    "Routable overlay IPs (TUN)",
    "Overlay MTU",
    "Launch at login",
    "Require approval to join",
};
// RequireApproval has to stay the last key: its value 20 plus one gives the 21 labels. This
// compares counts only, so a key inserted in the middle also needs its label at the same position.
static_assert(kRowLabels.size() == static_cast<size_t>(SettingsRowKey::RequireApproval) + 1);

// In the order of `SettingsSectionKey`.
constexpr std::array<std::string_view, 5> kSectionTitles = {"Mesh", "Exposing this computer", "Remote Desktop", "Network",
                                                            "General"};
// The same tie for sections: General is 4, so five titles are needed, and it must stay last.
static_assert(kSectionTitles.size() == static_cast<size_t>(SettingsSectionKey::General) + 1);

}  // namespace

// The key is used as an index without a range check, so it must be one of the declared keys. The
// view refers to a string literal and stays valid.
std::string_view row_label(SettingsRowKey key) { return kRowLabels[static_cast<size_t>(key)]; }

std::string_view section_title(SettingsSectionKey key) { return kSectionTitles[static_cast<size_t>(key)]; }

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
  // Reached only by a value outside the enumerators above, which then reads as no access.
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
  // A value outside the enum reads as unavailable rather than as on or off.
  return "Unavailable";
}

std::string_view on_off_word(bool on) { return on ? "On" : "Off"; }

// An empty list gives empty text. Empty entries keep their separators, so "a", "" and "b" become
// "a, , b".
std::string joined_list(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i];
  }
  return out;
}

// Takes the rows by value so that their strings can be moved out, and keeps them in the order
// given.
SummarySection summary_section(SettingsSectionKey key, std::vector<std::pair<SettingsRowKey, std::string>> rows) {
  SummarySection section{key, {}};
  section.rows.reserve(rows.size());
  for (auto& [row, value] : rows) section.rows.push_back(SummaryRow{row, std::move(value)});
  return section;
}

SettingsSummary settings_summary(const config::PeerSettings& s, ToggleState approval, ToggleState launch) {
  using Row = SettingsRowKey;
  using Section = SettingsSectionKey;
  // A string_view does not convert to std::string implicitly, so the row lists below need this
  // explicit step.
  auto word = [](std::string_view w) { return std::string(w); };
  std::vector<std::pair<Row, std::string>> mesh_rows{{Row::DisplayName, s.display_name}};
  // A custom rendezvous needs its password; the built-in one brings its own.
  if (std::ranges::none_of(s.rendezvous_endpoints, [](const std::string& e) { return rules::is_default_rendezvous(e); })) {
    mesh_rows.emplace_back(Row::Rendezvous, joined_list(s.rendezvous_endpoints));
    // The value is left blank; the summary carries no password text.
    mesh_rows.emplace_back(Row::Password, std::string());
  }
  mesh_rows.emplace_back(Row::MeshName, s.mesh_name);
  mesh_rows.emplace_back(Row::MoveMesh, std::string());

  SettingsSummary summary;
  summary.sections.reserve(5);
  summary.sections.push_back(summary_section(Section::Mesh, std::move(mesh_rows)));
  summary.sections.push_back(summary_section(Section::Exposing,
                                             {{Row::AccessLevels, std::string()},
                                              {Row::Shell, word(summary_access_word(s.shell_access))},
                                              {Row::ShellUser, s.shell_user},
                                              {Row::ShellAllowRoot, word(on_off_word(s.shell_allow_root))},
                                              {Row::Files, word(summary_access_word(s.files_access))},
                                              {Row::ExportRoot, s.export_root},
                                              {Row::FilesWrite, word(summary_access_word(s.files_write_access))},
                                              {Row::ExportNfs, word(on_off_word(s.export_nfs))},
                                              {Row::ExposePorts, joined_list(s.expose_ports)},
                                              {Row::Ports, word(summary_access_word(s.ports_access))}}));
  summary.sections.push_back(
      summary_section(Section::RemoteDesktop, {{Row::Desktop, word(summary_access_word(s.desktop_access))}}));
  // Values are worded without validation: an MTU of 0 shows as "0", and an empty relay list as
  // blank text.
  summary.sections.push_back(summary_section(Section::Network, {{Row::Relays, joined_list(s.relay_endpoints)},
                                                                {Row::EnableTun, word(on_off_word(s.enable_tun))},
                                                                {Row::Mtu, std::to_string(s.mtu)}}));
  // Both states come from the caller, not from the settings. They share one type, and the
  // parameters run approval first while the rows run launch first, so a mix-up would still
  // compile.
  summary.sections.push_back(summary_section(
      Section::General, {{Row::LaunchAtLogin, word(toggle_word(launch))}, {Row::RequireApproval, word(toggle_word(approval))}}));
  return summary;
}

// The pointer refers into `summary` and is valid only while that object lives unchanged. Null
// means there is no such row, which differs from a row whose value is empty.
const std::string* summary_value(const SettingsSummary& summary, SettingsRowKey key) {
  for (const SummarySection& section : summary.sections) {
    for (const SummaryRow& row : section.rows) {
      if (row.key == key) return &row.value;
    }
  }
  return nullptr;
}

}  // namespace corvanta::app::texts
