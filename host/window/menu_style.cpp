/*
 * Builds the style sheet for popover menus as one string, from a fixed part for sizes and shapes
 * and one colour block for each mode. menu_css joins the parts, color_block writes the rules of
 * one mode, and theme_color supplies each colour by token name. Tokens passed in win over the
 * built-in table. Nothing is stored between calls, so a changed theme needs a new call to
 * menu_css.
 */
#include "host/window/menu_style.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vyx::host {

namespace {

// Marks are drawn from borders instead of icons. Checked and unchecked marks take up the same 22
// by 14 pixels, so labels stay aligned: a check is 4 + 2 wide with margins of 4 and 12, an empty
// one 14 with a margin of 8. Change these numbers together.
constexpr std::string_view kMenuBase =
    "\n"
    "popover.menu { padding: 0; }\n"
    "popover.menu > contents {\n"
    "  padding: 4px;\n"
    "  border-radius: 8px;\n"
    "  border: 1px solid;\n"
    "  background-image: none;\n"
    "  box-shadow: 0 4px 12px rgba(0, 0, 0, 0.12), 0 1px 3px rgba(0, 0, 0, 0.08);\n"
    "  font-size: 13px;\n"
    "}\n"
    "popover.menu modelbutton {\n"
    "  min-height: 28px;\n"
    "  padding: 0 8px;\n"
    "  border-radius: 6px;\n"
    "  background-image: none;\n"
    "  background-color: transparent;\n"
    "  box-shadow: none;\n"
    "  outline: none;\n"
    "}\n"
    "popover.menu modelbutton:disabled { filter: none; opacity: 1; }\n"
    "popover.menu modelbutton accelerator { margin-left: 24px; }\n"
    "popover.menu separator { min-height: 1px; margin: 4px 0; }\n"
    "popover.menu modelbutton check,\n"
    "popover.menu modelbutton radio,\n"
    "popover.menu modelbutton arrow {\n"
    "  -gtk-icon-source: none;\n"
    "  background-image: none;\n"
    "  background-color: transparent;\n"
    "  border: 0 solid currentColor;\n"
    "  border-radius: 0;\n"
    "  box-shadow: none;\n"
    "  outline: none;\n"
    "  min-width: 14px;\n"
    "  min-height: 14px;\n"
    "  margin: 0;\n"
    "  padding: 0;\n"
    "}\n"
    "popover.menu modelbutton check, popover.menu modelbutton radio { margin-right: 8px; }\n"
    "popover.menu modelbutton check:checked {\n"
    "  min-width: 4px;\n"
    "  min-height: 8px;\n"
    "  margin: 1px 12px 3px 4px;\n"
    "  border-width: 0 2px 2px 0;\n"
    "  transform: rotate(45deg);\n"
    "}\n"
    "popover.menu modelbutton radio:checked {\n"
    "  min-width: 6px;\n"
    "  min-height: 6px;\n"
    "  margin: 4px 12px 4px 4px;\n"
    "  border-radius: 9999px;\n"
    "  background-color: currentColor;\n"
    "}\n"
    "popover.menu modelbutton arrow.right {\n"
    "  min-width: 4px;\n"
    "  min-height: 4px;\n"
    "  margin: 4px 6px 4px 10px;\n"
    "  border-width: 2px 2px 0 0;\n"
    "  transform: rotate(45deg);\n"
    "}\n"
    "popover.menu modelbutton arrow.left {\n"
    "  min-width: 4px;\n"
    "  min-height: 4px;\n"
    "  margin: 4px 10px 4px 6px;\n"
    "  border-width: 0 0 2px 2px;\n"
    "  transform: rotate(45deg);\n"
    "}\n";

struct BuiltInColor {
  std::string_view name;
  std::string_view light;
  std::string_view dark;
};

// In the order the colour blocks use them.
constexpr BuiltInColor kBuiltIn[] = {
    {"popover", "#ffffff", "#0a0a0a"},
    {"popover-foreground", "#0a0a0a", "#fafafa"},
    {"accent", "#f5f5f5", "#262626"},
    {"accent-foreground", "#171717", "#fafafa"},
    {"muted-foreground", "#737373", "#a3a3a3"},
    {"border", "#e5e5e5", "#262626"},
};

// A fraction of 0.5 is 127.5 and becomes 128. The non-number test comes before the cast because
// clamp would let such a value through.
int channel(double fraction) {
  // Half away from zero, as CSS authors round.
  double value = std::round(fraction * 255.0);
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, 0.0, 255.0));
}

// to_chars ignores the locale, so the decimal point cannot turn into a comma and break the CSS. It
// writes the shortest exact form without an exponent; the buffer is sized for alpha values from 0
// to 1.
std::string plain_decimal(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// The prefix must end in a space to act as an ancestor selector, and it is repeated after each
// comma because a selector list does not share it. The leading newline leaves a blank line between
// blocks.
std::string color_block(ThemeMode mode, const ThemeTokens& tokens, std::string_view prefix) {
  auto c = [&](std::string_view name) { return theme_color(mode, tokens, name); };
  std::string p(prefix);
  std::string block = "\n";
  block += p + "popover.menu > contents { background-color: " + c("popover") + "; color: " +
           c("popover-foreground") + "; border-color: " + c("border") + "; }\n";
  block += p + "popover.menu modelbutton { color: " + c("popover-foreground") + "; }\n";
  block += p + "popover.menu modelbutton:hover, " + p + "popover.menu modelbutton:selected { background-color: " +
           c("accent") + "; color: " + c("accent-foreground") + "; }\n";
  // Standing after the hover rule, which weighs the same, this keeps the muted text colour on a
  // disabled item under the pointer.
  block += p + "popover.menu modelbutton accelerator, " + p + "popover.menu modelbutton:disabled { color: " +
           c("muted-foreground") + "; }\n";
  block += p + "popover.menu separator { background-color: " + c("border") + "; }\n";
  return block;
}

}  // namespace

std::string theme_color(ThemeMode mode, const ThemeTokens& tokens, std::string_view name) {
  if (auto it = tokens.colors.find(name); it != tokens.colors.end()) {
    Color color = it->second.resolve(mode == ThemeMode::Dark);
    // Red sits in the top byte and alpha in the lowest: 0x12345680 gives 18, 52, 86 and 128/255.
    auto fraction = [&](int shift) { return static_cast<double>((color.rgba >> shift) & 0xff) / 255.0; };
    return "rgba(" + std::to_string(channel(fraction(24))) + ", " + std::to_string(channel(fraction(16))) + ", " +
           std::to_string(channel(fraction(8))) + ", " + plain_decimal(fraction(0)) + ")";
  }
  for (const BuiltInColor& builtin : kBuiltIn) {
    if (builtin.name == name) return std::string(mode == ThemeMode::Dark ? builtin.dark : builtin.light);
  }
  return {};
}

std::string menu_css(const ThemeTokens& tokens) {
  // The base has to come first: its border shorthand resets the border colour that the blocks then
  // set.
  std::string css(kMenuBase);
  css += color_block(ThemeMode::Light, tokens, "");
  css += color_block(ThemeMode::Dark, tokens, ".vyx-dark ");
  return css;
}

}  // namespace vyx::host
