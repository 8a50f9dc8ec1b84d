// Menu models, accelerators and the sizes of window chrome and prompts,
// without a display.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/window/chrome.hpp"
#include "host/animation/opacity_fade.hpp"
#include "host/system/system_dialog.hpp"
#include "common/glib/glib_ptr.hpp"

namespace vyx::host {
namespace {

using corvanta::glib::CharPtr;
using corvanta::glib::ObjectPtr;

MenuItem action(uint32_t id, std::string label, std::optional<MenuRole> role = std::nullopt) {
  return menu_action(MenuAction{.id = id, .label = std::move(label), .role = role});
}

// The "s" format hands back a copy, which CharPtr frees. A missing label and an empty one both
// come back as "".
std::string label_of(GMenuModel* section, int i) {
  CharPtr label;
  gchar* raw = nullptr;
  g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &raw);
  label.reset(raw);
  return label ? label.get() : "";
}

// The labels of each section of a built menu.
std::vector<std::vector<std::string>> sections(GMenuModel* menu) {
  std::vector<std::vector<std::string>> out;
  for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
    // The link lookup returns a new reference, which ObjectPtr releases. An entry that is no
    // section fails the test but does not stop the loop.
    ObjectPtr<GMenuModel> section(g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION));
    EXPECT_TRUE(section) << "item " << s << " is not a section";
    if (!section) continue;
    std::vector<std::string> labels;
    for (int i = 0; i < g_menu_model_get_n_items(section.get()); ++i) labels.push_back(label_of(section.get(), i));
    out.push_back(labels);
  }
  return out;
}

// Builds a menu without a surface: build.surface stays empty, so activating an action finds
// nothing to lock and returns. The group must outlive the build, which holds only a raw pointer to
// it.
struct Built {
  ObjectPtr<GSimpleActionGroup> group{g_simple_action_group_new()};
  MenuBuild build;
  ObjectPtr<GMenu> menu;
  explicit Built(const MenuItems& items) {
    build.action_group = group.get();
    build.prefix = "vyx";
    menu.reset(build_menu_model(build, items));
  }
  GMenuModel* model() const { return G_MENU_MODEL(menu.get()); }
};

TEST(MenuModel, SeparatorsOnlySplitSectionsBetweenItems) {
  // The first separator meets an empty section, as do the second of the pair and the last one;
  // only the one right after "A" ends a section with something in it.
  Built b({menu_separator(), action(1, "A"), menu_separator(), menu_separator(), action(2, "B"), menu_separator()});
  EXPECT_EQ(sections(b.model()), (std::vector<std::vector<std::string>>{{"A"}, {"B"}}));
}

TEST(MenuModel, RolesFillLabelsAndHiddenRolesAreLeftOut) {
  // Items 1 and 5 are dropped, so "Select All" is item-1 and the nameless last one item-4. That
  // last item has no role to borrow a label from and stays empty.
  Built b({action(1, "", MenuRole::About), action(2, "", MenuRole::SelectAll), action(3, "My_File"),
           action(4, "", MenuRole::ToggleFullScreen), action(5, "", MenuRole::ShowAll), action(6, "")});
  EXPECT_EQ(sections(b.model()),
            (std::vector<std::vector<std::string>>{{"Select All", "My__File", "Toggle Full Screen", ""}}));
  // Actions are numbered in build order; left-out roles take no number.
  EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(b.group.get()), "item-1"));
  EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(b.group.get()), "item-4"));
  EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(b.group.get()), "item-5"));
}

TEST(MenuModel, CheckedItemsAreStatefulAndDisabledSubmenusGetAnAction) {
  // A tick that is set to false still makes the action stateful; only an absent one gives a plain
  // action.
  MenuAction ticked{.id = 1, .label = "Ticked", .enabled = false, .checked = false};
  Built b({submenu("Off", {menu_action(ticked)}, false), submenu("On", {action(2, "x")})});
  GActionGroup* group = G_ACTION_GROUP(b.group.get());
  // The submenu's items are built first.
  ASSERT_TRUE(g_action_group_has_action(group, "item-1"));
  ObjectPtr<GVariant> state(g_action_group_get_action_state(group, "item-1"));
  ASSERT_TRUE(state);
  EXPECT_FALSE(g_variant_get_boolean(state.get()));
  EXPECT_FALSE(g_action_group_get_action_enabled(group, "item-1"));
  ASSERT_TRUE(g_action_group_has_action(group, "submenu-2"));
  EXPECT_FALSE(g_action_group_get_action_enabled(group, "submenu-2"));
  // "x" took number 3 and the enabled submenu "On" took none, so there is no number 4.
  EXPECT_FALSE(g_action_group_has_action(group, "submenu-4"));

  // Choosing a checked item reports it; the tick is the framework's to change.
  Built enabled({menu_action(MenuAction{.id = 3, .label = "Wrap", .checked = true})});
  // The handler runs but finds no surface. Its mere presence is what keeps the action from
  // toggling its own state.
  g_action_group_activate_action(G_ACTION_GROUP(enabled.group.get()), "item-1", nullptr);
  ObjectPtr<GVariant> after(g_action_group_get_action_state(G_ACTION_GROUP(enabled.group.get()), "item-1"));
  EXPECT_TRUE(g_variant_get_boolean(after.get()));

  // With no separator between them, both submenus share the first section: "Off" at index 0 and
  // "On" at index 1.
  ObjectPtr<GMenuModel> section(g_menu_model_get_item_link(b.model(), 0, G_MENU_LINK_SECTION));
  gchar* raw = nullptr;
  ASSERT_TRUE(g_menu_model_get_item_attribute(section.get(), 0, "submenu-action", "s", &raw));
  CharPtr submenu_action(raw);
  EXPECT_STREQ(submenu_action.get(), "vyx.submenu-2");
  EXPECT_FALSE(g_menu_model_get_item_attribute(section.get(), 1, "submenu-action", "s", &raw));
}

