// Keyboard shortcuts with real key events through xdotool on the test
// display (US layout): one command per press unless repeat is asked for,
// held back while a text field has the focus, shifted key names.
#include "host/input/keymap.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/surface.hpp"
#include "tests/support/batch_surface.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

// Sends real key presses to a focused window and checks which shortcut ids come back as commands.
// install() hands the surface a new set of shortcuts, keys() runs xdotool and lets GTK take the
// events, and commands() drains the mailbox into a list that grows over the test, so expectations
// name the whole sequence so far. The window must have the keyboard focus before the first key is
// sent, which SetUp sees to. Accelerator texts are checked directly, without keys.
ShortcutSpec key(char32_t c, uint32_t id) { return ShortcutSpec{.character = c, .id = id}; }

class Shortcuts : public testing::BatchSurface {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before the surface exists, but googletest still calls TearDown,
    // which is why that one tests surface_ first.
    if (!testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
    BatchSurface::SetUp();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    ASSERT_TRUE(testing::focus_for_keys(window_->window(), "keymap-test"));
  }
  void TearDown() override {
    // The text field was parented by hand, so it has to be unparented by hand before the root view
    // goes; GTK warns about a widget that is finalized with children left.
    if (text_) gtk_widget_unparent(text_);
    if (surface_) BatchSurface::TearDown();
  }

  // Replaces the earlier set and does not add to it.
  void install(std::vector<ShortcutSpec> specs) {
    set_view_shortcuts(*surface_, std::make_shared<const std::vector<ShortcutSpec>>(std::move(specs)));
  }
  // Sends the keys, then lets GTK read them.
  void keys(const std::string& args) {
    ASSERT_TRUE(testing::xdotool(args));
    testing::take_display_events();
  }
  std::vector<double> commands() {
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      if (!m) continue;
      // Lets through the one event kind that shortcuts send, with the shortcut's id as its number.
      // A value that is no number becomes -1 and so fails the comparison instead of vanishing.
      if (auto* e = m->get<msg::ViewEvent>(); e && e->kind == 49) {
        EXPECT_EQ(e->node, 1u);
        commands_.push_back(e->value.as_number().value_or(-1));
      }
    }
    return commands_;
  }
  // Runs the action of the root view's first shortcut as a held key would.
  void repeat_first_shortcut(int times) {
    // The list and the items taken from it are references owned here, hence the unref calls. The
    // loop stops at the first shortcut controller it finds.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(surface_->root()));
    GtkShortcut* shortcut = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !shortcut; ++i) {
      GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
      if (GTK_IS_SHORTCUT_CONTROLLER(c)) {
        GListModel* items = G_LIST_MODEL(c);
        // The first spec stands last in the controller, behind the later ones. That order also
        // lets the later of two duplicates win.
        shortcut = GTK_SHORTCUT(g_list_model_get_item(items, g_list_model_get_n_items(items) - 1));
      }
      g_object_unref(c);
    }
    g_object_unref(controllers);
    ASSERT_TRUE(shortcut);
    for (int i = 0; i < times; ++i) {
      // The action has to report the key as handled even when it sends no command; otherwise a
      // held key would go on to other handlers.
      EXPECT_TRUE(gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut), GtkShortcutActionFlags(0),
                                               GTK_WIDGET(surface_->root()), nullptr));
    }
    g_object_unref(shortcut);
  }
  void focus_text_field() {
    text_ = gtk_text_new();
    gtk_widget_set_parent(text_, GTK_WIDGET(surface_->root()));
    ASSERT_TRUE(gtk_widget_grab_focus(text_));
  }

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::vector<double> commands_;
  GtkWidget* text_ = nullptr;
};

