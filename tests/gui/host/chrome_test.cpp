// Window chrome and menus of a host in a window on the test display: the
// hidden title bar with overlaid controls and their insets, full screen,
// window moves and double clicks in drag regions, the application menu with
// its accelerators, and popup menus. The bare test display has no window
// manager: a small stand-in below answers the window-state requests the way
// one would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app.hpp"
#include "host/apply_host_op.hpp"
#include "host/window/chrome.hpp"
#include "host/render_hooks.hpp"
#include "host/surface.hpp"
#include "host/system/system.hpp"
#include "host/text_field/text_input.hpp"
#include "tests/support/state_keeper.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

class Chrome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::init_gtk());
    gchar* out = nullptr;
    // The spawn fails when xdotool is not installed, and the test is skipped. TearDown still runs
    // after a skip, with surface_ and host_ null.
    if (!g_spawn_command_line_sync("xdotool version", &out, nullptr, nullptr, nullptr)) GTEST_SKIP();
    g_free(out);
    ASSERT_TRUE(wm_.ok());
    // Controls of a known size: only a close button, 24 pixels high.
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", ":close", nullptr);
    // A static initialiser runs once per process, so the provider is added to the display a single
    // time however many tests run. The fixed height of 24 is what the margins expected in the
    // tests are worked out from.
    static GtkCssProvider* sizes = [] {
      GtkCssProvider* p = gtk_css_provider_new();
      const char* css =
          "windowcontrols { margin: 0; padding: 0; min-height: 0; }"
          "windowcontrols button { min-width: 24px; min-height: 24px; padding: 0; margin: 0; border: none; }";
      gtk_css_provider_load_from_data(p, css, -1);
      // GTK lets the higher priority win, so these sizes override style sheets added at plain
      // application priority.
      gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(p),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 10);
      return p;
    }();
    ASSERT_TRUE(sizes);
    HostConfig config = default_host_config();
    config.hooks = shared_hooks_;
    host_ = create_host(std::move(config));
    surface_ = host_->surface().get();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    window_.emplace(host_->widget(), 400, 300);
    ASSERT_TRUE(window_->mapped());
    // xdotool finds the window by this title; the process id in it keeps windows of other runs
    // from matching.
    title_ = "chrome-test-" + std::to_string(getpid());
    gtk_window_set_title(window_->window(), title_.c_str());
    settle();
  }
  // surface_ is a plain pointer taken from host_, so the surface is destroyed while host_ still
  // holds it, and the host is released last. The window that shows the host's widget goes before
  // both.
  void TearDown() override {
    window_.reset();
    if (surface_) destroy_surface(*surface_);
    host_.reset();
  }

  GtkWindow* window() { return window_->window(); }
  void settle(int ms = 100) {
    run_until([&] {
      wm_.pump();
      return false;
    }, std::chrono::milliseconds(ms));
  }
  bool until(const std::function<bool()>& done) {
    return run_until([&] {
      wm_.pump();
      return done();
    });
  }
  // As the engine sends it: one command in a batch, applied by the pump.
  void desktop(DesktopCommand c) {
    if (!surface_->inbox) surface_->inbox = std::make_shared<SurfaceInbox>();
    surface_->inbox->push(inbox::OpBatch{{op::Command{cmd::Desktop{.request = desktop_value(c)}, 1}}});
    pump_surface(*surface_);
  }
  void xdotool(const std::string& args) {
    // With --sync the search waits until a window matches. The commands in args then act on what
    // it found, which they can name as %1.
    std::string cmd = "xdotool search --sync --name " + title_ + " " + args;
    ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, nullptr, nullptr)) << cmd;
  }

  // What the engine heard: title-bar insets of each display update, menu
  // answers and key commands.
  void drain() {
    // take_all empties the mailbox, so each message is sorted once and the three lists carry the
    // history from then on. Insets view events are left out of events_; the insets the tests
    // compare come from the display metrics.
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      if (!m) continue;
      if (auto* d = m->get<msg::DisplayMetrics>()) insets_.push_back(d->info.title_bar_insets);
      if (auto* e = m->get<msg::ViewEvent>(); e && e->kind == static_cast<uint32_t>(ViewEventKind::Menu)) {
        menu_.push_back(e->value);
      } else if (e && e->kind != static_cast<uint32_t>(ViewEventKind::Insets)) {
        events_.push_back(std::string(view_event_name(e->kind)) + "@" + std::to_string(e->node));
      }
    }
  }
  // Empty until the first display metrics arrive. Without news, a later call returns the same
  // value again, so it tells the latest state and not that something was sent.
  std::optional<EdgeInsets> last_insets() {
    drain();
    return insets_.empty() ? std::nullopt : std::optional<EdgeInsets>(insets_.back());
  }
  // Unlike events(), this never clears the list: sizes the tests expect count all menu answers
  // since the test began.
  std::vector<Value>& menu() {
    drain();
    return menu_;
  }
  // Other view events since the last call, by name and node.
  std::vector<std::string> events() {
    drain();
    return std::exchange(events_, {});
  }

  // Looks through the overlay's direct children on every call, because the controls come and go
  // with the title bar style. The order is that of the siblings: the start control first, then the
  // end one.
  std::vector<GtkWidget*> controls() {
    std::vector<GtkWidget*> out;
    for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(host_->overlay())); c; c = gtk_widget_get_next_sibling(c)) {
      if (GTK_IS_WINDOW_CONTROLS(c)) out.push_back(c);
    }
    return out;
  }
  GtkWidget* chrome_box() { return gtk_widget_get_first_child(host_->widget()); }

  // Both the layout tree and the applier must see the op, the tree first, so that the two know the
  // same views.
  void apply(const HostOp& op) {
    surface_->layout_tree.borrow_mut()->apply(op);
    apply_host_op(*surface_->applier.borrow_mut(), host_->surface(), op);
  }

  testing::StateKeeper wm_;
  std::shared_ptr<RenderHooks> shared_hooks_ = std::make_shared<RenderHooks>();
  // Initialised from shared_hooks_, so it has to be declared after it.
  RenderHooks& hooks_ = *shared_hooks_;
  std::shared_ptr<VyxHost> host_;
  Surface* surface_ = nullptr;
  std::optional<testing::TestWindow> window_;
  std::string title_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::vector<EdgeInsets> insets_;
  std::vector<Value> menu_;
  std::vector<std::string> events_;
};

