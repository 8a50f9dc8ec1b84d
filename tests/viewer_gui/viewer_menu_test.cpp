// The viewer window's "Remote Desktop" menu as widgets: built from its link's
// items when the window is built and again each time it opens, with check
// marks, radio and checkbox roles, disabled items that explain themselves,
// submenus as pages of the same popover with a back row, and rows that close
// the whole menu before acting; the menu and its pages reach the screen.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/platform/engine/testing/menu_host_fixture.hpp"
#include "src/app/native/viewer_menu.hpp"
#include "src/app/native/viewer_window.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/viewer_gui/screen_grab.hpp"

namespace corvanta::app::native {
namespace {

using viewer::testing::menu_display;

// A viewer window on a picture of its own, for `link`.
std::shared_ptr<ViewerWindow> menu_window(std::shared_ptr<viewer::ViewerWindowLink> link) {
  glib::ObjectPtr<GtkWidget> picture(GTK_WIDGET(g_object_ref_sink(gtk_picture_new())));
  return ViewerWindow::open(nullptr, "Office", "Home Mesh", GTK_PICTURE(picture.get()), std::move(link));
}

GtkMenuButton* first_menu_button(GtkWidget* widget) {
  if (GTK_IS_MENU_BUTTON(widget)) return GTK_MENU_BUTTON(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkMenuButton* found = first_menu_button(child)) return found;
  }
  return nullptr;
}

// The popover of the bar's "Remote Desktop" button.
GtkPopover* menu_popover(ViewerWindow& window) {
  GtkMenuButton* button = first_menu_button(window.bar());
  return button ? gtk_menu_button_get_popover(button) : nullptr;
}

// Accessible states are kept by GTK's test backend (the test environment
// turns accessibility off; GTK reads the choice once per process).
bool init_accessible_gtk() {
  setenv("GTK_A11Y", "test", 1);
  return vyx::host::testing::init_gtk();
}

std::vector<GtkWidget*> children_of(GtkWidget* box) {
  std::vector<GtkWidget*> children;
  for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child)) {
    children.push_back(child);
  }
  return children;
}

// A menu item's row: its mark's text and its label's.
struct RowTexts {
  std::string mark;
  std::string label;
};
RowTexts row_texts(GtkWidget* item) {
  GtkWidget* row = gtk_button_get_child(GTK_BUTTON(item));
  GtkWidget* mark = gtk_widget_get_first_child(row);
  return {gtk_label_get_text(GTK_LABEL(mark)), gtk_label_get_text(GTK_LABEL(gtk_widget_get_next_sibling(mark)))};
}

// "---" for a separator, else the label with "✓ " in front when checked.
std::vector<std::string> menu_texts(GtkWidget* box) {
  std::vector<std::string> texts;
  for (GtkWidget* child : children_of(box)) {
    if (gtk_widget_has_css_class(child, kViewerBackClass)) continue;
    if (GTK_IS_SEPARATOR(child)) {
      texts.emplace_back("---");
      continue;
    }
    const RowTexts row = row_texts(child);
    texts.push_back(row.mark.empty() ? row.label : row.mark + " " + row.label);
  }
  return texts;
}

GtkWidget* item_with_label(GtkWidget* box, const std::string& label) {
  for (GtkWidget* child : children_of(box)) {
    if (!GTK_IS_SEPARATOR(child) && !gtk_widget_has_css_class(child, kViewerBackClass) &&
        row_texts(child).label == label) {
      return child;
    }
  }
  return nullptr;
}

// A submenu's page in the menu's popover, found by its back row's title.
GtkWidget* submenu_page(GtkPopover* popover, const std::string& title) {
  for (GtkWidget* page : children_of(gtk_popover_get_child(popover))) {
    GtkWidget* back = gtk_widget_get_first_child(page);
    if (!back || !gtk_widget_has_css_class(back, kViewerBackClass)) continue;
    GtkWidget* label = gtk_widget_get_last_child(gtk_button_get_child(GTK_BUTTON(back)));
    if (gtk_label_get_text(GTK_LABEL(label)) == title) return page;
  }
  return nullptr;
}

// A page's choices: its rows after the back row and the separator under it.
std::vector<std::string> page_texts(GtkWidget* page) {
  std::vector<std::string> texts = menu_texts(page);
  if (!texts.empty() && texts.front() == "---") texts.erase(texts.begin());
  return texts;
}