TEST_F(Shortcuts, AcceleratorTexts) {
  GdkDisplay* display = gdk_display_get_default();
  auto shifted = [](ShortcutSpec s) {
    s.shift = true;
    return s;
  };
  // No accelerator text means that the shortcut cannot be typed as written on this layout: there
  // is no key for the accented letter, and an exclamation mark needs a Shift that the spec does
  // not ask for. With Shift, the digit 1 takes the name of the character it produces.
  struct Case {
    ShortcutSpec spec;
    std::optional<std::string> accel;
  } cases[] = {
      {shifted(key('1', 1)), "<Shift>exclam"},
      {shifted(ShortcutSpec{.key_kind = KeyKind::Tab}), "<Shift>ISO_Left_Tab"},
      {shifted(ShortcutSpec{.control = true, .character = 'a'}), "<Control><Shift>a"},
      {ShortcutSpec{.alt = true, .meta = true, .character = '/'}, "<Alt><Super>slash"},
      {ShortcutSpec{.key_kind = KeyKind::Function, .function_number = 5}, "F5"},
      {ShortcutSpec{.key_kind = KeyKind::PageDown}, "Page_Down"},
      {key(U'\u00e9', 1), std::nullopt},
      {key('!', 1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_accelerator(c.spec, display), c.accel) << c.accel.value_or("none");
}

// Auto-repeat is a run of presses without a release in between; the test
// display has no auto-repeat, so the repeats activate the shortcut directly.
TEST_F(Shortcuts, OncePerPressUnlessRepeat) {
  ShortcutSpec save{.control = true, .character = 's', .id = 7};
  // The last entry has no key on this layout. It must be passed over without keeping the other two
  // from working.
  install({save, {.key_kind = KeyKind::Escape, .id = 8}, key(U'\u00e9', 9)});
  keys("keydown ctrl+s");
  // Three activations while the key is still down add nothing. The release below ends the press,
  // and the next one counts again.
  repeat_first_shortcut(3);
  keys("keyup s keyup ctrl");
  EXPECT_EQ(commands(), (std::vector<double>{7}));
  keys("key ctrl+s key Escape");
  EXPECT_EQ(commands(), (std::vector<double>{7, 7, 8}));

  save.repeat = true;
  install({save});
  keys("keydown ctrl+s");
  repeat_first_shortcut(2);
  keys("keyup s keyup ctrl");
  // One press and two repeats add three more sevens to the earlier 7, 7, 8.
  EXPECT_EQ(commands(), (std::vector<double>{7, 7, 8, 7, 7, 7}));
}

TEST_F(Shortcuts, TextFocusHoldsBackUnlessAllowed) {
  focus_text_field();
  install({{.control = true, .character = 's', .id = 7}});
  keys("key ctrl+s");
  EXPECT_TRUE(commands().empty());

  // The focus has not moved; the flag on this one shortcut makes the difference.
  install({{.control = true, .character = 's', .id = 7, .allow_in_text = true}});
  keys("key ctrl+s");
  EXPECT_EQ(commands(), (std::vector<double>{7}));
}

TEST_F(Shortcuts, ShiftedDigitAndLaterDuplicateFirst) {
  install({{.shift = true, .character = '1', .id = 1}, key('k', 2), key('k', 3)});
  keys("key shift+1 key k");
  EXPECT_EQ(commands(), (std::vector<double>{1, 3}));
  clear_view_shortcuts(*surface_);
  keys("key k");
  // After clearing, k adds nothing to the list.
  EXPECT_EQ(commands(), (std::vector<double>{1, 3}));
}

TEST_F(Shortcuts, SurfaceShortcutWinsOverMenuAccelerator) {
  install({{.control = true, .character = 's', .id = 7}});
  int menu_runs = 0;
  GtkShortcutAction* menu_action = gtk_callback_action_new(
      [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return TRUE;
      },
      &menu_runs, nullptr);
  GtkEventController* menu = gtk_shortcut_controller_new();
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(menu), GTK_SHORTCUT_SCOPE_LOCAL);
  // Menus see the key before the root view does.
  gtk_event_controller_set_propagation_phase(menu, GTK_PHASE_CAPTURE);
  // Ctrl+S is also a surface shortcut and Ctrl+M is not, so the guard has to hold back the first
  // and let the second through to the menu action.
  for (const char* accel : {"<Control>s", "<Control>m"}) {
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(menu),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accel),
                         guard_window_accelerator(*surface_, GTK_SHORTCUT_CONTROLLER(menu), menu_action)));
  }
  g_object_unref(menu_action);
  gtk_widget_add_controller(GTK_WIDGET(window_->window()), menu);

  keys("key ctrl+s");
  EXPECT_EQ(commands(), (std::vector<double>{7}));
  EXPECT_EQ(menu_runs, 0);
  keys("key ctrl+m");
  EXPECT_EQ(menu_runs, 1);
  // The menu action counts into a local variable, so its controller has to leave the window before
  // that variable goes out of scope.
  gtk_widget_remove_controller(GTK_WIDGET(window_->window()), menu);
}

}  // namespace
}  // namespace vyx::host
