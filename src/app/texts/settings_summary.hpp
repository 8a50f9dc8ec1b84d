#pragma once
// A mesh's settings worded for the settings page: titled sections of labelled
// rows. The page, its editors and the value parser find rows by these labels.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/peer_settings.hpp"

namespace corvanta::app::texts {

enum class ToggleState : uint8_t { Off, On, Unavailable };

struct SummaryRow {
  std::string label;
  std::string value;
  friend bool operator==(const SummaryRow&, const SummaryRow&) = default;
};

struct SummarySection {
  std::string title;
  std::vector<SummaryRow> rows;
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

SummarySection summary_section(std::string_view title, std::vector<std::pair<std::string_view, std::string>> rows);

// The five sections "Mesh", "Exposing this computer", "Remote Desktop",
// "Network" and "General", from the draft being edited.
SettingsSummary settings_summary(const config::PeerSettings& settings, ToggleState approval, ToggleState launch);

// The value of the first row with `label`, if any.
const std::string* summary_value(const SettingsSummary& summary, std::string_view label);

}  // namespace corvanta::app::texts
