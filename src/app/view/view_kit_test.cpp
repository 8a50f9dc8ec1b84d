/*
 * Checks the view kit's building blocks from outside: themed colours, text sizing, role badges,
 * icons and action buttons. The simpler tests compare returned values or inspect built elements,
 * while the others mount elements in a harness and drive them with keys, presses, hover and a
 * display change. Button tests read the posted actions back from a channel, so the order of the
 * reads shows the order in which buttons were activated. The font class is state shared through
 * set_font_class, so the test that builds texts sets it before each size it expects.
 */
#include <gtest/gtest.h>

#include "src/app/key_focus/focus_test_page.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::view {
namespace {

namespace ui_action = workflow::ui_action;

TEST(Palette, EntriesCarryTheirHalvesAndAlphas) {
  Palette p = theme_palette();
  EXPECT_EQ(p.teal, vyx::ThemedColor(vyx::Color::rgb(0x1c, 0x7d, 0x94), vyx::Color::rgb(0x58, 0xb0, 0xc3)));
  EXPECT_EQ(p.panel.light, vyx::Color::rgba_f(0xf0, 0xf5, 0xfa, 0.65f));
  EXPECT_EQ(p.panel.dark, vyx::Color::rgba_f(0x22, 0x32, 0x46, 0.65f));
  // The one entry whose halves have their own alpha.
  EXPECT_EQ(p.outline.light, vyx::Color::rgba_f(0, 0, 0, 0.13f));
  EXPECT_EQ(p.outline.dark, vyx::Color::rgba_f(255, 255, 255, 0.07f));
  // An alpha above one has to behave as fully opaque, so 3.0 and 1.0 give equal colours.
  EXPECT_EQ(themed_rgb(0x102030, 0x405060, 3.0f), themed_rgb(0x102030, 0x405060, 1.0f));
}

TEST(TextKit, LightWeightsShrinkOnlyForTheFirstFontClass) {
  struct Case {
    float size;
    uint16_t weight;
    uint8_t font_class;
    float expected;
  };
  // The shrink factor depends on the size: 10 and 11.5 are multiplied by 0.922 (11.5 becomes
  // 10.603), 13.25 by 0.941 and 20 by 0.96. The last three rows show the two ways out of the
  // correction, a weight of 500 or a font class other than 0, which both leave 11.5 as it is.
  for (const Case& c : std::vector<Case>{{11.5f, 400, 0, 10.603f},
                                         {13.25f, 400, 0, 12.46825f},
                                         {10.0f, 300, 0, 9.22f},
                                         {20.0f, 400, 0, 19.2f},
                                         {11.5f, 500, 0, 11.5f},
                                         {11.5f, 400, 1, 11.5f},
                                         {11.5f, 400, 2, 11.5f}}) {
    EXPECT_NEAR(corrected_font_size(c.size, c.weight, c.font_class), c.expected, 1e-4) << c.size;
  }
}

TEST(TextKit, TextsFollowTheFontClassAtBuildTime) {
  Palette p = theme_palette();
  auto size_of = [](const vyx::Element& e) { return e.data().styles.text().font_size; };
  // Class 1 comes first as the uncorrected baseline; the same call after the switch to class 0
  // must give the smaller size. The test leaves class 0 set when it ends.
  set_font_class(1);
  EXPECT_FLOAT_EQ(size_of(styled_text("x", 400, p.text_primary, 11.5f)), 11.5f);
  set_font_class(0);
  vyx::Element text = styled_text("x", 400, p.text_primary, 11.5f);
  EXPECT_NEAR(size_of(text), 10.603f, 1e-4);
  EXPECT_EQ(text.data().styles.text().font_family, std::string(kFontStack));
  // The first argument becomes the element's id unchanged, and the hint's text sits in its first
  // child, which gets the same size correction as any styled text.
  vyx::Element hint = hint_row("peer-desktop-help:p1", "Hint", p);
  EXPECT_EQ(hint.data().extra().id, "peer-desktop-help:p1");
  EXPECT_NEAR(size_of(hint.data().children.at(0)), 10.603f, 1e-4);
}

TEST(TextKit, RoleBadgeShowsOnlyKnownRoles) {
  Palette p = theme_palette();
  struct Case {
    const char* role;
    bool show_member;
    std::optional<vyx::ThemedColor> colour;
  };
  // Matching is case-sensitive, so "owner" counts as unknown. "Member" is a known role but needs
  // show_member, and an empty colour in a row means that no badge is expected.
  for (const Case& c : std::vector<Case>{{"Owner", false, p.teal},
                                         {"Admin", false, p.blue},
                                         {"Member", true, p.text_secondary},
                                         {"Member", false, std::nullopt},
                                         {"owner", true, std::nullopt},
                                         {"Guest", true, std::nullopt}}) {
    vyx::Element badge = role_badge(c.role, c.show_member, p);
    if (!c.colour) {
      EXPECT_EQ(badge.kind(), vyx::ElementKind::View) << c.role;
      // A hidden badge is still an element: a plain view with no children and default styles, so
      // callers can add it as a child without a check.
      EXPECT_TRUE(badge.data().children.empty() && badge.data().styles == vyx::Styles()) << c.role;
      continue;
    }
    EXPECT_EQ(badge.data().text, c.role);
    EXPECT_EQ(badge.data().styles.base().text_color, c.colour);
    // The background is derived from the text colour at 0.14 of its alpha, so each role needs only
    // one palette entry.
    EXPECT_EQ(badge.data().styles.base().background, c.colour->scaled_alpha(0.14f));
    EXPECT_EQ(badge.data().styles.text().font_size, 10);
  }
}

TEST(Icons, NamesAreExactAndOnlyStopAndPlayAreFilled) {
  // Lookup is case-sensitive: "Copy" gives the same drawing as "display", while "copy" has one of
  // its own.
  EXPECT_EQ(icon_shape("Copy").body, icon_shape("display").body);  // the monitor
  EXPECT_NE(icon_shape("copy").body, icon_shape("display").body);
  EXPECT_TRUE(icon_shape("stop").filled);
  EXPECT_TRUE(icon_shape("play").filled);
  EXPECT_FALSE(icon_shape("gear").filled);
  // Pins the length of the path data, so that an accidental edit or truncation of this long string
  // fails here.
  EXPECT_EQ(icon_shape("gear").body.size(), 608u);

  vyx::ThemedColor colour(vyx::Color::rgb(1, 2, 3), vyx::Color::rgb(4, 5, 6));
  // The last argument picks the half of the themed colour: false writes the light one, 1,2,3, into
  // the document. The exact string matters because the whole document is compared, attribute order
  // included.
  EXPECT_EQ(icon_svg_document("check", colour, false),
            "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24' color='rgba(1,2,3,1)' "
            "fill='none' stroke='rgba(1,2,3,1)' stroke-width='1.7' stroke-linecap='round' stroke-linejoin='round'>"
            "<path d='m5 12.5 4.5 4.5L19 7.5'/></svg>");
  // With true the dark half, 4,5,6, is used, and a filled shape swaps the outline for a fill with
  // no stroke.
  std::string stop = icon_svg_document("stop", colour, true);
  EXPECT_NE(stop.find("fill='rgba(4,5,6,1)' stroke='none'"), std::string::npos);
  // Width and height are separate here, and the view box follows them, so a path drawn for 24 by
  // 12.5 is not stretched. Whole numbers are written without decimals.
  EXPECT_EQ(path_icon_svg_document("M1 1h2", colour, 24, 12.5f, 1.5f, false),
            "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='12.5' viewBox='0 0 24 12.5' fill='none' "
            "stroke='rgba(1,2,3,1)' stroke-width='1.5' stroke-linecap='round' stroke-linejoin='round'>"
            "<path d='M1 1h2'/></svg>");
}

// Counts the runs of the render function to show that a switch to dark repaints the icon without
// running the component again. The icon therefore has to keep both halves of its colour after it
// is built.
TEST(Icons, ThemeChangesRecolourWithoutARebuild) {
  vyx::testing::Harness h;
  int renders = 0;
  vyx::ThemedColor colour(vyx::Color::rgb(1, 2, 3), vyx::Color::rgb(4, 5, 6));
  h.mount(vyx::component("Icon", [&]() -> vyx::RenderFn {
    return [&] {
      ++renders;
      return vyx::column().child(icon_svg("lock", colour, 16));
    };
  }));
  const vyx::testing::TestNode& column = *h.host->node(h.host->root().children.at(0));
  const vyx::testing::TestNode& icon = *h.host->node(column.children.at(0));
  ASSERT_TRUE(icon.image && icon.image->uri);
  // A copy of the string, not a reference, because the display change below replaces the node's
  // image.
  std::string light = *icon.image->uri;
  EXPECT_EQ(icon.frame.width, 16);
  vyx::DisplayInfo dark = vyx::testing::Harness::display(400, 300);
  dark.dark = true;
  h.dispatch(vyx::msg::DisplayMetrics{dark});
  // The node is looked up again by its id, which must still be valid after the theme change.
  EXPECT_NE(*h.host->node(icon.id)->image->uri, light);
  EXPECT_EQ(renders, 1);
}

using key_focus::testing::FocusPage;

TEST(Buttons, AccessibleLabelNamesTheReasonOnlyWhileDisabled) {
  // The reason is joined to the label with a full stop and a space, and only when the button is
  // disabled and a reason exists. An enabled button drops a reason it was given.
  EXPECT_EQ(button_accessible_label("Start", false, "The mesh is busy"), "Start. The mesh is busy");
  EXPECT_EQ(button_accessible_label("Start", false, std::nullopt), "Start");
  EXPECT_EQ(button_accessible_label("Start", true, "The mesh is busy"), "Start");
  ButtonMeasures large = button_measures(ButtonSize::Large);
  EXPECT_EQ(large.min_height, 34);
  EXPECT_EQ(large.padding_horizontal, 16);
  EXPECT_EQ(button_measures(ButtonSize::Mini).icon_size, 13);
}

// Covers both halves of the rule that the action decides whether a button is enabled: "Two"
// carries a reason but has an action, so it keeps its plain label and full opacity, while "Off"
// has none and is dimmed and refuses presses.
TEST(Buttons, ActionButtonPostsItsActionAndWithoutOneIsDisabledAndSkipped) {
  key_focus::clear_focus_exit_hook_for_testing();
  auto [tx, rx] = vyx::unbounded_channel<UiAction>();
  Palette p = theme_palette();
  FocusPage page([&, tx = tx] {
      return vyx::column()
          .child(action_button({ui_action::Navigate{1}, "One", "gear", p.teal, std::nullopt, ButtonSize::Small}, tx,
                               false))
          .child(action_button({std::nullopt, "Off", std::nullopt, p.red, "Not yet", ButtonSize::Small}, tx, false))
          .child(action_button({ui_action::Navigate{2}, "Two", std::nullopt, p.blue, "ignored", ButtonSize::Small},
                               tx, false));
  });
  const vyx::testing::TestNode* off = page.h.labelled("Off. Not yet");
  ASSERT_NE(off, nullptr);
  EXPECT_FLOAT_EQ(off->style->opacity, 0.45f);
  EXPECT_FALSE(page.h.host->press(off->id));
  ASSERT_NE(page.h.labelled("Two"), nullptr);
  EXPECT_FLOAT_EQ(page.h.labelled("Two")->style->opacity, 1.0f);

  page.tab();
  page.tab();
  EXPECT_EQ(page.focused(), "Two");  // "Off" is skipped
  // Space activates the focused "Two" before "One" is pressed, so the channel must yield page 2
  // first and page 1 second, the reverse of their order on the page.
  ASSERT_TRUE(page.space());
  ASSERT_TRUE(page.h.event(page.h.labelled("One")->id, vyx::ViewEventKind::Press));
  std::optional<UiAction> first = rx.try_recv();
  std::optional<UiAction> second = rx.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<ui_action::Navigate>(*first).page, 2);
  EXPECT_EQ(std::get<ui_action::Navigate>(*second).page, 1);
}

