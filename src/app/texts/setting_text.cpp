/*
 * Converts between the text of a settings row and a typed edit. Parsing switches on the row and
 * returns either an edit or a refusal message, leaving it to the caller to put the edit into a
 * draft. Wording goes the other way, from a settings object to the text of one row. A single edit
 * is worded by placing it in a fresh settings object and reusing that same path, so both give the
 * same form.
 */
#include "src/app/texts/setting_text.hpp"

#include <charconv>
#include <vector>

#include "core/base/unicode_space.hpp"

namespace corvanta::app::texts {
namespace {

constexpr size_t kDisplayNameMaxBytes = 64;
constexpr size_t kMeshNameMaxBytes = 48;

// Every comma starts a new entry, so empty entries keep their place.
std::vector<std::string> comma_separated_entries(std::string_view text) {
  // Yields one entry more than there are commas: "a,,b," gives "a", "", "b" and "", and empty text
  // gives a single empty entry.
  std::vector<std::string> entries;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // After the last comma the count is computed from npos and is far too large; substr cuts it
    // off at the end of the text.
    entries.emplace_back(trim_unicode_space(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return entries;
}

std::optional<uint16_t> mtu_of_text(std::string_view text) {
  // from_chars accepts no leading plus, so one is dropped here. A second one, as in "++1400",
  // fails the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too big for 16 bits, such as "99999", comes back as an error instead of wrapping into
  // the allowed range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < kMinMtu || value > kMaxMtu) return std::nullopt;
  return value;
}

std::unexpected<std::string> refused(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

Expected<SettingValue, std::string> parse_setting_text(SettingsRowKey row, std::string_view text) {
  switch (row) {
    case SettingsRowKey::DisplayName:
      // Only the byte count matters here, so a name of two spaces is accepted.
      if (text.empty() || text.size() > kDisplayNameMaxBytes) return refused(kNameLengthMessage);
      return setting_edit::DisplayName{std::string(text)};
    case SettingsRowKey::MeshName:
      // Trimming only tests for a blank name; the edit keeps the spaces, so " home " stays " home
      // ".
      if (text.size() > kMeshNameMaxBytes || trim_unicode_space(text).empty()) return refused(kNameLengthMessage);
      return setting_edit::MeshName{std::string(text)};
    case SettingsRowKey::Rendezvous:
      // The length of 6 is spelled out because the set begins with a NUL, which would otherwise
      // end the literal at once and let every character through.
      if (trim_unicode_space(text).empty() ||
          text.find_first_of(std::string_view("\0\n\r#?@", 6)) != std::string_view::npos) {
        return refused(kNameLengthMessage);
      }
      return setting_edit::RendezvousEndpoints{comma_separated_entries(text)};
    case SettingsRowKey::Relays:
      // Blank text has to be caught before splitting, which would turn it into one empty endpoint.
      // The word is matched exactly, so "automatic" is taken as an endpoint.
      if (text == "Automatic" || trim_unicode_space(text).empty()) return setting_edit::RelayEndpoints{};
      return setting_edit::RelayEndpoints{comma_separated_entries(text)};
    case SettingsRowKey::Mtu: {
      const std::optional<uint16_t> mtu = mtu_of_text(text);
      if (!mtu) return refused(kMtuRangeMessage);
      return setting_edit::Mtu{*mtu};
    }
    case SettingsRowKey::EnableTun:
      // Any text other than exactly "On" switches it off; this row refuses nothing.
      return setting_edit::EnableTun{text == "On"};
    default:
      return refused(kNameLengthMessage);
  }
}

std::string setting_text_from_settings(SettingsRowKey row, const config::PeerSettings& settings) {
  switch (row) {
    case SettingsRowKey::DisplayName:
      return settings.display_name;
    case SettingsRowKey::MeshName:
      return settings.mesh_name;
    case SettingsRowKey::Rendezvous:
      return joined_list(settings.rendezvous_endpoints);
    case SettingsRowKey::Relays:
      return joined_list(settings.relay_endpoints);
    case SettingsRowKey::Mtu:
      return std::to_string(settings.mtu);
    case SettingsRowKey::EnableTun:
      return std::string(on_off_word(settings.enable_tun));
    default:
      return {};
  }
}

std::string setting_text_of_value(SettingsRowKey row, const SettingValue& value) {
  // Only the field belonging to the edit is filled, so `row` must be the row the value was parsed
  // for; another row would show a default.
  config::PeerSettings settings;
  std::visit(
      [&](const auto& edit) {
        using T = std::decay_t<decltype(edit)>;
        if constexpr (std::is_same_v<T, setting_edit::DisplayName>) {
          settings.display_name = edit.name;
        } else if constexpr (std::is_same_v<T, setting_edit::MeshName>) {
          settings.mesh_name = edit.name;
        } else if constexpr (std::is_same_v<T, setting_edit::RendezvousEndpoints>) {
          settings.rendezvous_endpoints = edit.endpoints;
        } else if constexpr (std::is_same_v<T, setting_edit::RelayEndpoints>) {
          settings.relay_endpoints = edit.endpoints;
        } else if constexpr (std::is_same_v<T, setting_edit::Mtu>) {
          settings.mtu = edit.mtu;
        } else if constexpr (std::is_same_v<T, setting_edit::EnableTun>) {
          settings.enable_tun = edit.enabled;
        }
      },
      value);
  return setting_text_from_settings(row, settings);
}

}  // namespace corvanta::app::texts
