#pragma once
// The kit's texts, badge, hint box and divider, shared by every page so that
// they look the same everywhere.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "src/app/view/palette.hpp"
#include "vyx/element/element.hpp"

namespace corvanta::app::view {

// Light and regular weights of the first font class draw larger than the
// other fonts at the same size: below weight 500 they shrink to 92.2 % at
// 11.5 px and below, 96 % at 15 px and above, linearly between.
float corrected_font_size(float size, uint16_t weight, uint8_t font_class);

vyx::Element styled_text(std::string text, uint16_t weight, vyx::ThemedColor colour, float size);
// The same with content re-read whenever what `text` reads changes.
vyx::Element styled_text_dynamic(std::function<std::string()> text, uint16_t weight, vyx::ThemedColor colour,
                                 float size);

// A kit text with the line height of the detected font: 1.3204 times the
// size for the first two families, 1.2174 otherwise.
vyx::Element styled_paragraph(std::string text, uint16_t weight, vyx::ThemedColor colour, float size);

// The Owner, Admin or Member pill; an empty element for other words, and for
// "Member" unless `show_member`.
vyx::Element role_badge(std::string_view role, bool show_member, const Palette& palette);

// A bordered hint box with one line of text; `id` identifies the box.
vyx::Element hint_row(std::string id, std::string text, const Palette& palette);

// A one-pixel divider.
vyx::Element styled_box(const Palette& palette);

}  // namespace corvanta::app::view
