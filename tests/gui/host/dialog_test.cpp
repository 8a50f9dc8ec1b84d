// In-window prompts on the test display: their layout, focus, keyboard and
// dismissal, the one answer at node 1, and how they follow the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/system/dialog_style.hpp"
#include "host/gtk/gtk_compat.hpp"
#include "host/surface.hpp"
#include "host/system/system.hpp"
#include "host/system/system_dialog.hpp"
#include "tests/support/batch_surface.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host {
namespace {

using testing::run_until;
using ButtonStyle = DialogButtonStyle;

// Lists direct children in sibling order, so tests can check structure by index. The pointers are
// borrowed and hold no reference.
std::vector<GtkWidget*> children(GtkWidget* w) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) out.push_back(c);
  return out;
}

// A widget that is not a button becomes "?", so a label or separator in the wrong place shows up
// as a readable mismatch. A button passed here needs a label, since a std::string cannot be built
// from null.
std::vector<std::string> labels(const std::vector<GtkWidget*>& buttons) {
  std::vector<std::string> out;
  for (GtkWidget* b : buttons) out.emplace_back(GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : "?");
  return out;
}

class Prompts : public testing::BatchSurface {
 protected:
  void SetUp() override {
    BatchSurface::SetUp();
    // The display keeps the provider once it is added, so the static initialiser adds it a single
    // time even when several tests share the process.
    static GtkCssProvider* style = [] {
      GtkCssProvider* provider = gtk_css_provider_new();
      compat::load_css(provider, dialog_css());
      gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      return provider;
    }();
    ASSERT_TRUE(style);
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    ASSERT_TRUE(window_->settle(root()));
    // The width checks rest on this number: an alert card gets 300 - 32 = 268 and a sheet column
    // 300 - 16 = 284.
    ASSERT_EQ(surface_->display.root_width, 300);
  }

  GtkWidget* root() { return GTK_WIDGET(surface_->root()); }
  // Prompts are opened through the host command, so the encoding done by dialog_value is exercised
  // along with the widgets.
  void show(Dialog d) { run_host_command(*surface_, cmd::Dialog{.dialog = dialog_value(d)}); }
  // The newest backdrop on the root.
  GtkWidget* backdrop() {
    // Prompts are kept at the end of the root's children, so the last child is the topmost one.
    // When something else is last, the result is null.
    GtkWidget* last = gtk_widget_get_last_child(root());
    return last && gtk_widget_has_css_class(last, "vyx-dialog-backdrop") ? last : nullptr;
  }
  // Focus is held by the window, so this asks the GtkRoot above the surface. It is null when
  // nothing has the focus.
  GtkWidget* focus() { return gtk_root_get_focus(gtk_widget_get_root(root())); }

  // onDialog answers as (id, index).
  std::vector<std::pair<double, double>>& answers() {
    // Draining the mailbox empties it, so new answers are appended to answers_ and each call
    // returns the full history of the test. Messages of other kinds are dropped here.
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      auto* e = m ? m->get<msg::ViewEvent>() : nullptr;
      if (!e || e->kind != static_cast<uint32_t>(ViewEventKind::Dialog)) continue;
      EXPECT_EQ(e->node, 1u);
      // A missing field reads as -2, because -1 is a real index: it stands for a dismissal without
      // a button.
      answers_.emplace_back(e->value.field("id")->as_number().value_or(-2),
                            e->value.field("index")->as_number().value_or(-2));
    }
    return answers_;
  }

  // Emits the signal straight on the backdrop's key controllers, so the result does not depend on
  // which widget has the keyboard focus. The handler must report the key as handled, even when the
  // prompt does nothing with it.
  void press_key(GtkWidget* backdrop, guint keyval, GdkModifierType state = GdkModifierType(0)) {
    // The model is a new reference and so is each item taken from it, which is why both are
    // released below.
    GListModel* controllers = gtk_widget_observe_controllers(backdrop);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
      if (GTK_IS_EVENT_CONTROLLER_KEY(c)) {
        gboolean handled = FALSE;
        g_signal_emit_by_name(c, "key-pressed", keyval, 0u, state, &handled);
        EXPECT_TRUE(handled) << keyval;
      }
      g_object_unref(c);
    }
    g_object_unref(controllers);
  }
  // A primary-button release at a point of the backdrop.
  void release_at(GtkWidget* backdrop, double x, double y) {
    GListModel* controllers = gtk_widget_observe_controllers(backdrop);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
      // The 1 is the press count. The release is emitted with no press before it, and x and y are
      // in the backdrop's coordinates.
      if (GTK_IS_GESTURE_CLICK(c)) g_signal_emit_by_name(c, "released", 1, x, y);
      g_object_unref(c);
    }
    g_object_unref(controllers);
  }
  // Converts a point from widget's coordinates to target's. This fails when the two share no
  // ancestor, and it needs a finished layout to give useful numbers.
  graphene_point_t point_in(GtkWidget* widget, GtkWidget* target, float x, float y) {
    graphene_point_t in{x, y}, out{};
    EXPECT_TRUE(gtk_widget_compute_point(widget, target, &in, &out));
    return out;
  }

  // SetUp points the surface's engine sender at this mailbox, so what the host would tell the
  // engine can be read back by answers() with no engine running.
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::vector<std::pair<double, double>> answers_;
};

