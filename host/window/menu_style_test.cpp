/*
 * Checks the menu and dialog style sheets as plain text, without a toolkit to parse them. block_of
 * cuts one mode's colours out of the menu sheet, so that a colour found there belongs to that
 * mode. The theme tests also call theme_color directly, and the dialog test compares the positions
 * of rules.
 */
#include "host/window/menu_style.hpp"

#include <gtest/gtest.h>

#include "host/system/dialog_style.hpp"

namespace vyx::host {
namespace {

// The colour block of one mode: what follows its first rule's selector.
std::string block_of(const std::string& css, const std::string& prefix) {
  // The newline in front keeps an empty prefix from matching inside a ".vyx-dark" line, and the
  // property name skips the base rule for the same selector.
  std::string start = "\n" + prefix + "popover.menu > contents { background-color";
  std::size_t at = css.find(start);
  if (at == std::string::npos) return {};
  // Blocks end at a blank line; the dark block is the last and runs to the end of the sheet.
  std::size_t end = css.find("\n\n", at + 1);
  return css.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(MenuStyle, BuiltInColoursWithoutTokens) {
  std::string css = menu_css({});
  ASSERT_TRUE(css.starts_with("\npopover.menu { padding: 0; }\n"));
  std::string light = block_of(css, "");
  std::string dark = block_of(css, ".vyx-dark ");
  ASSERT_FALSE(light.empty());
  ASSERT_FALSE(dark.empty());
  EXPECT_LT(css.find(light), css.find(dark));
  for (const char* c : {"#ffffff", "#0a0a0a", "#e5e5e5", "#f5f5f5", "#171717", "#737373"}) {
    EXPECT_NE(light.find(c), std::string::npos) << c;
  }
  EXPECT_EQ(dark.find("#ffffff"), std::string::npos);
  for (const char* c : {"#0a0a0a", "#fafafa", "#262626", "#a3a3a3"}) EXPECT_NE(dark.find(c), std::string::npos) << c;
  // Every dark rule carries the prefix, on both selectors of a pair.
  EXPECT_NE(dark.find(".vyx-dark popover.menu modelbutton:hover, .vyx-dark popover.menu modelbutton:selected"),
            std::string::npos);
  EXPECT_NE(light.find("\npopover.menu separator { background-color: #e5e5e5; }"), std::string::npos);
}

TEST(MenuStyle, ThemeColours) {
  ThemeTokens tokens;
  tokens.colors["accent"] = ThemedColor(Color{0xff0000ff}, Color::rgba8(0x12, 0x34, 0x56, 0x80));
  // A fully transparent token still counts as named, so it must not fall back to the built-in
  // border colour.
  tokens.colors["border"] = ThemedColor(Color{0x00000000});
  EXPECT_EQ(theme_color(ThemeMode::Light, tokens, "accent"), "rgba(255, 0, 0, 1)");
  EXPECT_EQ(theme_color(ThemeMode::Dark, tokens, "accent"), "rgba(18, 52, 86, 0.5019607843137255)");
  EXPECT_EQ(theme_color(ThemeMode::Light, tokens, "border"), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(theme_color(ThemeMode::Dark, tokens, "popover"), "#0a0a0a");
  EXPECT_EQ(theme_color(ThemeMode::Light, tokens, "muted-foreground"), "#737373");
  EXPECT_EQ(theme_color(ThemeMode::Light, tokens, "unknown"), "");

  std::string css = menu_css(tokens);
  // A themed accent and the built-in text colour for it can meet in one rule, as each token falls
  // back on its own.
  EXPECT_NE(block_of(css, "").find("background-color: rgba(255, 0, 0, 1); color: #171717;"), std::string::npos);
}

TEST(DialogStyle, RulesInOrderForBothThemes) {
  std::string_view css = dialog_css();
  EXPECT_TRUE(css.starts_with("\n.vyx-light { background-color: #ffffff; }\n.vyx-dark { background-color: #0a0a0a; }"));
  EXPECT_TRUE(css.ends_with("{ font-weight: 600; }\n"));
  std::size_t card = css.find(".vyx-dialog-card {");
  std::size_t dark_card = css.find(".vyx-dark .vyx-dialog-card {");
  std::size_t sheet_cancel = css.find(".vyx-dialog-card.sheet button.vyx-dialog-button.cancel");
  ASSERT_NE(card, std::string::npos);
  // The dark selector contains the plain one, so this holds only if a plain card rule really comes
  // before it.
  EXPECT_LT(card, dark_card);
  EXPECT_LT(dark_card, sheet_cancel);
}

}  // namespace
}  // namespace vyx::host
