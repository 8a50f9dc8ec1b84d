#pragma once
// The look every single-line field of the pages shares.

#include "src/app/view/palette.hpp"
#include "vyx/element/element.hpp"

namespace corvanta::app::pages {

// The font weight of field text for the detected font class.
uint16_t field_font_weight(uint8_t font_class);

// The border a field takes while it has the keyboard focus: its focus ring.
vyx::Decoration field_focus_look(const view::Palette& palette);

// `field` with the shared font, colours, box and focus border.
vyx::Element text_field_style(vyx::Element field, const view::Palette& palette);

}  // namespace corvanta::app::pages
