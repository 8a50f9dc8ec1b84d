#pragma once
// Colours as the host protocol carries them: a plain 0xRRGGBBAA value, and the
// themed pair (one value for the light theme, one for the dark) of theme
// tokens, element styles and the pages.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace vyx {

struct Color {
  uint32_t rgba = 0x000000ff;

  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return rgba8(r, g, b, 255); }
  static constexpr Color rgba8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return Color{(uint32_t{r} << 24) | (uint32_t{g} << 16) | (uint32_t{b} << 8) | a};
  }
  // Alpha as a fraction 0..1, the way style sheets write it.
  static Color rgba_f(uint8_t r, uint8_t g, uint8_t b, float alpha) {
    return rgba8(r, g, b, to_byte(alpha));
  }

  constexpr uint8_t alpha() const { return rgba & 0xff; }
  // The same colour with its alpha multiplied by `factor`.
  Color scaled_alpha(float factor) const {
    return Color{(rgba & 0xffffff00u) | to_byte(alpha() / 255.0f * factor)};
  }
  // CSS text, for SVG sources: "rgba(r,g,b,a)".
  std::string css() const;

  friend constexpr bool operator==(Color, Color) = default;

 private:
  static uint8_t to_byte(float fraction) {
    return static_cast<uint8_t>(std::lround(std::clamp(fraction, 0.0f, 1.0f) * 255.0f));
  }
};

struct ThemedColor {
  Color light;
  Color dark;

  constexpr ThemedColor() = default;
  constexpr ThemedColor(Color both) : light(both), dark(both) {}
  constexpr ThemedColor(Color light_value, Color dark_value) : light(light_value), dark(dark_value) {}

  constexpr Color resolve(bool dark_theme) const { return dark_theme ? dark : light; }
  ThemedColor scaled_alpha(float factor) const {
    return {light.scaled_alpha(factor), dark.scaled_alpha(factor)};
  }
  friend constexpr bool operator==(const ThemedColor&, const ThemedColor&) = default;
};

}  // namespace vyx
