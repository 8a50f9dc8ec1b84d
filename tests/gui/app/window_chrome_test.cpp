// The window chrome on the test display: the style sheets as GTK parses and
// applies them, the theme carrier search, the header bar's settings mode,
// the Tab hand-off into the header bar, and the shell's page actions.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <variant>

#include "core/base/clock.hpp"
#include "host/gtk/gtk_compat.hpp"
#include "host/system/system_display.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/native/chrome.hpp"
#include "src/app/native/header_bar.hpp"
#include "src/app/native/window_css.hpp"
#include "src/app/native/window_shell.hpp"
#include "src/app/view/buttons.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using vyx::host::testing::run_until;

// Checks the window chrome on live GTK widgets and reads the outcome back from GTK: CSS classes,
// computed colours, visibility, focus and the clipboard. Header tests build a bar first and hand
// it to a small window wrapper, which shows it and waits for it to be mapped, because the window's
// classes are set on realizing. The shell tests build the whole main window around an empty
// runtime slot instead, and watch what a signal leads to. The registered header bar and the
// pending focus entry live outside the widgets, so tests that touch them have to reset or take
// them.
bool same_colour(const GdkRGBA& got, uint32_t rgb, float alpha = 1) {
  // The tolerance of 0.01 is about two and a half steps of a 255-step channel: rounding passes, a
  // channel three steps off (0.0118) fails.
  auto near = [](float a, float b) { return std::abs(a - b) < 0.01f; };
  // The expected colour is packed as 0xRRGGBB. For 0x1c7d94 the channels are 28, 125 and 148, so
  // about 0.110, 0.490 and 0.580 are wanted.
  return near(got.red, ((rgb >> 16) & 0xff) / 255.0f) && near(got.green, ((rgb >> 8) & 0xff) / 255.0f) &&
         near(got.blue, (rgb & 0xff) / 255.0f) && near(got.alpha, alpha);
}

// A window with a header bar and a page widget, presented and mapped.
struct HeaderWindow {
  // The title bar goes in before the window is presented, since GTK may not accept one on a window
  // that is already visible.
  explicit HeaderWindow(GtkWidget* header) : window(GTK_WINDOW(gtk_window_new())) {
    page = gtk_button_new_with_label("page");
    gtk_window_set_titlebar(window, header);
    gtk_window_set_child(window, page);
    gtk_window_present(window);
    // Presenting does not promise that the window is mapped on return, so the main loop runs until
    // it is.
    run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
  }
  // GTK keeps its own reference to a toplevel, which only gtk_window_destroy gives up. The tests
  // declare the bar before this window, so the window is torn down first.
  ~HeaderWindow() { gtk_window_destroy(window); }
  bool has(const char* css_class) const { return gtk_widget_has_css_class(GTK_WIDGET(window), css_class); }
  GtkWindow* window;
  GtkWidget* page;
};

class ChromeTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to create
  // widgets without a display.
  void SetUp() override { ASSERT_TRUE(vyx::host::testing::init_gtk()); }
};

TEST_F(ChromeTest, StyleSheetsParseCleanlyAndFollowTheDarkClass) {
  // The capture starts before the bar is built, so that parse errors printed while its style
  // sheets load are caught too.
  testing::StderrCapture errors;
  MainHeaderBar bar = build_header_bar();
  HeaderWindow shown(bar.header.get());
  EXPECT_EQ(errors.text().find("corvanta css parse error"), std::string::npos) << errors.text();
  EXPECT_TRUE(shown.has(kWindowClass)) << "the header bar marks its window when realized";
  EXPECT_FALSE(shown.has(kDarkClass));
  EXPECT_TRUE(same_colour(vyx::host::compat::widget_color(bar.mesh), 0x1c7d94));

  // The call is given the header, yet the class is looked for on the window: the header is only
  // the way to find the window.
  apply_window_dark_class(bar.header.get(), true);
  EXPECT_TRUE(shown.has(kDarkClass));
  EXPECT_TRUE(same_colour(vyx::host::compat::widget_color(bar.mesh), 0x58b0c3));
  // The title is white at 85 percent opacity in the dark and black at the same opacity in the
  // light, so alpha is compared as well.
  EXPECT_TRUE(same_colour(vyx::host::compat::widget_color(bar.title), 0xffffff, 0.85f));

  apply_window_dark_class(bar.header.get(), false);
  EXPECT_FALSE(shown.has(kDarkClass));
  // The header must not keep a dark class of its own, or rules below it would stay dark after the
  // window has turned light.
  EXPECT_FALSE(gtk_widget_has_css_class(bar.header.get(), kDarkClass));
  EXPECT_TRUE(same_colour(vyx::host::compat::widget_color(bar.title), 0x000000, 0.85f));
}

