#pragma once
// The wizard's own small drawings: stroke icons built from a fragment of SVG
// markup, and the application icon that sits in the middle of the QR code.

#include <string>
#include <string_view>

#include "src/app/view/palette.hpp"
#include "vyx/element/element.hpp"

namespace corvanta::app::invite_view {

// "#RRGGBB" for an opaque colour, else "#RRGGBBAA", upper-case.
std::string css_colour_text(vyx::Color colour);

// The spinner arc of the wizard, the status line and the role card.
inline constexpr std::string_view kSpinnerArcMarkup = "<path d='M12 3a9 9 0 1 1-9 9' stroke-width='2.2'/>";

// A 24-unit drawing with a round stroke in `colour` around `markup`.
std::string stroke_icon_svg(std::string_view markup, vyx::ThemedColor colour, bool dark);
vyx::Element inline_stroke_icon(std::string_view markup, vyx::ThemedColor colour, float size);

// The stored application icon, cropped to its rounded square.
const std::string& app_icon_document();
// The icon `size` px square with the accent's soft shadow under it.
vyx::Element app_icon_svg(const view::Palette& palette, float size);

}  // namespace corvanta::app::invite_view