// Four buttons are stacked at full width, while three sit in a row at the end. The card's children
// are expected in a fixed order: title, message, button container.
TEST_F(Prompts, AlertButtonsRowOrStackAndTheLastDefaultTakesTheFocus) {
  struct Case {
    std::vector<DialogButton> buttons;
    GtkOrientation orientation;
    GtkAlign halign;
    int default_index;  // -1: none, the first button takes the focus
  };
  // In the first case A and C both have the default style, and C at index 2 wins as the later one.
  // In the second case no button is a default, so the focus falls to A although it is a cancel
  // button.
  const std::vector<Case> cases = {
      {{{"A", ButtonStyle::Default}, {"B", ButtonStyle::Cancel}, {"C", ButtonStyle::Default}, {"D", ButtonStyle::Destructive}},
       GTK_ORIENTATION_VERTICAL, GTK_ALIGN_FILL, 2},
      {{{"A", ButtonStyle::Cancel}, {"B", ButtonStyle::Destructive}, {"C", ButtonStyle::Cancel}}, GTK_ORIENTATION_HORIZONTAL,
       GTK_ALIGN_END, -1},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    // The first prompt is still open when the second is shown, so the lookup below has to find the
    // newer backdrop on top of it.
    show(Dialog{.id = id++, .title = "T", .message = "M", .buttons = c.buttons});
    GtkWidget* card = gtk_widget_get_first_child(backdrop());
    ASSERT_TRUE(gtk_widget_has_css_class(card, "vyx-dialog-card"));
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(card)), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
    std::vector<GtkWidget*> parts = children(card);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(gtk_widget_has_css_class(parts[0], "vyx-dialog-title"));
    EXPECT_TRUE(gtk_widget_has_css_class(parts[1], "vyx-dialog-message"));
    GtkWidget* row = parts[2];
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(row)), c.orientation);
    EXPECT_EQ(gtk_widget_get_halign(row), c.halign);
    std::vector<GtkWidget*> buttons = children(row);
    ASSERT_EQ(buttons.size(), c.buttons.size());
    // A default-style button that lost to a later one carries none of the three classes: A in the
    // first case looks like a plain button.
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(gtk_widget_has_css_class(buttons[i], "cancel"), c.buttons[i].style == ButtonStyle::Cancel);
      EXPECT_EQ(gtk_widget_has_css_class(buttons[i], "destructive"), c.buttons[i].style == ButtonStyle::Destructive);
      EXPECT_EQ(gtk_widget_has_css_class(buttons[i], "default"), static_cast<int>(i) == c.default_index) << i;
    }
    // With no default the index is -1, and the maximum with 0 turns that into the first button.
    EXPECT_EQ(focus(), buttons[std::max(c.default_index, 0)]);
    ASSERT_TRUE(window_->settle(root()));
    // Bounds are used because gtk_widget_get_width leaves out the CSS padding, while the card's
    // limit of 268 includes it.
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(card, card, &bounds));
    EXPECT_EQ(bounds.size.width, 268) << "the width the window allows";
  }
}