// The share of pixels that differ between two equally sized pictures by more
// than a rounding step in some channel; 1 when their sizes differ.
double share_differing(const vyx::host::testing::Pixels& a, const vyx::host::testing::Pixels& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0 || a.height == 0) return 1.0;
  size_t differing = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(int(a.at(x, y)[channel]) - int(b.at(x, y)[channel])) > 2) {
          ++differing;
          break;
        }
      }
    }
  }
  return double(differing) / (double(a.width) * a.height);
}

// What the screen shows where the menu's current page is: the page as the
// menu's popup drew it, not the viewer window beneath it, and the popup
// wholly inside the screen.
struct PageOnScreen {
  bool inside_screen = false;
  double unlike_drawn = 1.0;    // share of the screen's pixels unlike the popup's drawing
  double unlike_beneath = 0.0;  // share unlike the viewer window's own pixels there
  bool shown() const { return inside_screen && unlike_drawn < 0.01 && unlike_beneath > 0.5; }
};

PageOnScreen page_on_screen(ViewerWindow& window, GtkPopover* popover) {
  PageOnScreen seen;
  GtkWidget* page = viewer_menu_page(popover);
  if (!gtk_widget_get_mapped(GTK_WIDGET(popover)) || !page) return seen;
  if (std::optional<viewer::testing::ScreenPlace> place = viewer::testing::native_place_on_screen(page)) {
    seen.inside_screen = place->x >= 0 && place->y >= 0 && place->x + place->width <= place->screen_width &&
                         place->y + place->height <= place->screen_height;
  }
  auto screen = viewer::testing::grab_widget_from_screen(page);
  auto drawn = viewer::testing::grab_widget_from_surface(page, gtk_native_get_surface(GTK_NATIVE(popover)));
  auto beneath =
      viewer::testing::grab_widget_from_surface(page, gtk_native_get_surface(GTK_NATIVE(window.window())));
  if (!screen || !drawn || !beneath) return seen;
  seen.unlike_drawn = share_differing(*screen, *drawn);
  seen.unlike_beneath = share_differing(*screen, *beneath);
  return seen;
}

std::string tooltip_of(GtkWidget* widget) {
  const char* text = gtk_widget_get_tooltip_text(widget);
  return text ? text : "";
}

TEST(ViewerMenu, WithoutAHostTheWindowShowsTheFallbackAndRowsCloseTheMenuBeforeActing) {
  ASSERT_TRUE(init_accessible_gtk());
  auto window = menu_window(std::make_shared<viewer::ViewerWindowLink>(viewer::testing::kMenuHost,
                                                                       std::weak_ptr<viewer::ViewerEngineState>(),
                                                                       nullptr));
  GtkWidget* box = window->menu_box();
  const std::vector<std::string> expected = {
      "Capture Pointer  Ctrl+Alt", "---", "Quality", "Natural Scrolling", "Show Meter", "Mute Sound", "---",
      "Enter Full Screen  F11", "---", "Disconnect from Office\u2026  Ctrl+W"};
  EXPECT_EQ(menu_texts(box), expected) << "built with the window";
  GtkWidget* capture = item_with_label(box, "Capture Pointer  Ctrl+Alt");
  EXPECT_FALSE(gtk_widget_get_sensitive(capture));
  EXPECT_EQ(tooltip_of(capture), "Remote control is not available in this Linux build yet. Sessions open view only.");
  EXPECT_TRUE(gtk_widget_has_css_class(capture, "flat"));
  EXPECT_TRUE(gtk_widget_get_sensitive(item_with_label(box, "Enter Full Screen  F11")));
  for (GtkWidget* child : children_of(box)) {
    if (GTK_IS_SEPARATOR(child)) {
      EXPECT_EQ(gtk_widget_get_margin_top(child), 4);
    }
  }

  // Opening rebuilds it: the same widgets again, not twice as many.
  GtkPopover* popover = menu_popover(*window);
  ASSERT_TRUE(popover);
  GtkWidget* before = gtk_widget_get_first_child(box);
  gtk_popover_popup(popover);
  EXPECT_EQ(menu_texts(box), expected);
  EXPECT_NE(gtk_widget_get_first_child(box), before) << "new widgets";

  // The disconnect row closes the menu and asks.
  g_signal_emit_by_name(item_with_label(box, "Disconnect from Office\u2026  Ctrl+W"), "clicked");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popover)));
  EXPECT_TRUE(window->prompt_open());
  window->answer_prompt(1);

  // Once released, opening changes nothing and a row only closes the menu.
  window->release();
  gtk_popover_popup(popover);
  GtkWidget* kept = gtk_widget_get_first_child(box);
  gtk_popover_popdown(popover);
  gtk_popover_popup(popover);
  EXPECT_EQ(gtk_widget_get_first_child(box), kept);
  g_signal_emit_by_name(item_with_label(box, "Disconnect from Office\u2026  Ctrl+W"), "clicked");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popover)));
  EXPECT_FALSE(window->prompt_open());

  GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(empty);
  viewer_menu(*window, empty, popover, {});
  EXPECT_EQ(gtk_widget_get_first_child(empty), nullptr);
  g_object_unref(empty);
  window->close();
}

