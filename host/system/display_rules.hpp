#pragma once
// The pure rules behind the display facts: font scale, dark appearance,
// locale, kernel version and the engine's data directory. No GTK here.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vyx/protocol/display_info.hpp"

namespace vyx::host {

// An environment lookup: the value, or null when unset.
using EnvLookup = std::function<const char*(const char*)>;

// `gtk-xft-dpi` counts 1024ths of a dot per inch; 96 dpi is scale 1. Unset
// (-1) or nonsense gives 1.
float font_scale_for_dpi(int xft_dpi);

// The desktop portal's colour scheme: 2 while it has not answered.
inline constexpr uint8_t kPortalSchemeUnknown = 2;

// The desktop's dark appearance: the portal's answer once there is one,
// else GTK's.
bool desktop_dark(uint8_t portal_scheme, bool gtk_dark);

// A host's dark flag under its colour-scheme override (0 follow the desktop,
// 1 light, anything else dark).
bool scheme_dark(uint8_t override_mode, bool desktop_is_dark);

// The first of LC_ALL, LC_TIME, LC_NUMERIC, LC_MESSAGES and LANG that is set
// and not empty decides ("en-US" when it does not convert); without any, the
// first of `language_names` that converts, else "en-US".
std::string locale_tag(const EnvLookup& env, std::span<const std::string> language_names);

// "6.8.0-45-generic" → (6, 8): the leading digits, then the digits after the
// one character that ends them; missing or overflowing numbers are 0.
OsVersion parse_os_release(std::string_view release);
// The running kernel's version from /proc, (0, 0) when unreadable.
OsVersion read_os_version();

// The configured directory, else $XDG_DATA_HOME, else $HOME/.local/share
// (empty variables count as unset), else none.
std::optional<std::string> engine_data_dir(const std::optional<std::string>& configured, const EnvLookup& env);

}  // namespace vyx::host