// A sheet holds a column of cards: the title and the ordinary buttons form one group, and the
// cancel button gets a card to itself below.
TEST_F(Prompts, SheetsKeepTheCancelButtonApart) {
  show(Dialog{.id = 1, .buttons = {{"Cancel", ButtonStyle::Cancel}}, .sheet = true});
  std::vector<GtkWidget*> cards = children(gtk_widget_get_first_child(backdrop()));
  ASSERT_EQ(cards.size(), 1u) << "an empty group is not shown";
  // With no title and no other button there is nothing for the group, so the cancel card is the
  // first and also takes the focus.
  EXPECT_EQ(labels(children(cards[0])), std::vector<std::string>{"Cancel"});
  EXPECT_EQ(focus(), children(cards[0])[0]);

  show(Dialog{.id = 2,
              .title = "Share",
              .buttons = {{"Copy", ButtonStyle::Default}, {"Cancel", ButtonStyle::Cancel}, {"Delete", ButtonStyle::Destructive}},
              .sheet = true});
  GtkWidget* column = gtk_widget_get_first_child(backdrop());
  EXPECT_EQ(gtk_widget_get_valign(column), GTK_ALIGN_END);
  cards = children(column);
  ASSERT_EQ(cards.size(), 2u);
  std::vector<GtkWidget*> group = children(cards[0]);
  // Four children: the title label, a separator, then the two buttons that are not the cancel
  // button.
  ASSERT_EQ(group.size(), 4u);
  EXPECT_TRUE(GTK_IS_LABEL(group[0]));
  EXPECT_EQ(gtk_label_get_justify(GTK_LABEL(group[0])), GTK_JUSTIFY_CENTER);
  EXPECT_TRUE(GTK_IS_SEPARATOR(group[1]));
  // Cancel stood between these two in the request. Taking it out makes Delete the second button of
  // its card, but its index in the request is still 2.
  EXPECT_EQ(labels({group[2], group[3]}), (std::vector<std::string>{"Copy", "Delete"}));
  EXPECT_EQ(labels(children(cards[1])), std::vector<std::string>{"Cancel"});
  EXPECT_EQ(focus(), group[2]);

  // The group answers with the button's place among all buttons.
  g_signal_emit_by_name(group[3], "clicked");
  EXPECT_EQ(answers(), (std::vector<std::pair<double, double>>{{2, 2}}));
}

