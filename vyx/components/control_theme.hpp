#pragma once
// The colours and font of the stock controls; a page provides its own as a
// context value, otherwise the defaults below apply.

#include <string>

#include "vyx/protocol/color.hpp"

namespace vyx {

struct ControlTheme {
  ThemedColor accent{Color::rgb(0, 122, 255), Color::rgb(10, 132, 255)};
  ThemedColor text{Color::rgb(29, 29, 31), Color::rgb(245, 245, 247)};
  ThemedColor text_secondary{Color::rgb(110, 110, 115), Color::rgb(152, 152, 157)};
  ThemedColor field{Color::rgb(255, 255, 255), Color::rgb(44, 44, 46)};
  ThemedColor border{Color::rgba8(0, 0, 0, 38), Color::rgba8(255, 255, 255, 46)};
  ThemedColor popup{Color::rgb(255, 255, 255), Color::rgb(50, 50, 52)};
  ThemedColor tooltip{Color::rgba8(30, 30, 30, 235), Color::rgba8(235, 235, 235, 235)};
  ThemedColor tooltip_text{Color::rgb(255, 255, 255), Color::rgb(20, 20, 20)};
  std::string font_family = "system-ui";
  float font_size = 13;
};

// The theme provided above the calling code, or the defaults.
ControlTheme control_theme();

}  // namespace vyx