// Ids 7 and 8 are what the engine gets back. The actions in the window are named by position
// instead, counted from 1, so Copy with id 8 is "item-2".
MenuItems sample_menu() {
  MenuAction open{.id = 7, .label = "Open"};
  open.shortcut = MenuShortcut{.key = MenuKeyKind::Char, .character = U'k', .ctrl = true};
  MenuAction copy{.id = 8, .label = "", .role = MenuRole::Copy};
  copy.shortcut = MenuShortcut{.key = MenuKeyKind::Char, .character = U'c', .ctrl = true};
  return {submenu("File", {menu_action(open), menu_action(copy)})};
}

TEST_F(Chrome, HiddenTitleBarOverlaysControlsAndReportsTheirRoom) {
  ASSERT_EQ(gtk_window_get_titlebar(window()), nullptr) << "no window manager: no client-side title bar";
  // No height is given here, so the bar takes its default, which the checks below expect to be 46.
  desktop(desktop::SetTitleBar{TitleBarStyle::Hidden, std::nullopt});
  GtkWidget* placeholder = gtk_window_get_titlebar(window());
  ASSERT_TRUE(placeholder && GTK_IS_BOX(placeholder));
  EXPECT_FALSE(gtk_widget_get_visible(placeholder));
  EXPECT_TRUE(until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); })) << "mapped again";

  std::vector<GtkWidget*> both = controls();
  ASSERT_EQ(both.size(), 2u);
  GtkWidget* start = both[0];
  GtkWidget* end = both[1];
  settle();
  EXPECT_FALSE(gtk_widget_get_visible(start)) << "nothing at the start";
  EXPECT_TRUE(gtk_widget_get_visible(end));
  // The 24 pixel control is centred in the 46 pixel bar: (46 - 24) / 2 = 11.
  EXPECT_EQ(gtk_widget_get_margin_top(end), 11);
  int end_width = 0;
  gtk_widget_measure(end, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &end_width, nullptr, nullptr);
  // The order is top, right, bottom, left. The room at the right is the natural width of the end
  // control plus 12.
  EdgeInsets expected{46, static_cast<float>(end_width + 12), 0, 0};
  EXPECT_EQ(last_insets(), expected);
  EXPECT_EQ(surface_->display.title_bar_insets, expected);

  // A new height with the same style only moves the controls.
  desktop(desktop::SetTitleBar{TitleBarStyle::Hidden, 60.f});
  EXPECT_EQ(gtk_window_get_titlebar(window()), placeholder);
  // Centred again, now in 60 pixels: (60 - 24) / 2 = 18. The placeholder is still the same widget,
  // so the window was not given a new title bar for this.
  EXPECT_EQ(gtk_widget_get_margin_top(end), 18);
  EXPECT_EQ(last_insets(), (EdgeInsets{60, expected.right, 0, 0}));

  // Right to left puts the room on the other side.
  gtk_widget_set_direction(start, GTK_TEXT_DIR_RTL);
  update_title_bar_insets(*surface_);
  EXPECT_EQ(last_insets(), (EdgeInsets{60, 0, 0, expected.right}));

  // Without any buttons no control shows and only the bar's height is left.
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", ":", nullptr);
  // No update is asked for here: the new insets have to follow from the settings change alone. The
  // setting belongs to the whole process, and SetUp puts ":close" back for the next test.
  EXPECT_TRUE(until([&] { return last_insets() == EdgeInsets{60, 0, 0, 0}; }));
  EXPECT_FALSE(gtk_widget_get_visible(end));

  // Going back to the default style must undo everything: no placeholder, no controls in the
  // overlay, no insets, and the window mapped once more.
  desktop(desktop::SetTitleBar{TitleBarStyle::Default, std::nullopt});
  EXPECT_EQ(gtk_window_get_titlebar(window()), nullptr);
  EXPECT_TRUE(controls().empty());
  EXPECT_EQ(last_insets(), EdgeInsets{});
  EXPECT_TRUE(until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
}

