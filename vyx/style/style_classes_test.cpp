/*
 * Checks class strings from both ends: the styles they produce, read through the accessors or
 * resolved per state and theme, and the exact word reported when reading fails.
 */
#include "vyx/style/style_classes.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

// The option rows' class, resolved as the host receives it in each state.
TEST(StyleClasses, OptionRowClassGivesRadiusFocusWashPerThemeAndDimmedDisabled) {
  auto styles = read_style_classes("rounded-md focus:bg-black/8 dark:focus:bg-white/8 disabled:opacity-50");
  ASSERT_TRUE(styles) << styles.error().word;
  EXPECT_EQ(styles->radii().top_left, 6);
  EXPECT_EQ(styles->radii().bottom_right, 6);
  struct Case {
    uint32_t interaction;
    bool disabled;
    bool dark;
    uint32_t background;
    float opacity;
  };
  // With no resting background the colour is expected to resolve to zero. Hover has no word of its
  // own and so must look like rest, while the disabled opacity must hold in both themes.
  const Case cases[] = {
      {0, false, false, 0x00000000, 1},
      {0, false, true, 0x00000000, 1},
      {kInteractionFocused, false, false, 0x00000014, 1},  // 8 % of 255 = 20
      {kInteractionFocused, false, true, 0xffffff14, 1},
      {kInteractionHovered, false, false, 0x00000000, 1},
      {0, true, false, 0x00000000, 0.5f},
      {0, true, true, 0x00000000, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.interaction << (c.disabled ? " disabled" : "") << (c.dark ? " dark" : ""));
    Style r = resolve_style(*styles, c.interaction, c.disabled, c.dark);
    EXPECT_EQ(r.background.rgba, c.background);
    EXPECT_FLOAT_EQ(r.opacity, c.opacity);
  }
}

TEST(StyleClasses, WordsOverTheBaseAndDarkWordsLastWhateverTheirOrder) {
  Styles base;
  // The padding has no matching class word and shows that unrelated base settings survive.
  base.padding(4).background(Color::rgb(200, 200, 200));
  // The dark hover word stands before the plain one on purpose: applied in written order,
  // hover:bg-black would overwrite the white. The double spaces check that runs of separators
  // yield no empty words.
  auto styles = read_style_classes("dark:hover:bg-white/10  hover:bg-black  rounded-full dark:bg-black/50", base);
  ASSERT_TRUE(styles) << styles.error().word;
  EXPECT_EQ(styles->layout().padding.left, 4);
  EXPECT_EQ(styles->radii().top_left, 9999);
  const Decoration* hover = styles->variant_of(InteractionVariant::Hovered);
  ASSERT_NE(hover, nullptr);
  // The alpha is 10 % of 255, 25.5, rounded to 26; the 50 % below likewise gives 128.
  EXPECT_EQ(hover->background, ThemedColor(Color::rgba8(0, 0, 0, 255), Color::rgba8(255, 255, 255, 26)));
  // A dark-only resting colour keeps the light one the base had.
  EXPECT_EQ(styles->base().background, ThemedColor(Color::rgb(200, 200, 200), Color::rgba8(0, 0, 0, 128)));
  // A dark-only state colour keeps the resting light colour.
  auto dark_only = read_style_classes("dark:active:bg-white", base);
  ASSERT_TRUE(dark_only);
  EXPECT_EQ(dark_only->variant_of(InteractionVariant::Pressed)->background,
            ThemedColor(Color::rgb(200, 200, 200), Color::rgb(255, 255, 255)));
  // White space alone is no error and leaves the default base.
  EXPECT_EQ(read_style_classes("  \n"), Styles());
}

TEST(StyleClasses, TheFirstWordThatCannotBeReadIsTheError) {
  // The refusals come from both stages. Unknown, repeated or dangling prefixes fail while
  // splitting; unknown utilities, bad percentages, and a radius or opacity under a prefix it does
  // not allow fail while applying.
  const std::pair<const char*, const char*> cases[] = {
      {"rounded-md p-4", "p-4"},
      {"rounded-huge", "rounded-huge"},
      {"focus:rounded-md", "focus:rounded-md"},
      {"bg-black/101", "bg-black/101"},
      {"bg-black/", "bg-black/"},
      {"bg-red/8", "bg-red/8"},
      {"opacity-", "opacity-"},
      {"opacity-5x", "opacity-5x"},
      {"dark:opacity-50", "dark:opacity-50"},
      {"focus:hover:bg-black", "focus:hover:bg-black"},
      {"dark:dark:bg-black", "dark:dark:bg-black"},
      {"print:bg-black", "print:bg-black"},
      {"focus:", "focus:"},
  };
  // The expected word keeps its prefixes, since the error carries the whole word and not just the
  // utility.
  for (const auto& [classes, word] : cases) {
    auto read = read_style_classes(classes);
    ASSERT_FALSE(read) << classes;
    EXPECT_EQ(read.error().word, word);
  }
}

}  // namespace
}  // namespace vyx
