/*
 * Pins the output of the style sheet and settings functions for chosen props. The CSS tests
 * compare exact text, including spacing and rule order, so a change to a template has to be
 * repeated here. The settings test alters one set of props step by step, and its later checks
 * depend on the values set before them.
 */
#include "host/text_field/text_field_css.hpp"

#include <gtest/gtest.h>

#include "host/text/fonts.hpp"
#include "vyx/style/style.hpp"

namespace vyx::host {
namespace {

// The values cover the formatting edges: 1.1f must print its shortest digits, a million must not
// turn into an exponent, and negative zero must lose its sign.
TEST(TextFieldCss, NumbersAndColours) {
  struct Case {
    float value;
    const char* text;
  } numbers[] = {{14, "14"}, {0.5f, "0.5"}, {1.1f, "1.1"}, {1e6f, "1000000"}, {-0.0f, "0"}, {-2.25f, "-2.25"}};
  for (const auto& c : numbers) EXPECT_EQ(css_number(c.value), c.text);
  // 0x80 is 128, and 128 / 255 prints as 0.501961; the opaque colour below comes out as rgb() with
  // no alpha.
  EXPECT_EQ(css_color(0xff000080), "rgba(255,0,0,0.501961)");
  EXPECT_EQ(css_color(0x336699ff), "rgb(51,102,153)");
}

// Compares the whole sheet, so it also pins the fallbacks: the caret takes the text colour, the
// placeholder half of its opacity, and no line-height rule is written.
TEST(TextFieldCss, DefaultsOfANewField) {
  TextFieldProps props;
  EXPECT_EQ(text_field_css(props),
            "text, textview, textview > text, scrolledwindow, label.vyx-placeholder { background: none; border: "
            "none; box-shadow: none; outline: none; padding: 0; margin: 0; min-height: 0; min-width: 0; color: "
            "rgb(0,0,0); caret-color: rgb(0,0,0); -gtk-secondary-caret-color: rgb(0,0,0); font-size: 14px; "
            "font-weight: 400; font-style: normal; letter-spacing: 0px; }\n"
            "label.vyx-placeholder { color: alpha(rgb(0,0,0), 0.5); opacity: 1; }\n"
            "text.vyx-composing, textview.vyx-composing, textview.vyx-composing > text { caret-color: "
            "transparent; -gtk-secondary-caret-color: transparent; }\n"
            "text > selection, textview > text > selection, text > selection:backdrop, textview > text > "
            "selection:backdrop { background-color: alpha(#007aff, 0.3); color: rgb(0,0,0); }\n");
}

TEST(TextFieldCss, HiddenCaretLineHeightAndFamilies) {
  TextFieldProps props;
  props.caret_hidden = true;
  // Set only to show that a hidden caret stays transparent even when a colour is given.
  props.caret_color = 0x00ff00ff;
  props.selection_color = 0x0000ffff;
  props.text_style.line_height = 20.5f;
  props.text_style.italic = 1;
  props.text_style.has_family = 1;
  // Mixes both kinds of quotes, stray blanks and an empty entry, which must leave just two
  // families.
  props.text_style.family = intern_font_family(" 'Sans' , ,\"Serif\"");
  const std::string css = text_field_css(props);
  EXPECT_NE(css.find("caret-color: transparent; -gtk-secondary-caret-color: transparent; font-family: "), std::string::npos);
  EXPECT_NE(css.find("font-style: italic;"), std::string::npos);
  EXPECT_NE(css.find("alpha(rgb(0,0,255), 0.3)"), std::string::npos);
  // The line-height rule comes last, and only when the height is above zero.
  EXPECT_TRUE(css.ends_with("label.vyx-placeholder { line-height: 20.5px; }\n"));
  // The tokens come from the same function the code calls, so this checks splitting, trimming and
  // joining, not how a token is spelled.
  const std::string expected_families =
      "font-family: " + css_font_family_token("Sans").value_or("") + ", " + css_font_family_token("Serif").value_or("");
  EXPECT_NE(font_css(props.text_style).find(expected_families), std::string::npos) << font_css(props.text_style);
}

TEST(TextFieldSettings, AlignmentPurposeAndHints) {
  TextFieldProps props;
  EXPECT_EQ(text_field_alignment(props), 0.0f);
  props.rtl = true;
  EXPECT_EQ(text_field_alignment(props), 1.0f);
  props.text_align = 1;
  // The field is still right-to-left here: unlike alignment 0, alignment 1 must not follow the
  // direction.
  EXPECT_EQ(text_field_alignment(props), 0.0f);
  props.text_align = 2;
  EXPECT_EQ(text_field_alignment(props), 0.5f);
  props.text_align = 4;
  // 4 has no case of its own and takes the default.
  EXPECT_EQ(text_field_alignment(props), 0.0f);

  props.keyboard_kind = 5;
  EXPECT_EQ(text_field_purpose(props), GTK_INPUT_PURPOSE_EMAIL);
  props.keyboard_kind = 3;
  EXPECT_EQ(text_field_purpose(props), GTK_INPUT_PURPOSE_NUMBER);
  props.secure = true;
  // The kind is still 3, a number field, yet secrecy decides; only kind 1 turns into a PIN.
  EXPECT_EQ(text_field_purpose(props), GTK_INPUT_PURPOSE_PASSWORD);
  props.keyboard_kind = 1;
  EXPECT_EQ(text_field_purpose(props), GTK_INPUT_PURPOSE_PIN);

  // Autocorrect and sentence capitals were not set above, so this also pins their defaults.
  EXPECT_EQ(text_field_hints(props), GTK_INPUT_HINT_PRIVATE | GTK_INPUT_HINT_SPELLCHECK |
                                         GTK_INPUT_HINT_WORD_COMPLETION | GTK_INPUT_HINT_UPPERCASE_SENTENCES);
  props.secure = false;
  props.autocorrect = false;
  props.capitalization = 3;
  EXPECT_EQ(text_field_hints(props), GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_UPPERCASE_CHARS);
}

}  // namespace
}  // namespace vyx::host