// The walk starts at B, the last default, and goes B, C, A, C, B. Tab and Right move forwards;
// left-tab and Up move backwards.
TEST_F(Prompts, KeysWalkTheButtonsAndEscapeCancels) {
  show(Dialog{.id = 4, .buttons = {{"A", ButtonStyle::Default}, {"B", ButtonStyle::Default}, {"C", ButtonStyle::Cancel}}});
  GtkWidget* b = backdrop();
  // Without a title or message, the button container is still the card's last child.
  std::vector<GtkWidget*> buttons = children(gtk_widget_get_last_child(gtk_widget_get_first_child(b)));
  ASSERT_EQ(focus(), buttons[1]);
  press_key(b, GDK_KEY_Tab);
  EXPECT_EQ(focus(), buttons[2]);
  press_key(b, GDK_KEY_Right);
  EXPECT_EQ(focus(), buttons[0]) << "wraps around";
  // Shift+Tab usually arrives from the keymap as this key value. Plain Tab with the shift state is
  // tried further down, so both forms have to go backwards.
  press_key(b, GDK_KEY_ISO_Left_Tab);
  EXPECT_EQ(focus(), buttons[2]);
  press_key(b, GDK_KEY_Up);
  EXPECT_EQ(focus(), buttons[1]);
  // Without a focused button, backwards starts at the last one.
  gtk_window_set_focus(window_->window(), nullptr);
  press_key(b, GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(focus(), buttons[2]);

  // Escape answers the cancel button even on a prompt that is not cancelable.
  press_key(b, GDK_KEY_Escape);
  // The second press goes to the same backdrop, which has already answered. It must still be
  // handled, but must not add a second answer.
  press_key(b, GDK_KEY_Escape);
  EXPECT_EQ(answers(), (std::vector<std::pair<double, double>>{{4, 2}}));

  // This prompt has neither a cancel button nor the cancelable flag, so Escape has nothing to
  // answer with, and the count stays at the one answer from prompt 4.
  show(Dialog{.id = 5, .buttons = {{"OK", ButtonStyle::Default}}});
  press_key(backdrop(), GDK_KEY_Escape);
  EXPECT_TRUE(answers().size() == 1) << "Escape on a prompt that cannot be cancelled is swallowed";
  // With no buttons, cancelable alone is enough for Escape, and the answer carries index -1.
  // Prompt 5 is still open beneath this one.
  show(Dialog{.id = 6, .cancelable = true});
  press_key(backdrop(), GDK_KEY_Escape);
  EXPECT_EQ(answers().back(), (std::pair<double, double>{6, -1}));
}

TEST_F(Prompts, ReleasesOutsideTheContentDismissCancelablePrompts) {
  show(Dialog{.id = 7, .title = "Long enough title", .buttons = {{"OK", ButtonStyle::Default}}, .cancelable = true});
  // The points below are computed from allocated positions, so the layout has to be finished
  // first.
  ASSERT_TRUE(window_->settle(root()));
  GtkWidget* b = backdrop();
  GtkWidget* card = gtk_widget_get_first_child(b);
  GtkWidget* title = gtk_widget_get_first_child(card);
  // A point on the title hits a widget inside the card, which counts as content and leaves the
  // prompt open.
  graphene_point_t on_title = point_in(title, b, 2, 2);
  release_at(b, on_title.x, on_title.y);
  EXPECT_TRUE(answers().empty());
  // The card's padding belongs to the card, a direct child of the backdrop.
  // (Widget coordinates start inside the padding.)
  graphene_point_t on_padding = point_in(card, b, gtk_widget_get_width(card) / 2.0f, -10);
  // Checking what lies under the point first keeps a changed padding from looking like a broken
  // dismissal rule.
  GtkWidget* picked = gtk_widget_pick(b, on_padding.x, on_padding.y, GTK_PICK_DEFAULT);
  ASSERT_EQ(picked, card) << G_OBJECT_TYPE_NAME(picked) << " at " << on_padding.x << "," << on_padding.y;
  release_at(b, on_padding.x, on_padding.y);
  // A release on the card's own padding therefore dismisses a cancelable prompt, just as one on
  // the bare backdrop would.
  EXPECT_EQ(answers(), (std::vector<std::pair<double, double>>{{7, -1}}));

  show(Dialog{.id = 8, .buttons = {{"OK", ButtonStyle::Default}}});
  // The point is near the backdrop's corner. The single answer counted afterwards is the one from
  // prompt 7.
  release_at(backdrop(), 1, 1);
  EXPECT_EQ(answers().size(), 1u) << "a prompt that is not cancelable stays";
}

// Opens an alert with a sheet over it, then checks in turn resizing, stacking order, the return of
// the focus and teardown. The steps build on one another, so their order matters.
TEST_F(Prompts, PromptsFollowTheRootAndStayAbove) {
  show(Dialog{.id = 1, .buttons = {{"OK", ButtonStyle::Default}}});
  GtkWidget* alert = backdrop();
  GtkWidget* alert_card = gtk_widget_get_first_child(alert);
  show(Dialog{.id = 2, .buttons = {{"Go", ButtonStyle::Default}}, .sheet = true});
  GtkWidget* sheet = backdrop();
  GtkWidget* sheet_column = gtk_widget_get_first_child(sheet);

  auto width_request = [](GtkWidget* w) {
    int width = 0;
    gtk_widget_get_size_request(w, &width, nullptr);
    return width;
  };
  // At 300 the margins decide: 300 - 32 = 268 for the alert and 300 - 16 = 284 for the sheet. At
  // 1000 the upper limits decide, 340 and 420.
  apply_width_requests(*surface_, 300, 200);
  EXPECT_EQ(width_request(alert_card), 268);
  EXPECT_EQ(width_request(sheet_column), 284);
  apply_width_requests(*surface_, 1000, 700);
  EXPECT_EQ(width_request(alert_card), 340);
  EXPECT_EQ(width_request(sheet_column), 420);
  ASSERT_TRUE(window_->settle(root()));
  // Unlike their contents, the backdrops take the full size of the root, and the covered prompt is
  // resized along with the top one.
  EXPECT_EQ(gtk_widget_get_width(alert), 1000);
  EXPECT_EQ(gtk_widget_get_height(sheet), 700);

  // A view added by a batch goes under the prompts again, in their order.
  GtkWidget* view = GTK_WIDGET(testing::test_view(50, {0, 0, 10, 10}, ViewKind::Plain, root()));
  // The new view is a child of the root and would otherwise be above the prompts. This call moves
  // them back to the end without swapping the alert and the sheet.
  top_overlay_child(*surface_);
  std::vector<GtkWidget*> order = children(root());
  ASSERT_GE(order.size(), 3u);
  // The root may have other children, so just the last three are compared.
  EXPECT_EQ(std::vector<GtkWidget*>(order.end() - 3, order.end()), (std::vector<GtkWidget*>{view, alert, sheet}));

  // Answering the top prompt gives the focus back to the one below.
  GtkWidget* ok = gtk_widget_get_last_child(gtk_widget_get_last_child(alert_card));
  GtkWidget* go = gtk_widget_get_first_child(gtk_widget_get_first_child(sheet_column));
  ASSERT_EQ(focus(), go);
  g_signal_emit_by_name(go, "clicked");
  EXPECT_EQ(focus(), ok);
  // The entry is gone as soon as the click handler returns; no main loop turn is needed for the
  // list to shrink or the focus to move.
  EXPECT_EQ(surface_->prompts.borrow()->size(), 1u);

  // A torn-down surface takes its prompts away without answering.
  std::vector<OpenPrompt> taken = take_open_dialogs(*surface_);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].backdrop.get(), alert);
  EXPECT_TRUE(surface_->prompts.borrow()->empty());
  // The single answer came from the Go button, so taking the alert away added none.
  EXPECT_EQ(answers().size(), 1u);
  // The test added this view itself, so it detaches it before the root is destroyed.
  gtk_widget_unparent(view);
}