// What the disabled button's label tells a reader, the pointer's hover shows:
// its reason, in the kit's bubble; an enabled button, a button without a
// reason and one whose caller keeps the hint show none.
TEST(Buttons, ADisabledButtonShowsItsReasonWhileThePointerIsOverIt) {
  auto [tx, rx] = vyx::unbounded_channel<UiAction>();
  Palette p = theme_palette();
  ButtonSpec own_hint{std::nullopt, "Desktop", std::nullopt, p.blue, "Link unavailable", ButtonSize::Mini};
  // The reason still goes into the accessible label, as the "Desktop. Link unavailable" lookup
  // below shows; only the hover bubble is switched off.
  own_hint.reason_hint = false;
  vyx::testing::Harness h;
  h.mount(vyx::column()
              .child(action_button({std::nullopt, "Off", std::nullopt, p.red, "Not yet", ButtonSize::Small}, tx, false))
              .child(action_button({ui_action::Navigate{2}, "On", std::nullopt, p.blue, "ignored", ButtonSize::Small},
                                   tx, false))
              .child(action_button({std::nullopt, "Bare", std::nullopt, p.red, std::nullopt, ButtonSize::Small}, tx,
                                   false))
              .child(action_button(own_hint, tx, false)));
  const vyx::testing::TestNode* off = h.labelled("Off. Not yet");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(h.host->find_text("Not yet"), nullptr);
  // Hover is sent to the button's parent, because the wrapper around the button, not the button
  // itself, listens for the pointer.
  ASSERT_TRUE(h.event(off->parent, vyx::ViewEventKind::MouseEnter));
  const vyx::testing::TestNode* text = h.host->find_text("Not yet");
  ASSERT_NE(text, nullptr);
  const vyx::testing::TestNode& bubble = *h.host->node(text->parent);
  ASSERT_TRUE(bubble.props && bubble.props->identifier);
  // The bubble's identifier is built from the reason text, which ties it to this hint.
  EXPECT_EQ(*bubble.props->identifier, "help:Not yet");
  h.event(off->parent, vyx::ViewEventKind::MouseLeave);
  EXPECT_EQ(h.host->find_text("Not yet"), nullptr);

  for (const char* label : {"On", "Bare", "Desktop. Link unavailable"}) {
    const vyx::testing::TestNode* button = h.labelled(label);
    ASSERT_NE(button, nullptr) << label;
    // An unhandled event returns false, so this proves that these three have no hover listener at
    // all, not merely an empty bubble.
    EXPECT_FALSE(h.event(button->parent, vyx::ViewEventKind::MouseEnter)) << label << ": no hover of its own";
  }
  EXPECT_EQ(h.host->find_text("ignored"), nullptr);
  EXPECT_EQ(h.host->find_text("Link unavailable"), nullptr);
}

TEST(Buttons, ADefaultButtonIsFocusedAtOnceAndTakesEnter) {
  key_focus::clear_focus_exit_hook_for_testing();
  auto [tx, rx] = vyx::unbounded_channel<UiAction>();
  Palette p = theme_palette();
  FocusPage page([&, tx = tx] {
    return vyx::column()
        .child(action_button({ui_action::Navigate{1}, "Cancel", std::nullopt, p.text_secondary, std::nullopt,
                              ButtonSize::Medium},
                             tx, false))
        .child(action_button({ui_action::Navigate{2}, "Replace", std::nullopt, p.red, std::nullopt,
                              ButtonSize::Medium},
                             tx, true));
  });
  EXPECT_EQ(page.focused(), "Replace");
  // Enter is sent without any tab before it, so it reaches "Replace" only because the default
  // button took focus on mounting.
  ASSERT_TRUE(page.enter());
  page.tab();
  EXPECT_EQ(page.focused(), "Replace");  // the plain button is outside the modal layer
  std::optional<UiAction> got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<ui_action::Navigate>(*got).page, 2);
  // One key press must post exactly one action, so the queue is empty after the first read.
  EXPECT_FALSE(rx.try_recv());
}

}  // namespace
}  // namespace corvanta::app::view