TEST_F(ChromeTest, ADialogHeaderCarriesItsDarknessToItsWindow) {
  // Each pass has its own window, destroyed at the end of the loop body, so the light case cannot
  // inherit a class from the dark one.
  for (bool dark : {true, false}) {
    GtkWidget* header = build_dialog_header("Updates", dark);
    HeaderWindow shown(header);
    EXPECT_TRUE(shown.has(kWindowClass));
    EXPECT_EQ(shown.has(kDarkClass), dark);
    // The part before the colon is the start side, which stays empty; the end side has the close
    // button alone.
    EXPECT_STREQ(gtk_header_bar_get_decoration_layout(GTK_HEADER_BAR(header)), ":close");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_header_bar_get_title_widget(GTK_HEADER_BAR(header)))), "Updates");
  }
}

TEST_F(ChromeTest, ABrokenRuleIsReportedByItsBlockAndTheOthersStillApply) {
  // This label never gets a parent, so the test sinks the floating reference and drops it itself
  // at the end.
  GtkWidget* after = g_object_ref_sink(gtk_label_new("after"));
  gtk_widget_add_css_class(after, "corvanta-test-after");
  testing::StderrCapture errors;
  // The returned reference is dropped at once. The green label below shows that the rules go on
  // applying without it.
  g_object_unref(add_css_block(gdk_display_get_default(), "TEST_CSS",
                               "\nlabel.corvanta-test-broken { color: not-a-colour; }\n"
                               "label.corvanta-test-after { color: #00ff00; }\n",
                               700));
  const std::string text = errors.text();
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("corvanta css parse error in TEST_CSS at ", 0), 0u) << text;
  // The first line break has to be the last character, so there is exactly one line. With no
  // output both sides would be npos, and it is the prefix check above that rules that out.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  // The rule that follows the broken one in the same block still has to take effect.
  EXPECT_TRUE(same_colour(vyx::host::compat::widget_color(after), 0x00ff00));
  g_object_unref(after);
}

TEST_F(ChromeTest, TheThemeCarrierIsSearchedFourLevelsDeepInChildOrder) {
  // A chain root > 1 > 2 > 3 > 4: a class on level 4 is out of reach.
  GtkWidget* root = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  // levels[0] is the root itself, so an index equals the depth below the root.
  GtkWidget* levels[5] = {root};
  for (int i = 1; i < 5; ++i) {
    levels[i] = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(levels[i - 1]), levels[i]);
  }
  // The deepest level is marked first and alone, so that the empty result really shows the depth
  // limit and not another match.
  gtk_widget_add_css_class(levels[4], vyx::host::kDarkClass);
  EXPECT_EQ(is_dark_theme(root), std::nullopt);
  gtk_widget_add_css_class(levels[3], vyx::host::kLightClass);
  EXPECT_EQ(is_dark_theme(root), std::optional<bool>(false));

  // Two carriers on one level: the first child wins.
  GtkWidget* dark_sibling = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(dark_sibling, vyx::host::kDarkClass);
  // Prepending under level 2 puts the dark box on level 3 ahead of the light one, so the answer
  // flips from light to dark.
  gtk_box_prepend(GTK_BOX(levels[2]), dark_sibling);
  EXPECT_EQ(is_dark_theme(root), std::optional<bool>(true));
  g_object_unref(root);
}

