/*
 * Checks the generated sheet as plain text, with no display or window needed. One test ties the
 * colour table to the palette and to the number format, the other looks for complete rules and the
 * order of the blocks.
 */
#include "src/app/native/update_css.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvanta::app::native {
namespace {

// The table has one alpha for each role, so the light and dark palette entries must both agree
// with it.
TEST(UpdateCss, ColoursComeFromThePaletteWithTheSheetsOwnAlphas) {
  const view::Palette palette = view::theme_palette();
  for (const UpdateCssColour& colour : kUpdateCssColours) {
    // The table's alpha is the one the palette stores as a byte.
    for (bool dark : {false, true}) {
      // For 0.85 the product is 216.75, which rounds to 217, the byte expected from the palette.
      EXPECT_EQ(std::lround(colour.alpha * 255), (palette.*colour.entry).resolve(dark).alpha())
          << colour.role << (dark ? " dark" : " light");
    }
  }
  EXPECT_EQ(update_css_colour(vyx::Color::rgb(0, 0, 0), 0.85), "rgba(0,0,0,0.850)");
  EXPECT_EQ(update_css_colour(vyx::Color::rgb(0x72, 0xa7, 0xef), 1.0), "rgba(114,167,239,1.000)");
}

// Colours are written out as literals, so a palette change that touches these roles must be
// repeated here.
TEST(UpdateCss, TheSheetIsTheSizesThenTheLightThenTheDarkBlock) {
  const std::string css = update_css_text(view::theme_palette());
  const size_t sizes = css.find(".corvanta-update .u-body .u-about-title { font-size: 17px; font-weight: 600; }");
  const size_t light = css.find(
      "window.corvanta-update, window.corvanta-update.background { background: #ffffff; color: rgba(0,0,0,0.850); }");
  const size_t dark = css.find(
      "window.corvanta-update.dark, window.corvanta-update.dark.background { background: #1e1e1e; color: "
      "rgba(255,255,255,0.850); }");
  // The searches must succeed before positions are compared: npos is the largest size_t, so a
  // missing dark block would still pass as coming after the light one.
  ASSERT_NE(sizes, std::string::npos) << css;
  ASSERT_NE(light, std::string::npos) << css;
  ASSERT_NE(dark, std::string::npos) << css;
  EXPECT_LT(sizes, light);
  EXPECT_LT(light, dark);
  for (const char* rule : {
           ".corvanta-update .u-body button { background: rgba(248,251,254,1.000); color: rgba(0,0,0,0.850); "
           "box-shadow: 0 0 0 1px rgba(200,213,226,0.700); }",
           ".corvanta-update.dark .u-body button.u-default { background: rgba(114,167,239,1.000); color: #ffffff; "
           "box-shadow: none; }",
           ".corvanta-update.dark .u-body .u-notes { background: rgba(255,255,255,0.045); border: 1px solid "
           "rgba(255,255,255,0.070); }",
           ".corvanta-update .u-body .u-notes textview, .corvanta-update .u-body .u-notes textview text { background: "
           "transparent; color: rgba(0,0,0,0.850); }",
           ".corvanta-update.dark .u-body progressbar trough { background: rgba(255,255,255,0.080); }",
           ".corvanta-update .u-body .u-secondary { color: rgba(60,60,67,0.600); }",
       }) {
    EXPECT_NE(css.find(rule), std::string::npos) << rule;
  }
  // A misspelt role would not show up here, since it expands to nothing; the complete rules above
  // catch that for the roles they use.
  EXPECT_EQ(css.find('@'), std::string::npos) << "every placeholder is filled";
}

}  // namespace
}  // namespace corvanta::app::native
