#pragma once
// The settings page's text rows in both directions: what a row's text means
// as an edit of the mesh's draft, and what a row shows for a draft.

#include <string>
#include <string_view>

#include "core/app/settings/settings_edit.hpp"
#include "core/base/expected.hpp"
#include "core/config/peer_settings.hpp"
#include "src/app/texts/settings_summary.hpp"

namespace corvanta::app::texts {

// One typed edit of a mesh's draft.
using SettingValue = SettingEdit;

inline constexpr std::string_view kNameLengthMessage = "Check the display or mesh name length.";
inline constexpr std::string_view kMtuRangeMessage = "MTU must be between 576 and 9000.";

// The edit a row's text stands for, or the message that refuses it. The text
// is taken as typed; lengths are UTF-8 bytes.
Expected<SettingValue, std::string> parse_setting_text(SettingsRowKey row, std::string_view text);

// What `row` shows for `settings`; empty for a row no text edits.
std::string setting_text_from_settings(SettingsRowKey row, const config::PeerSettings& settings);

// What `row` shows once `value` is in the draft: the form a committed text
// takes when it comes back ("a,b" as "a, b", "+1400" as "1400").
std::string setting_text_of_value(SettingsRowKey row, const SettingValue& value);

}  // namespace corvanta::app::texts
