/*
 * Builds the shared look of single-line text fields: the palette supplies the colours, the
 * detected font class picks the weight, and the focus border is handed over as a separate
 * decoration for the focused state.
 */
#include "src/app/pages/text_field_style.hpp"

#include "src/app/view/font_class.hpp"

namespace corvanta::app::pages {

// Classes other than 0 and 1 get 400, so an unexpected value still yields a weight.
uint16_t field_font_weight(uint8_t font_class) {
  switch (font_class) {
    case 0:
      return 450;
    case 1:
      return 500;
    default:
      return 400;
  }
}

vyx::Decoration field_focus_look(const view::Palette& palette) {
  return vyx::Decoration().border(palette.teal.scaled_alpha(0.75f));
}

vyx::Element text_field_style(vyx::Element field, const view::Palette& palette) {
  field.styles()
      .font_family(view::kFontStack)
      .font_size(13)
      .font_weight(field_font_weight(view::font_class()))
      .color(palette.text_primary)
      .height(28)
      .padding(vyx::EdgeInsets{0, 3, 0, 8})
      .corner_radius(7)
      .background(palette.subtle_fill)
      .border(1, palette.faint_fill)
      .focused(field_focus_look(palette));
  field.placeholder_colour(palette.text_tertiary);
  return field;
}

}  // namespace corvanta::app::pages
