#pragma once
// The style sheet of the secondary windows (update, About, uninstall): a
// fixed block of sizes, then the colours of the light theme and the same
// rules under "dark", from the palette the main window uses.

#include <string>
#include <string_view>

#include "src/app/view/palette.hpp"

namespace corvanta::app::native {

inline constexpr const char* kUpdateWindowClass = "corvanta-update";
inline constexpr const char* kDialogBodyClass = "u-body";
inline constexpr int kUpdateCssPriority = 602;

// One colour of the sheet: the palette entry it takes red, green and blue
// from, and the alpha it is written with. The palette keeps alpha as a byte
// (0.85 comes back as 0.851), so the sheet keeps its own.
struct UpdateCssColour {
  const char* role;
  vyx::ThemedColor view::Palette::*entry;
  double alpha;
};

inline constexpr UpdateCssColour kUpdateCssColours[] = {
    {"text", &view::Palette::text_primary, 0.85},
    {"secondary", &view::Palette::text_secondary, 0.6},
    {"button", &view::Palette::raised_background, 1.0},
    {"outline", &view::Palette::panel_border, 0.7},
    {"accent", &view::Palette::blue, 1.0},
    {"notes", &view::Palette::subtle_fill, 0.045},
    {"notes border", &view::Palette::faint_fill, 0.07},
    {"trough", &view::Palette::hover_fill, 0.08},
};

// "rgba(r,g,b,a)" with whole channels and three decimals of alpha.
std::string update_css_colour(vyx::Color colour, double alpha);

// The whole sheet: the fixed block, the light block, the dark block.
std::string update_css_text(const view::Palette& palette);

// Adds the sheet to the default display once per thread; nothing (and a
// later call tries again) while there is no display.
void ensure_update_css();

}  // namespace corvanta::app::native