TEST(ViewerMenu, ALiveHostsChoicesAreRadiosTheTogglesCheckboxesAndAPickClosesTheWholeMenu) {
  ASSERT_TRUE(init_accessible_gtk());
  viewer::testing::MenuHostFixture host;
  host.live_host({menu_display(1, false), menu_display(2, true)});
  auto link = std::make_shared<viewer::ViewerWindowLink>(viewer::testing::kMenuHost, host.state, host.token);
  auto window = menu_window(link);
  GtkWidget* box = window->menu_box();
  EXPECT_EQ(menu_texts(box),
            (std::vector<std::string>{"Capture Pointer  Ctrl+Alt", "---", "Display", "Quality", "Natural Scrolling",
                                      "Show Meter", "Mute Sound", "---", "Enter Full Screen  F11", "---",
                                      "Disconnect from Office\u2026  Ctrl+W"}));

  // The submenus are pages of the same popover: their rows turn to them.
  GtkPopover* popover = menu_popover(*window);
  ASSERT_TRUE(popover);
  GtkWidget* display = item_with_label(box, "Display");
  ASSERT_TRUE(display);
  EXPECT_TRUE(gtk_widget_has_css_class(display, kViewerSubmenuClass));
  GtkWidget* display_page = submenu_page(popover, "Display");
  ASSERT_TRUE(display_page);
  EXPECT_EQ(page_texts(display_page), (std::vector<std::string>{"Display 1", "\u2713 Display 2 (Main)"}));
  ASSERT_TRUE(submenu_page(popover, "Quality"));
  EXPECT_EQ(page_texts(submenu_page(popover, "Quality")),
            (std::vector<std::string>{"\u2713 Standard \u00B7 1920\u00D71080", "Data Saver \u00B7 1440\u00D7810",
                                      "Minimum \u00B7 960\u00D7540"}));
  EXPECT_EQ(viewer_menu_page(popover), box) << "the menu opens on its first page";
  g_signal_emit_by_name(display, "clicked");
  EXPECT_EQ(viewer_menu_page(popover), display_page);
  g_signal_emit_by_name(gtk_widget_get_first_child(display_page), "clicked");
  EXPECT_EQ(viewer_menu_page(popover), box) << "the back row turns back";
  for (GtkWidget* choice : children_of(display_page)) {
    if (!GTK_IS_BUTTON(choice) || gtk_widget_has_css_class(choice, kViewerBackClass)) continue;
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(choice)), GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO);
  }
  GtkWidget* main_display = item_with_label(display_page, "Display 2 (Main)");
  EXPECT_TRUE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(main_display), GTK_ACCESSIBLE_STATE_CHECKED));
  for (const char* toggle : {"Natural Scrolling", "Show Meter", "Mute Sound"}) {
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(item_with_label(box, toggle))),
              GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX)
        << toggle;
  }
  GtkWidget* mute = item_with_label(box, "Mute Sound");
  EXPECT_FALSE(gtk_widget_get_sensitive(mute));
  EXPECT_EQ(tooltip_of(mute), "No configured native sound output is available.");

  // Picking the meter closes the menu; the next opening shows it checked.
  gtk_popover_popup(popover);
  g_signal_emit_by_name(item_with_label(window->menu_box(), "Show Meter"), "clicked");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popover)));
  EXPECT_TRUE(host.stream().settings->show_meter);
  gtk_popover_popup(popover);
  EXPECT_EQ(row_texts(item_with_label(window->menu_box(), "Show Meter")).mark, "\u2713");

  // A choice on a submenu's page closes the menu, which opens again on its first page.
  ASSERT_TRUE(vyx::host::testing::run_until([popover] { return gtk_widget_get_mapped(GTK_WIDGET(popover)); }));
  g_signal_emit_by_name(item_with_label(window->menu_box(), "Display"), "clicked");
  GtkWidget* page = viewer_menu_page(popover);
  EXPECT_EQ(page, submenu_page(popover, "Display"));
  g_signal_emit_by_name(item_with_label(page, "Display 1"), "clicked");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popover)));
  EXPECT_EQ(host.stream().selected, 1u);
  gtk_popover_popup(popover);
  EXPECT_EQ(viewer_menu_page(popover), window->menu_box());
  gtk_popover_popdown(popover);

  // While the host's session is revoked the submenus cannot open and say why.
  host.revoke();
  gtk_popover_popup(popover);
  for (const char* name : {"Display", "Quality"}) {
    GtkWidget* submenu_row = item_with_label(window->menu_box(), name);
    EXPECT_FALSE(gtk_widget_get_sensitive(submenu_row)) << name;
    EXPECT_EQ(tooltip_of(submenu_row), "The host display is not ready.") << name;
    GtkWidget* choices = submenu_page(popover, name);
    ASSERT_TRUE(choices) << name;
    for (GtkWidget* choice : children_of(choices)) {
      if (!GTK_IS_BUTTON(choice) || gtk_widget_has_css_class(choice, kViewerBackClass)) continue;
      EXPECT_FALSE(gtk_widget_get_sensitive(choice));
      EXPECT_EQ(tooltip_of(choice), "The host display is not ready.");
    }
  }
  gtk_popover_popdown(popover);
  window->close();
}