TEST_F(Chrome, FullScreenHidesControlsAndMenuBar) {
  desktop(desktop::SetMenu{sample_menu()});
  // Every realize of the window builds the menu bar again.
  auto bar = [&] {
    GtkWidget* b = gtk_widget_get_first_child(chrome_box());
    EXPECT_TRUE(b && GTK_IS_POPOVER_MENU_BAR(b));
    return b && gtk_widget_get_visible(b);
  };
  EXPECT_TRUE(bar());
  desktop(desktop::SetTitleBar{TitleBarStyle::Hidden, std::nullopt});
  EXPECT_FALSE(bar()) << "views draw the title bar";
  settle();
  ASSERT_EQ(last_insets()->top, 46);

  desktop(desktop::ToggleFullScreen{});
  ASSERT_TRUE(until([&] { return gtk_window_is_fullscreen(window()); }));
  for (GtkWidget* c : controls()) EXPECT_FALSE(gtk_widget_get_visible(c));
  // The style is still Hidden, yet nothing is reserved in full screen. On leaving it the 46 must
  // come back without another SetTitleBar.
  EXPECT_EQ(last_insets(), EdgeInsets{});
  EXPECT_FALSE(bar());

  desktop(desktop::ToggleFullScreen{});
  ASSERT_TRUE(until([&] { return !gtk_window_is_fullscreen(window()); }));
  EXPECT_EQ(last_insets()->top, 46);
  EXPECT_TRUE(gtk_widget_get_visible(controls()[1]));
  desktop(desktop::SetTitleBar{TitleBarStyle::Default, std::nullopt});
  EXPECT_TRUE(bar());

  desktop(desktop::ToggleFullScreen{});
  ASSERT_TRUE(until([&] { return gtk_window_is_fullscreen(window()); }));
  EXPECT_FALSE(bar()) << "full screen hides the menu bar of a default title bar too";
  desktop(desktop::ToggleFullScreen{});
  ASSERT_TRUE(until([&] { return !gtk_window_is_fullscreen(window()); }));

  // An empty menu removes the bar from the box altogether; it is not merely hidden as in full
  // screen.
  desktop(desktop::SetMenu{});
  EXPECT_EQ(gtk_widget_get_first_child(chrome_box()), nullptr);
}

