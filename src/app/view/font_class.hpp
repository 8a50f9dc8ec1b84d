#pragma once
// Which of the font stack's families this machine has: 0 for the first two,
// 1 for the third, 2 for none. Written once when the main window is built and
// read by every text of the view kit; 0 until then.

#include <cstdint>

namespace corvanta::app::view {

inline constexpr const char* kFontStack = "Adwaita Sans, Inter, Ubuntu Sans, system-ui";

uint8_t font_class();
void set_font_class(uint8_t font_class);

}  // namespace corvanta::app::view
