#pragma once
// Application fonts, the desktop's default family, font descriptions of the
// framework's text styles, and the fonts the GTK main thread draws with.

#include <pango/pango.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/text.hpp"

namespace vyx::host {

inline constexpr const char* kTextLog = "vyx_platform_linux::text";

// A context on `font_map` with unhinted metrics, the hint style given
// (a cairo_hint_style_t), grey antialiasing and unrounded glyph positions.
PangoContext* create_pango_context(PangoFontMap* font_map, int hint_style);

// `vyx/fonts` under the user cache directory.
std::filesystem::path app_font_dir();
// Stores the bytes under their hash name in the cache directory and lists
// the file once; the path, or "cannot store font: {}".
Expected<std::filesystem::path, std::string> store_app_font(std::span<const uint8_t> data);
// The process's application font files, in registration order.
std::vector<std::string> app_font_list();

// Installs a fresh Fontconfig configuration with the system fonts and every
// listed file. A file Fontconfig cannot read is skipped with a warning and
// named in `unreadable`; the other files are still installed.
Expected<void, std::string> apply_app_fonts(PangoFontMap* font_map, const std::vector<std::string>& paths,
                                            std::vector<std::string>* unreadable = nullptr);

// The family of GTK's "gtk-font-name", else "sans-serif". GTK main thread.
std::string default_font_family();
// The family of a font setting such as "Cantarell 11"; "sans-serif" for
// none or an empty family.
std::string family_of_font_setting(const char* setting);
// This thread's cached default family (filled on first use).
const std::string& default_family_slot();

// The Pango family list of a CSS-like family list: quoted names literally,
// generic and system names mapped, the default family where nothing is left.
std::string pango_family_list(std::string_view families, const std::string& default_family);
// CSS numeric weight rounded to a hundred (halves up), within 100..900.
int rounded_font_weight(uint16_t weight);
// A new description (the caller frees it) of a style's family, weight,
// slant and absolute size.
PangoFontDescription* font_description_for_style(const TextStyleRun& style, const std::string& default_family);
// The CSS font-family token of one family name; none keeps GTK's default.
std::optional<std::string> css_font_family_token(std::string_view family);

// The font a description text names, loaded on this thread's render context
// (a new reference, or null). Failures are cached and logged.
PangoFont* load_render_font(const std::string& description);

}  // namespace vyx::host