TEST_F(Chrome, DragRegionsMoveAndMaximizeTheWindow) {
  // View 10 becomes a drag region, a strip 40 high across the full width of the 400 pixel window.
  // The pointer positions below, at y = 20, fall in its middle.
  auto drag = std::make_shared<Style>();
  drag->window_drag = TriState::On;
  apply(op::CreateView{10, ViewKind::Plain});
  apply(op::InsertChild{.parent = 1, .child = 10});
  apply(op::SetFrame{.x = 0, .y = 0, .width = 400, .height = 40, .id = 10});
  apply(op::SetStyle{drag, 10});
  settle();
  // Cuts the coordinates out of xdotool's text: "Position: 12,34 (screen: 0)" gives "12,34". The
  // 10 skips "Position: " and the next blank ends the value. The result is empty when no window
  // was found.
  auto position = [&] {
    gchar* out = nullptr;
    std::string cmd = "xdotool search --name " + title_ + " getwindowgeometry";
    g_spawn_command_line_sync(cmd.c_str(), &out, nullptr, nullptr, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    auto at = text.find("Position: ");
    return at == std::string::npos ? std::string() : text.substr(at + 10, text.find(' ', at + 10) - at - 10);
  };
  const std::string before = position();
  // An empty start value would make any later reading look like a move.
  ASSERT_FALSE(before.empty());
  // No window manager: GDK moves the window itself while the button is held.
  xdotool("mousemove --window %1 100 20 mousedown 1");
  settle(200);
  xdotool("mousemove_relative 30 25");
  settle(200);
  xdotool("mouseup 1");
  EXPECT_TRUE(until([&] { return position() != before; })) << before;

  // The same double click is sent under two settings. It must leave the window alone under "lower"
  // and maximize it under "toggle-maximize", which shows that the region follows the desktop's
  // setting.
  g_object_set(gtk_settings_get_default(), "gtk-titlebar-double-click", "lower", nullptr);
  xdotool("mousemove --window %1 200 20 click --repeat 2 --delay 60 1");
  settle(300);
  EXPECT_FALSE(gtk_window_is_maximized(window()));

  g_object_set(gtk_settings_get_default(), "gtk-titlebar-double-click", "toggle-maximize", nullptr);
  xdotool("mousemove --window %1 200 20 click --repeat 2 --delay 60 1");
  EXPECT_TRUE(until([&] { return gtk_window_is_maximized(window()); }));
}

TEST_F(Chrome, MenuAcceleratorsAndRolesReachTheEngineAndTheFocus) {
  desktop(desktop::SetMenu{sample_menu()});
  GtkWidget* text = gtk_text_new();
  gtk_overlay_add_overlay(host_->overlay(), text);
  gtk_editable_set_text(GTK_EDITABLE(text), "copied");
  gtk_widget_grab_focus(text);
  gtk_editable_select_region(GTK_EDITABLE(text), 0, -1);
  // A widget has the focus only while its window is active too. Being the window's focus widget is
  // enough here, hence the second half.
  ASSERT_TRUE(gtk_widget_has_focus(text) || gtk_window_get_focus(window()) == text);

  // Copy's own shortcut stays with the text; choosing it copies.
  gtk_widget_activate_action(GTK_WIDGET(window()), "vyx.item-2", nullptr);
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  // The clipboard is read only once it offers a string.
  EXPECT_TRUE(until([&] {
    GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
    return formats && gdk_content_formats_contain_gtype(formats, G_TYPE_STRING);
  }));
  const std::optional<std::string> copied = vyx::host::testing::read_clipboard_text(clipboard);
  EXPECT_EQ(copied, "copied");
  // One activation gives exactly one answer. Ids travel as floating point numbers inside an
  // object, so 8 comes back as 8.0.
  EXPECT_EQ(menu(), std::vector<Value>{Value(ValueObject{{"id", Value(8.0)}})});

  // Window accelerators work wherever the focus is.
  xdotool("windowfocus --sync %1 key ctrl+k");
  EXPECT_TRUE(until([&] { return menu().size() == 2; }));
  EXPECT_EQ(menu().back(), Value(ValueObject{{"id", Value(7.0)}}));
  gtk_overlay_remove_overlay(host_->overlay(), text);
}

TEST_F(Chrome, PopupMenusReportTheChoiceAndTheirClosing) {
  desktop(desktop::PopupMenu{{menu_action(MenuAction{.id = 5, .label = "Five"}), menu_separator(),
                              menu_action(MenuAction{.id = 0, .label = "Silent"})},
                             std::pair{40.7f, 30.2f}});
  // The popover is added as the last child of the root view's widget, which is where the tests
  // pick it up.
  GtkWidget* popover = gtk_widget_get_last_child(GTK_WIDGET(surface_->root()));
  ASSERT_TRUE(popover && GTK_IS_POPOVER_MENU(popover));
  GdkRectangle rect;
  ASSERT_TRUE(gtk_popover_get_pointing_to(GTK_POPOVER(popover), &rect));
  // The position is cut down to whole pixels, not rounded: 40.7 becomes 40, where rounding would
  // give 41.
  EXPECT_EQ(rect.x, 40);
  EXPECT_EQ(rect.y, 30);
  EXPECT_TRUE(until([&] { return gtk_widget_get_mapped(popover); }));

  // The choice is reported at once, the closing in a second message with id 0 and "closed" set.
  // The engine can tell the two apart by that field.
  gtk_widget_activate_action(popover, "vyxpopup.item-1", nullptr);
  gtk_popover_popdown(GTK_POPOVER(popover));
  EXPECT_EQ(menu(), std::vector<Value>{Value(ValueObject{{"id", Value(5.0)}})}) << "closing waits for idle";
  EXPECT_TRUE(until([&] { return menu().size() == 2; }));
  EXPECT_EQ(menu().back(), Value(ValueObject{{"id", Value(0.0)}, {"closed", Value(true)}}));
  // After closing, the popover is no longer in the root. The old pointer is only compared here and
  // must not be used any more.
  EXPECT_NE(gtk_widget_get_last_child(GTK_WIDGET(surface_->root())), popover);

  // An item with id 0 sends nothing of its own.
  desktop(desktop::PopupMenu{{menu_action(MenuAction{.id = 0, .label = "Silent"})}, std::nullopt});
  popover = gtk_widget_get_last_child(GTK_WIDGET(surface_->root()));
  ASSERT_TRUE(popover && GTK_IS_POPOVER_MENU(popover));
  gtk_widget_activate_action(popover, "vyxpopup.item-1", nullptr);
  gtk_popover_popdown(GTK_POPOVER(popover));
  EXPECT_TRUE(until([&] { return menu().size() == 3; }));
  // Had the silent item sent a message, that would be the third one here and the closing only the
  // fourth.
  EXPECT_EQ(menu().back(), Value(ValueObject{{"id", Value(0.0)}, {"closed", Value(true)}}));
}

// A popup holds the pointer and keyboard while open, and GDK reports the end
// of that grab with the next press, on the popup's surface, to the widget
// that has the focus again. It is not the window's grab: the first click
// after a popup closed presses the button, whichever popup it was and however
// it closed.
TEST_F(Chrome, TheFirstClickAfterAPopupClosedPresses) {
  constexpr uint32_t kButton = 10;
  constexpr uint32_t kField = 20;
  EventMask press;
  for (ViewEventKind k : {ViewEventKind::Press, ViewEventKind::PressIn, ViewEventKind::PressOut}) press.set(k);
  // The areas must not overlap, since each click is meant for one of them. The button covers (0,
  // 200) to (150, 260), with its middle at (75, 230); the field covers (0, 60) to (200, 100); the
  // menu button sits in the top right corner around (390, 10). The click at (300, 150) that closes
  // popups hits none of them.
  apply(op::CreateView{kButton, ViewKind::Plain});
  apply(op::InsertChild{.parent = 1, .child = kButton});
  apply(op::SetFrame{.x = 0, .y = 200, .width = 150, .height = 60, .id = kButton});
  apply(op::SetEventMask{press, kButton});
  apply(op::CreateView{kField, ViewKind::TextInput});
  apply(op::InsertChild{.parent = 1, .child = kField});
  apply(op::SetFrame{.x = 0, .y = 60, .width = 200, .height = 40, .id = kField});
  apply(op::SetTextInputProps{std::make_shared<TextFieldProps>(), kField});
  apply(op::SetTextInputLayout{{0, 0, 200, 40}, kField});
  // A menu button of the window's own, beside the views.
  GtkWidget* menu_button = gtk_menu_button_new();
  GMenu* model = g_menu_new();
  g_menu_append(model, "Settings", "win.none");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), G_MENU_MODEL(model));
  g_object_unref(model);
  gtk_widget_set_halign(menu_button, GTK_ALIGN_END);
  gtk_widget_set_valign(menu_button, GTK_ALIGN_START);
  gtk_overlay_add_overlay(host_->overlay(), menu_button);
  settle();
  VyxView* field = surface_->applier.borrow()->registry.find(kField);
  ASSERT_TRUE(field);
  GtkWidget* text = text_field_widget(field);
  ASSERT_TRUE(text);

  // Searches the window's widget tree level by level for a mapped popover. Popovers are children
  // of the widget they belong to, so this finds any of the popups without knowing which widget
  // opened it.
  auto popover_open = [&] {
    std::vector<GtkWidget*> level{GTK_WIDGET(window())};
    while (!level.empty()) {
      std::vector<GtkWidget*> next;
      for (GtkWidget* w : level) {
        if (GTK_IS_POPOVER(w) && gtk_widget_get_mapped(w)) return true;
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) next.push_back(c);
      }
      level = std::move(next);
    }
    return false;
  };
  const auto views_menu = [&] {
    desktop(desktop::PopupMenu{{menu_action(MenuAction{.id = 5, .label = "Five"})}, std::pair{40.f, 30.f}});
  };
  // "menu.popup" is the text widget's own action for its context menu.
  const auto field_menu = [&] { gtk_widget_activate_action(text, "menu.popup", nullptr); };
  const auto button_menu = [&] { xdotool("mousemove --window %1 390 10 click 1"); };
  const std::string escape = "key Escape";
  const std::string click_away = "mousemove --window %1 300 150 click 1";
  struct Case {
    const char* name;
    std::function<void()> open;
    // Refers to one of the two strings above, which must outlive the list of cases.
    const std::string& close;  // what closes the popup, as xdotool sends it
  };
  const std::vector<Case> cases = {
      {"the views' menu, Escape", views_menu, escape},
      {"the views' menu, clicked away", views_menu, click_away},
      {"a text field's menu, clicked away", field_menu, click_away},
      {"a menu button's menu, Escape", button_menu, escape},
      {"a menu button's menu, clicked away", button_menu, click_away},
  };
  ASSERT_TRUE(testing::focus_for_keys(window(), title_));
  for (const Case& c : cases) {
    c.open();
    ASSERT_TRUE(until(popover_open)) << c.name;
    xdotool(c.close);
    ASSERT_TRUE(until([&] { return !popover_open(); })) << c.name;
    // Throws away what opening and closing the popup produced, so that only the click that follows
    // is compared.
    events();
    // A person's click: GTK takes the press before the button comes up.
    xdotool("mousemove --window %1 75 230 mousedown 1");
    testing::take_display_events();
    xdotool("mouseup 1");
    std::vector<std::string> got;
    // events() hands out each event once, so the pieces are gathered in got. An onPressOut at the
    // end stops the wait too: a press that never becomes a click then fails at once and does not
    // use up the ten seconds.
    run_until(
        [&] {
          for (std::string& e : events()) got.push_back(std::move(e));
          return !got.empty() && (got.back() == "onPress@10" || got.back() == "onPressOut@10");
        },
        std::chrono::seconds(10));
    // The whole list is compared, so a lost press, a second one or another order fails as well.
    EXPECT_EQ(got, (std::vector<std::string>{"onPressIn@10", "onPressOut@10", "onPress@10"})) << c.name;
  }
  gtk_overlay_remove_overlay(host_->overlay(), menu_button);
}

TEST_F(Chrome, TitleAndDefaultSize) {
  desktop(desktop::SetTitle{"Meshes"});
  EXPECT_STREQ(gtk_window_get_title(window()), "Meshes");
  gtk_window_set_title(window(), title_.c_str());
  gtk_window_set_default_size(window(), 400, 300);
  // Only the height is given: the width must keep its 400, and 512.5 is rounded up to 513.
  desktop(desktop::SetFrame{.height = 512.5f});
  int w = 0, h = 0;
  gtk_window_get_default_size(window(), &w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 513);
  desktop(desktop::SetFrame{.x = 5, .y = 5});
  gtk_window_get_default_size(window(), &w, &h);
  EXPECT_EQ(h, 513) << "a position alone changes nothing";
}

}  // namespace
}  // namespace vyx::host
