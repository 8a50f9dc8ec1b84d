#pragma once
// The popup-menu style sheet: a fixed base, then the colours for light and
// for dark (under ".vyx-dark") taken from the application's theme tokens,
// with built-in colours for tokens it does not name.

#include <map>
#include <string>
#include <string_view>

#include "vyx/protocol/color.hpp"

namespace vyx::host {

enum class ThemeMode : uint8_t { Light, Dark };

// The colour tokens of the framework's theme, by name.
struct ThemeTokens {
  std::map<std::string, ThemedColor, std::less<>> colors;
};

// One CSS colour: "rgba(r, g, b, a)" for a token the theme names, else the
// built-in colour as "#rrggbb" (empty for a name without one).
std::string theme_color(ThemeMode mode, const ThemeTokens& tokens, std::string_view name);

std::string menu_css(const ThemeTokens& tokens);

}  // namespace vyx::host