// Real clicks, so this suite runs alone.
TEST_F(Prompts, AClickAnswersOnceAndTheBackdropFadesAway) {
  // Spawning fails when xdotool is not installed, and the test is then skipped.
  gchar* out = nullptr;
  if (!g_spawn_command_line_sync("xdotool version", &out, nullptr, nullptr, nullptr)) GTEST_SKIP();
  g_free(out);
  // The process id makes the title unique, so the search below cannot pick the window of another
  // test process.
  const std::string title = "dialog-test-" + std::to_string(getpid());
  gtk_window_set_title(window_->window(), title.c_str());

  show(Dialog{.id = 9, .title = "Quit?", .buttons = {{"Stay", ButtonStyle::Cancel}, {"Quit", ButtonStyle::Default}}});
  GtkWidget* b = backdrop();
  ASSERT_TRUE(b);
  // Read before the main loop runs again, so this is the starting value of the fade.
  EXPECT_EQ(gtk_widget_get_opacity(b), 0) << "fades in";
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_opacity(b) == 1; }));
  // Quit is the default button and so has the focus, which saves searching the card for it.
  GtkWidget* quit = focus();
  ASSERT_TRUE(quit && GTK_IS_BUTTON(quit));
  graphene_point_t at = point_in(quit, GTK_WIDGET(window_->window()), 5, 5);
  // The point is in window coordinates, cut to whole pixels, which is why it is taken 5 pixels
  // inside the button and not on its edge.
  const std::string click = "xdotool search --sync --name " + title + " mousemove --window %1 " +
                            std::to_string(static_cast<int>(at.x)) + " " + std::to_string(static_cast<int>(at.y)) +
                            " click 1";
  // The extra reference keeps the backdrop alive after it is taken off the root, so its parent and
  // opacity can still be read below.
  g_object_ref(b);
  ASSERT_TRUE(g_spawn_command_line_sync(click.c_str(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(run_until([&] { return !answers().empty(); }));
  // Input is turned off as soon as the answer is given, while the backdrop is still fading.
  EXPECT_FALSE(gtk_widget_get_can_target(b));
  // A second click during the fade reaches nothing.
  ASSERT_TRUE(g_spawn_command_line_sync(click.c_str(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_parent(b) == nullptr; }));
  EXPECT_EQ(answers(), (std::vector<std::pair<double, double>>{{9, 1}}));
  // Near-zero opacity at removal shows that the fade ran to its end and was not cut short.
  EXPECT_LT(gtk_widget_get_opacity(b), 0.01);
  g_object_unref(b);
}

TEST_F(Prompts, ReducedMotionShowsAtOnceAndUnmappedPromptsCloseAtOnce) {
  // Set before the prompt opens, because it decides whether the backdrop starts transparent or
  // fully visible.
  surface_->display.reduce_motion = true;
  show(Dialog{.id = 3, .buttons = {{"OK", ButtonStyle::Default}}});
  GtkWidget* b = backdrop();
  EXPECT_EQ(gtk_widget_get_opacity(b), 1);
  GtkWidget* ok = focus();
  ASSERT_TRUE(ok && GTK_IS_BUTTON(ok));
  // Hiding the backdrop unmaps it. The parent is checked right after the click with no main loop
  // turn between, so closing has to happen inside the click handler.
  gtk_widget_set_visible(b, FALSE);
  g_object_ref(b);
  g_signal_emit_by_name(ok, "clicked");
  EXPECT_EQ(gtk_widget_get_parent(b), nullptr);
  EXPECT_EQ(answers(), (std::vector<std::pair<double, double>>{{3, 0}}));
  g_object_unref(b);
}

}  // namespace
}  // namespace vyx::host
