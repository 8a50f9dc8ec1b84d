#pragma once
// The application's themed colours: each entry is a light and a dark colour,
// drawn by the UI framework in the one that matches the current theme.

#include <cstdint>

#include "vyx/protocol/color.hpp"

namespace corvanta::app::view {

struct Palette {
  vyx::ThemedColor window_background;
  vyx::ThemedColor panel;
  vyx::ThemedColor panel_border;
  vyx::ThemedColor separator;
  vyx::ThemedColor text_primary;
  vyx::ThemedColor text_secondary;
  vyx::ThemedColor text_tertiary;
  vyx::ThemedColor hover_fill;
  vyx::ThemedColor subtle_fill;
  vyx::ThemedColor faint_fill;
  vyx::ThemedColor raised_background;
  vyx::ThemedColor outline;
  vyx::ThemedColor panel_strong;
  vyx::ThemedColor panel_border_strong;
  vyx::ThemedColor teal;
  vyx::ThemedColor green;
  vyx::ThemedColor blue;
  vyx::ThemedColor amber;
  vyx::ThemedColor red;
  friend bool operator==(const Palette&, const Palette&) = default;
};

// Both halves opaque from 0xRRGGBB, then both alphas multiplied by the
// light and dark factors (each clamped to 0..1).
vyx::ThemedColor themed_rgb(uint32_t light, uint32_t dark, float light_alpha, float dark_alpha);
inline vyx::ThemedColor themed_rgb(uint32_t light, uint32_t dark, float alpha) {
  return themed_rgb(light, dark, alpha, alpha);
}

// Built afresh on every call; holds no state.
Palette theme_palette();

}  // namespace corvanta::app::view
