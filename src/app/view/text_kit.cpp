/*
 * Builds the kit's text elements, the role badge, the hint box and the divider. The styled texts
 * share text_styles, which corrects the size for the weight and the process-wide font class. That
 * class is read while an element is being built, so it has to be set first; a later change does
 * not resize styles already made.
 */
#include "src/app/view/text_kit.hpp"

#include <algorithm>
#include <optional>

#include "src/app/view/font_class.hpp"

namespace corvanta::app::view {
namespace {

vyx::Styles text_styles(uint16_t weight, vyx::ThemedColor colour, float size) {
  return vyx::Styles()
      .font_family(kFontStack)
      .font_size(corrected_font_size(size, weight, font_class()))
      .font_weight(weight)
      .color(colour);
}

// Matching is exact and case-sensitive; no colour means no badge.
std::optional<vyx::ThemedColor> role_colour(std::string_view role, bool show_member, const Palette& palette) {
  if (role == "Owner") return palette.teal;
  if (role == "Admin") return palette.blue;
  if (role == "Member" && show_member) return palette.text_secondary;
  return std::nullopt;
}

}  // namespace

float corrected_font_size(float size, uint16_t weight, uint8_t font_class) {
  if (weight >= 500 || font_class != 0) return size;
  // A regular 13 px text in class 0 gives t = 1.5 / 3.5 = 0.43, a factor of 0.938 and about 12.2
  // px. The clamp stops the factor from drifting past its two ends.
  float t = std::clamp((size - 11.5f) / 3.5f, 0.0f, 1.0f);
  return size * (0.922f + 0.038f * t);
}

vyx::Element styled_text(std::string text, uint16_t weight, vyx::ThemedColor colour, float size) {
  return vyx::text(std::move(text), text_styles(weight, colour, size));
}

vyx::Element styled_text_dynamic(std::function<std::string()> text, uint16_t weight, vyx::ThemedColor colour,
                                 float size) {
  return vyx::text(std::move(text), text_styles(weight, colour, size));
}

vyx::Element styled_paragraph(std::string text, uint16_t weight, vyx::ThemedColor colour, float size) {
  vyx::Styles styles = text_styles(weight, colour, size);
  // The line height follows the corrected size that text_styles also uses, not the requested one.
  // For 13 px regular in class 0 that is 12.2 * 1.3204, about 16.1 px.
  const float drawn = corrected_font_size(size, weight, font_class());
  styles.line_height(drawn * (font_class() == 0 ? 1.3204f : 1.2174f));
  return vyx::text(std::move(text), std::move(styles));
}

vyx::Element role_badge(std::string_view role, bool show_member, const Palette& palette) {
  std::optional<vyx::ThemedColor> colour = role_colour(role, show_member, palette);
  // An empty element instead of an optional lets callers add the result as a child without a
  // check.
  if (!colour) return vyx::view();
  // Fixed size and weight: the badge is not corrected for the font class.
  return vyx::text(std::string(role), vyx::Styles()
                                          .font_family(kFontStack)
                                          .font_size(10)
                                          .font_weight(600)
                                          .color(*colour)
                                          .no_shrink()
                                          .padding(1, 5)
                                          .corner_radius(9999)
                                          .background(colour->scaled_alpha(0.14f)));
}

vyx::Element hint_row(std::string id, std::string text, const Palette& palette) {
  return vyx::view(vyx::Styles()
                       .padding(5, 8)
                       .corner_radius(6)
                       .background(palette.panel)
                       .border(1, palette.panel_border))
      .id(std::move(id))
      .child(styled_text(std::move(text), 400, palette.text_primary, 11.5f));
}

vyx::Element styled_box(const Palette& palette) {
  // no_shrink keeps the single pixel from being squeezed away in a full column.
  return vyx::view(vyx::Styles().height(1).no_shrink().background(palette.separator));
}

}  // namespace corvanta::app::view