TEST_F(ChromeTest, SettingsModeHidesTheEndButtonsAndMarksTheHeaderBar) {
  MainHeaderBar bar = build_header_bar();
  GtkWidget* menu = menu_button("Main Menu");
  add_header_button(bar, menu);
  HeaderWindow shown(bar.header.get());
  // Close and Minimize come with the bar, and the menu button just added is the third.
  ASSERT_EQ(bar.end_buttons.size(), 3u);

  apply_header_state(bar, HeaderState{"Settings", true, "Home", true});
  EXPECT_TRUE(gtk_widget_has_css_class(bar.header.get(), kSettingsClass));
  for (GtkWidget* button : bar.end_buttons) EXPECT_FALSE(gtk_widget_get_visible(button));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(bar.title)), "Settings");
  EXPECT_TRUE(gtk_widget_get_visible(bar.mesh));
  EXPECT_TRUE(gtk_widget_get_visible(bar.back));
  // The button is created visible, as GTK widgets are by default, so hiding it is the work of
  // add_header_button.
  GtkWidget* late = gtk_button_new();
  add_header_button(bar, late);
  EXPECT_FALSE(gtk_widget_get_visible(late)) << "a button added in settings mode starts hidden";

  apply_header_state(bar, HeaderState{"Corvanta", false, "", false});
  EXPECT_FALSE(gtk_widget_has_css_class(bar.header.get(), kSettingsClass));
  // Leaving settings mode has to bring the buttons back, not just drop the class.
  for (GtkWidget* button : bar.end_buttons) EXPECT_TRUE(gtk_widget_get_visible(button));
  EXPECT_FALSE(gtk_widget_get_visible(bar.mesh));
  EXPECT_FALSE(gtk_widget_get_visible(bar.back));
}

TEST_F(ChromeTest, TabLeavingThePageEntersTheHeaderBarOrComesBack) {
  MainHeaderBar bar = build_header_bar();
  HeaderWindow shown(bar.header.get());
  gtk_window_set_focus(shown.window, shown.page);
  // Visible focus is switched off beforehand, so that finding it on below proves the hand-off
  // turned it on.
  gtk_window_set_focus_visible(shown.window, FALSE);

  register_header_bar(bar.header.get());
  focus_header_bar(0);
  EXPECT_EQ(gtk_window_get_focus(shown.window), bar.back) << "forward enters at the first header button";
  EXPECT_TRUE(gtk_window_get_focus_visible(shown.window));
  // The header bar took the focus, so nothing may be left waiting for the page.
  EXPECT_EQ(key_focus::take_pending_focus_entry(), std::nullopt);

  // Tab in the header bar is GTK's own while the page has no focus items.
  GtkEventController* keys = gtk_event_controller_key_new();
  // The widget takes ownership of the controller, so the test does not unref it.
  gtk_widget_add_controller(bar.header.get(), keys);
  EXPECT_FALSE(header_bar_tab_key(GTK_EVENT_CONTROLLER_KEY(keys), 0xFF09, 0, GdkModifierType(0), nullptr));

  // Without a registered header bar the move goes straight back to the page.
  register_header_bar(nullptr);
  focus_header_bar(1);
  // The direction 1 arrives unchanged as the pending entry, and taking it leaves nothing behind
  // for the next test.
  EXPECT_EQ(key_focus::take_pending_focus_entry(), std::optional<uint8_t>(1));
}

TEST_F(ChromeTest, WindowControlsActOnTheirWindow) {
  MainHeaderBar bar = build_header_bar();
  HeaderWindow shown(bar.header.get());
  int close_requests = 0;
  g_signal_connect(shown.window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     // Returning TRUE stops GTK's default handler, which would destroy the window
                     // while the test still uses it.
                     return TRUE;
                   }),
                   &close_requests);
  // The end buttons: Close, then Minimize.
  EXPECT_STREQ(gtk_widget_get_tooltip_text(bar.end_buttons[0]), "Close");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(bar.end_buttons[1]), "Minimize");
  // Emitting the signal runs the click handlers directly, without a pointer event.
  g_signal_emit_by_name(bar.end_buttons[0], "clicked");
  EXPECT_EQ(close_requests, 1);
  // A control outside any window does nothing.
  GtkWidget* loose = g_object_ref_sink(window_control_button(static_cast<uint8_t>(WindowControl::Close), 0));
  g_signal_emit_by_name(loose, "clicked");
  EXPECT_EQ(close_requests, 1);
  g_object_unref(loose);
}

