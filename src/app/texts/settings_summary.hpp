#pragma once
// A mesh's settings worded for the settings page: titled sections of labelled
// rows. Every row and section carries which one it is; the page, its editors
// and the value parser tell them apart by that, never by their wording.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/peer_settings.hpp"

namespace corvanta::app::texts {

enum class ToggleState : uint8_t { Off, On, Unavailable };

// Every row of the summary, headings and action rows among them.
enum class SettingsRowKey : uint8_t {
  DisplayName,
  Rendezvous,
  Password,
  MeshName,
  MoveMesh,
  AccessLevels,
  Shell,
  ShellUser,
  ShellAllowRoot,
  Files,
  ExportRoot,
  FilesWrite,
  ExportNfs,
  ExposePorts,
  Ports,
  Desktop,
  Relays,
  EnableTun,
  Mtu,
  LaunchAtLogin,
  RequireApproval,
};

enum class SettingsSectionKey : uint8_t { Mesh, Exposing, RemoteDesktop, Network, General };

// What the row of `key` reads as ("Relays"), and the title of a section.
std::string_view row_label(SettingsRowKey key);
std::string_view section_title(SettingsSectionKey key);

// Orders rows by their labels, byte for byte, as the page lists their messages.
struct ByRowLabel {
  bool operator()(SettingsRowKey a, SettingsRowKey b) const { return row_label(a) < row_label(b); }
};

struct SummaryRow {
  SettingsRowKey key = SettingsRowKey::DisplayName;
  std::string value;
  std::string_view label() const { return row_label(key); }
  friend bool operator==(const SummaryRow&, const SummaryRow&) = default;
};

struct SummarySection {
  SettingsSectionKey key = SettingsSectionKey::Mesh;
  std::vector<SummaryRow> rows;
  std::string_view title() const { return section_title(key); }
  friend bool operator==(const SummarySection&, const SummarySection&) = default;
};

struct SettingsSummary {
  std::vector<SummarySection> sections;
  friend bool operator==(const SettingsSummary&, const SettingsSummary&) = default;
};

// "Off", "Owner", "Admins", "Members": the summary's plural words.
std::string_view summary_access_word(AccessLevel level);
std::string_view toggle_word(ToggleState state);
std::string_view on_off_word(bool on);
// Entries joined with ", " in their stored order.
std::string joined_list(const std::vector<std::string>& entries);

SummarySection summary_section(SettingsSectionKey key, std::vector<std::pair<SettingsRowKey, std::string>> rows);

// The five sections "Mesh", "Exposing this computer", "Remote Desktop",
// "Network" and "General", from the draft being edited.
SettingsSummary settings_summary(const config::PeerSettings& settings, ToggleState approval, ToggleState launch);

// The value of the first row of `key`, if any.
const std::string* summary_value(const SettingsSummary& summary, SettingsRowKey key);

}  // namespace corvanta::app::texts
