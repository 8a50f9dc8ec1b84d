/*
 * Checks how fluent settings come out once resolved: state variants layered over the base, corner
 * radii falling back to the common one, colour alpha arithmetic, and the text run with its
 * interned font family.
 */
#include "vyx/style/style.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

// Border and shadow are set only on the base, so every case must show them unchanged.
TEST(Style, StateVariantsApplyInOrderAndDisabledSuppressesHoverAndPress) {
  ThemedColor base{Color::rgb(1, 1, 1), Color::rgb(2, 2, 2)};
  Styles s;
  s.background(base)
      .border(1, Color::rgb(9, 9, 9))
      .shadow(*shadow_preset("lg"))
      .hovered(Decoration().background_color(Color::rgb(3, 3, 3)))
      .pressed(Decoration().background_color(Color::rgb(4, 4, 4)))
      .focused(Decoration().outline(3, Color::rgb(5, 5, 5)))
      .disabled(Decoration().alpha(0.45f));
  struct Case {
    uint32_t interaction;
    bool disabled;
    bool dark;
    uint32_t background;
    float opacity;
    float outline;
    uint8_t flags;
  };
  // Hovered and pressed together give the pressed colour, which is applied later. The flags are
  // expected even with no interaction, so they do not mirror the current state; disabling clears
  // them and brings back the resting background.
  const Case cases[] = {
      {0, false, false, 0x010101ff, 1, 0, kStyleFlagPressed | kStyleFlagHovered},
      {0, false, true, 0x020202ff, 1, 0, kStyleFlagPressed | kStyleFlagHovered},
      {kInteractionHovered, false, false, 0x030303ff, 1, 0, kStyleFlagPressed | kStyleFlagHovered},
      {kInteractionHovered | kInteractionPressed, false, false, 0x040404ff, 1, 0, kStyleFlagPressed | kStyleFlagHovered},
      {kInteractionFocused, false, false, 0x010101ff, 1, 3, kStyleFlagPressed | kStyleFlagHovered},
      {kInteractionHovered | kInteractionPressed, true, false, 0x010101ff, 0.45f, 0, 0},
  };
  for (const Case& c : cases) {
    // Interaction and disabled flag are packed into one number to identify a failing case.
    SCOPED_TRACE(c.interaction * 10 + c.disabled);
    Style r = resolve_style(s, c.interaction, c.disabled, c.dark);
    EXPECT_EQ(r.background.rgba, c.background);
    EXPECT_FLOAT_EQ(r.opacity, c.opacity);
    EXPECT_FLOAT_EQ(r.outline_width, c.outline);
    EXPECT_EQ(r.style_flags, c.flags);
    EXPECT_EQ(r.border_width, (EdgeInsets{1, 1, 1, 1}));
    ASSERT_EQ(r.shadows.size(), 1u);
    EXPECT_FLOAT_EQ(r.shadows[0].blur, 30);
  }
  // A reactive overlay wins over every state.
  Decoration extra;
  // A zero that is set still counts as an override, so it replaces the focused outline width of 3.
  extra.outline_width = 0;
  EXPECT_FLOAT_EQ(resolve_style(s, kInteractionFocused, false, false, &extra).outline_width, 0);
}

TEST(Style, CornersTakeTheirOwnRadiusElseTheCommonOneInAnyOrder) {
  Styles s;
  // The common radius is set between the two own ones to show that order is irrelevant. The own
  // radius of 0 must stay 0 and not fall back to 8.
  s.border_top_right_radius(2).corner_radius(8).border_bottom_left_radius(0);
  EXPECT_EQ(resolve_style(s, 0, false, false).corner_radius, (CornerRadii{8, 2, 8, 0}));
  // corner_radii fills all four own values, so the later common radius has no corner left to apply
  // to.
  s.corner_radii({1, 2, 3, 4}).corner_radius(9);
  EXPECT_EQ(resolve_style(s, 0, false, false).corner_radius, (CornerRadii{1, 2, 3, 4}));
}

TEST(Style, ColoursScaleAlphaAndPrintAsCss) {
  // Half of 255 is 127.5, and the expected 128 shows that alpha is rounded, not cut off.
  Color c = Color::rgba_f(0, 122, 255, 0.5f);
  EXPECT_EQ(c.rgba, 0x007affu << 8 | 128);
  EXPECT_EQ(c.scaled_alpha(0.5f).alpha(), 64);
  EXPECT_EQ(Color::rgb(10, 20, 30).css(), "rgba(10,20,30,1)");
  ThemedColor t{Color::rgb(1, 2, 3), Color::rgb(4, 5, 6)};
  // Scaling must reach the dark colour too: 255 × 0.14 is 35.7, rounded to 36.
  EXPECT_EQ(t.scaled_alpha(0.14f).resolve(true).alpha(), 36);
}

TEST(Style, TextRunCarriesFontAndColour) {
  Styles s;
  s.font_family("Adwaita Sans, Inter, system-ui").font_size(11.5f).font_weight(600).color(
      ThemedColor{Color::rgb(1, 1, 1), Color::rgb(200, 200, 200)});
  Decoration d = effective_decoration(s, 0, false);
  // The run is resolved for the dark theme, so 200 per channel gives 0xc8 with full alpha.
  TextStyleRun run = resolve_text_run(s, d, true, 7);
  EXPECT_EQ(run.color, 0xc8c8c8ffu);
  EXPECT_EQ(run.weight, 600);
  EXPECT_FLOAT_EQ(run.font_size, 11.5f);
  EXPECT_EQ(run.end, 7u);
  // The run carries the family as a number, so the text is read back through the table.
  ASSERT_EQ(run.has_family, 1u);
  EXPECT_EQ(font_family_text(run.family), "Adwaita Sans, Inter, system-ui");
  EXPECT_EQ(intern_font_family("Adwaita Sans, Inter, system-ui"), run.family);
}

}  // namespace
}  // namespace vyx