// The copy item still shows its accelerator text but is missing from the list of shortcuts to
// install. Reload is item-2 because Copy has used the first number.
TEST(MenuModel, AcceleratorsOfEditingRolesStayWithTheFocusedWidget) {
  MenuAction copy{.id = 5, .label = "Copy", .role = MenuRole::Copy};
  copy.shortcut = MenuShortcut{.key = MenuKeyKind::Char, .character = U'c', .ctrl = true};
  MenuAction reload{.id = 6, .label = "Reload"};
  reload.shortcut = MenuShortcut{.key = MenuKeyKind::F, .function = 5, .ctrl = true, .shift = true};
  Built b({menu_action(copy), menu_action(reload)});
  ObjectPtr<GMenuModel> section(g_menu_model_get_item_link(b.model(), 0, G_MENU_LINK_SECTION));
  gchar* raw = nullptr;
  ASSERT_TRUE(g_menu_model_get_item_attribute(section.get(), 0, "accel", "s", &raw));
  CharPtr accel(raw);
  EXPECT_STREQ(accel.get(), "<Control>c");
  EXPECT_EQ(b.build.accelerators,
            (std::vector<std::pair<std::string, std::string>>{{"<Control><Shift>F5", "vyx.item-2"}}));
}

TEST(MenuModel, AcceleratorTexts) {
  using K = MenuKeyKind;
  struct Case {
    MenuShortcut shortcut;
    std::optional<std::string> accel;
  };
  // The expected texts pin the modifier order and the key names. 'é', '!' and a space given as a
  // character have no name and yield none, while the separate Space kind does work.
  const Case cases[] = {
      {{.key = K::Char, .character = U'Q', .ctrl = true}, "<Control>Q"},
      {{.key = K::Char, .character = U'7', .alt = true, .meta = true}, "<Alt><Super>7"},
      {{.key = K::Char, .character = U'+', .ctrl = true}, "<Control>plus"},
      {{.key = K::Char, .character = U'`'}, "grave"},
      {{.key = K::Char, .character = U'\\', .shift = true}, "<Shift>backslash"},
      {{.key = K::Char, .character = U'é', .alt = true}, std::nullopt},
      {{.key = K::Char, .character = U'!', .ctrl = true}, std::nullopt},
      {{.key = K::Char, .character = U' ', .ctrl = true}, std::nullopt},
      {{.key = K::Space, .ctrl = true}, "<Control>space"},
      {{.key = K::Enter}, "Return"},
      {{.key = K::Backspace}, "BackSpace"},
      {{.key = K::PageDown, .shift = true}, "<Shift>Page_Down"},
      {{.key = K::F, .function = 12, .ctrl = true, .alt = true, .shift = true, .meta = true},
       "<Control><Alt><Shift><Super>F12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menu_accelerator(c.shortcut), c.accel) << c.accel.value_or("(none)");
  }
  // Each underscore is doubled on its own, so the pair in the middle becomes four.
  EXPECT_EQ(escape_mnemonics("_a__b_"), "__a____b__");
}

TEST(ChromeSizes, TitleBarHeightAndPromptWidths) {
  // 24 + 12 is 36, which is raised to the minimum of 46; 40 + 12 is 52 and stands. An override of
  // 30 is taken as it is, even below the minimum.
  EXPECT_EQ(title_bar_height(std::nullopt, 24, 24), 46);
  EXPECT_EQ(title_bar_height(std::nullopt, 0, 40), 52);
  EXPECT_EQ(title_bar_height(30.f, 24, 24), 30);

  // In a width of 300 the alert gives up 32 and the sheet 16. The alert stops growing at 340, and
  // a window narrower than its margins gives 0 rather than a negative width.
  EXPECT_EQ(managed_width(kAlertMaxWidth, kAlertSideMargin, 300), 268);
  EXPECT_EQ(managed_width(kSheetMaxWidth, kSheetSideMargin, 300), 284);
  EXPECT_EQ(managed_width(kAlertMaxWidth, kAlertSideMargin, 1000), 340);
  EXPECT_EQ(managed_width(kAlertMaxWidth, kAlertSideMargin, 10), 0);
  EXPECT_EQ(managed_width(kAlertMaxWidth, kAlertSideMargin, 300.9f), 268);
  // Values that no int can hold must still give a defined result: 0 for a non-number and the
  // largest int for infinity.
  EXPECT_EQ(managed_width(std::nanf(""), kAlertSideMargin, 300), 0);
  EXPECT_EQ(managed_width(std::numeric_limits<float>::infinity(), 0, std::numeric_limits<float>::infinity()),
            std::numeric_limits<int>::max());
}

TEST(OpacityFade, EasesOutQuadratically) {
  // The elapsed time is in microseconds and the duration in milliseconds, so this is halfway: 1 -
  // (1 - 0.5)² = 0.75.
  EXPECT_DOUBLE_EQ(faded_opacity(0, 1, fade_progress(100'000, 200)), 0.75);
  EXPECT_DOUBLE_EQ(faded_opacity(1, 0, fade_progress(0, 120)), 1.0);
  EXPECT_DOUBLE_EQ(fade_progress(500'000, 150), 1.0);
  // A fade of no duration is done on its first frame.
  EXPECT_DOUBLE_EQ(fade_progress(0, 0), 1.0);
}

}  // namespace
}  // namespace vyx::host