TEST_F(ChromeTest, APressOutsideATextFieldClearsTheFocusAndAPressInsideKeepsIt) {
  RuntimeSlot runtime = std::make_shared<std::optional<workflow::WorkflowHandle>>();
  std::shared_ptr<WindowShell> shell = build_main_window_host(runtime, std::make_shared<WeakApplication>(nullptr));
  GtkWidget* content = shell->host->widget();
  GtkWidget* field = gtk_entry_new();
  // Aligned to the start both ways, the field keeps its natural size in the top left corner and
  // leaves the rest of the content empty.
  gtk_widget_set_halign(field, GTK_ALIGN_START);
  gtk_widget_set_valign(field, GTK_ALIGN_START);
  gtk_overlay_add_overlay(shell->host->overlay(), field);
  vyx::host::testing::TestWindow shown(content, 300, 200);
  ASSERT_TRUE(shown.settle(content));

  GtkGesture* press = nullptr;
  GListModel* controllers = gtk_widget_observe_controllers(content);
  // Takes the first click gesture on the content. Each item comes with a reference that is dropped
  // at once; the pointer stays usable because the widget owns its controllers.
  for (guint i = 0; i < g_list_model_get_n_items(controllers) && !press; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_GESTURE_CLICK(controller)) press = GTK_GESTURE(controller);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  ASSERT_NE(press, nullptr);
  (void)key_focus::take_pending_focus_entry();

  // An entry passes the focus on to its inner text widget, so the checks below ask whether there
  // is a focus and not whether it is the field.
  ASSERT_TRUE(gtk_widget_grab_focus(field));
  g_signal_emit_by_name(press, "pressed", 1, 2.0, 2.0);  // on the field's frame
  EXPECT_NE(gtk_window_get_focus(shown.window()), nullptr);
  EXPECT_EQ(key_focus::take_pending_focus_entry(), std::nullopt);

  g_signal_emit_by_name(press, "pressed", 1, 250.0, 150.0);  // empty content
  EXPECT_EQ(gtk_window_get_focus(shown.window()), nullptr);
  // The values 0 and 1 stand for entering the page in a direction; 2 is the one seen when its
  // focus is cleared.
  EXPECT_EQ(key_focus::take_pending_focus_entry(), std::optional<uint8_t>(2)) << "the page's key focus is cleared";
}

// A workflow handle whose commands the test reads.
struct FakeWorkflow {
  // The members are initialized in this order, and each needs the one before: the shared state
  // takes the sender, the handle takes the shared state.
  std::pair<workflow::Sender<workflow::WorkflowCommand>, workflow::Receiver<workflow::WorkflowCommand>> channel =
      workflow::make_channel<workflow::WorkflowCommand>();
  std::shared_ptr<workflow::WorkflowShared> shared =
      std::make_shared<workflow::WorkflowShared>(channel.first, SystemClock::instance(), "/nonexistent", true);
  workflow::WorkflowHandle handle = workflow::make_workflow_handle(shared);
};

TEST_F(ChromeTest, PageActionsWaitForTheWorkflowAndTheBackButtonNavigates) {
  RuntimeSlot runtime = std::make_shared<std::optional<workflow::WorkflowHandle>>();
  std::shared_ptr<WindowShell> shell = build_main_window_host(runtime, std::make_shared<WeakApplication>(nullptr));
  FakeWorkflow fake;

  // Before start-up delivers, actions are dropped, not kept for later.
  g_signal_emit_by_name(shell->header.back, "clicked");
  // Running the loop dry before the slot is filled makes sure the click was handled while there
  // was no workflow.
  run_until([] { return !g_main_context_pending(nullptr); });
  *runtime = fake.handle;
  run_until([] { return !g_main_context_pending(nullptr); });
  EXPECT_FALSE(fake.channel.second.try_receive().has_value());

  g_signal_emit_by_name(shell->header.back, "clicked");
  std::optional<workflow::WorkflowCommand> command;
  // try_receive removes the command from the channel, so the condition stores it in a variable
  // that outlives the wait.
  ASSERT_TRUE(run_until([&] { return (command = fake.channel.second.try_receive()).has_value(); }));
  const auto* show = std::get_if<workflow::command::ShowPage>(&*command);
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->page, 0);

  // Copying text goes to the clipboard and submits nothing.
  view::post_ui_action(shell->view_context.actions->sender, workflow::ui_action::CopyText{"peer-7"});
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  // The clipboard counts as local once this process has set its content, which happens while the
  // loop runs and not within the post.
  ASSERT_TRUE(run_until([&] { return gdk_clipboard_is_local(clipboard); }));
  const std::optional<std::string> copied = vyx::host::testing::read_clipboard_text(clipboard);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, "peer-7");
  EXPECT_FALSE(fake.channel.second.try_receive().has_value());
}

}  // namespace
}  // namespace corvanta::app::native
