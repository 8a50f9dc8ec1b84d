/*
 * Turns pairs of 0xRRGGBB codes into themed colours and builds the kit's palette from them.
 * Entries share codes and differ in alpha where one is a stronger form of another, as with the
 * panel and its strong variant. Most give one alpha for both themes; the outline gives two.
 */
#include "src/app/view/palette.hpp"

namespace corvanta::app::view {
namespace {

// Each cast keeps the low eight bits: 0x2a66bd splits into 0x2a, 0x66 and 0xbd, and bits above the
// 24th are dropped.
vyx::Color opaque(uint32_t rgb) {
  return vyx::Color::rgb(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                         static_cast<uint8_t>(rgb));
}

}  // namespace

vyx::ThemedColor themed_rgb(uint32_t light, uint32_t dark, float light_alpha, float dark_alpha) {
  // scaled_alpha clamps the factor to 0..1.
  return {opaque(light).scaled_alpha(light_alpha), opaque(dark).scaled_alpha(dark_alpha)};
}

Palette theme_palette() {
  // Designated initializers must follow the order in which Palette declares its members.
  return Palette{
      .window_background = themed_rgb(0xeaf1f8, 0x0d1622, 1.0f),
      .panel = themed_rgb(0xf0f5fa, 0x223246, 0.65f),
      .panel_border = themed_rgb(0xc8d5e2, 0x3a4b5f, 0.70f),
      .separator = themed_rgb(0x000000, 0xffffff, 0.10f),
      .text_primary = themed_rgb(0x000000, 0xffffff, 0.85f),
      .text_secondary = themed_rgb(0x3c3c43, 0xebebf5, 0.60f),
      .text_tertiary = themed_rgb(0x3c3c43, 0xebebf5, 0.30f),
      .hover_fill = themed_rgb(0x000000, 0xffffff, 0.08f),
      .subtle_fill = themed_rgb(0x000000, 0xffffff, 0.045f),
      .faint_fill = themed_rgb(0x000000, 0xffffff, 0.07f),
      .raised_background = themed_rgb(0xf8fbfe, 0x1e2d3e, 1.0f),
      .outline = themed_rgb(0x000000, 0xffffff, 0.13f, 0.07f),
      .panel_strong = themed_rgb(0xf0f5fa, 0x223246, 0.86f),
      .panel_border_strong = themed_rgb(0xc8d5e2, 0x3a4b5f, 0.72f),
      .teal = themed_rgb(0x1c7d94, 0x58b0c3, 1.0f),
      .green = themed_rgb(0x2f855a, 0x62b983, 1.0f),
      .blue = themed_rgb(0x2a66bd, 0x72a7ef, 1.0f),
      .amber = themed_rgb(0xb5651d, 0xdda15d, 1.0f),
      .red = themed_rgb(0xcf4a3c, 0xf07a6e, 1.0f),
  };
}

}  // namespace corvanta::app::view