// Waits until the screen shows the menu's current page. The screen is read
// every 100 ms: reading it takes longer than the waiting loop's 10-ms wake,
// and reading on every turn would leave GTK's frame clock, below that wake in
// priority, no turn to slide the pages.
::testing::AssertionResult page_reaches_screen(ViewerWindow& window, GtkPopover* popover) {
  using namespace std::chrono_literals;
  PageOnScreen seen;
  auto next_read = std::chrono::steady_clock::now();
  const bool shown = vyx::host::testing::run_until(
      [&] {
        if (std::chrono::steady_clock::now() < next_read) return false;
        next_read = std::chrono::steady_clock::now() + 100ms;
        seen = page_on_screen(window, popover);
        return seen.shown();
      },
      20s);
  if (shown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "inside the screen " << seen.inside_screen << ", unlike its drawing "
                                       << seen.unlike_drawn << ", unlike the window beneath " << seen.unlike_beneath;
}

// The menu's popup lies wholly over its viewer window, where a screenshot
// pieced together window by window (xwd) shows the window instead; the
// screen itself must hold the menu, and then the page turned to.
TEST(ViewerMenu, TheMenuAndItsPagesReachTheScreenInsideIt) {
  ASSERT_TRUE(init_accessible_gtk());
  viewer::testing::MenuHostFixture host;
  host.live_host({menu_display(1, false), menu_display(2, true)});
  auto link = std::make_shared<viewer::ViewerWindowLink>(viewer::testing::kMenuHost, host.state, host.token);
  auto window = menu_window(link);
  ASSERT_TRUE(vyx::host::testing::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
  GtkPopover* popover = menu_popover(*window);
  ASSERT_TRUE(popover);

  gtk_popover_popup(popover);
  EXPECT_TRUE(page_reaches_screen(*window, popover)) << "first page";

  g_signal_emit_by_name(item_with_label(window->menu_box(), "Quality"), "clicked");
  ASSERT_EQ(viewer_menu_page(popover), submenu_page(popover, "Quality"));
  EXPECT_TRUE(page_reaches_screen(*window, popover)) << "Quality page";
  gtk_popover_popdown(popover);
  window->close();
}

}  // namespace
}  // namespace corvanta::app::native
