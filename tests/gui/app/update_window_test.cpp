// The update window: every view built from a controller set by hand, and the
// whole pipeline in the application as the window shell runs it, against a
// signed feed and a built package on loopback HTTPS and the PackageKit
// stand-in on a private system bus. Runs as the test user; clicks and keys
// on the links and Ctrl+Q go through xdotool, buttons are clicked in-process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/update/release_notes.hpp"
#include "core/update/store_records.hpp"
#include "core/update/update_view_state.hpp"
#include "src/app/native/chrome.hpp"
#include "src/app/native/release_notes_view.hpp"
#include "src/app/native/update_css.hpp"
#include "src/app/native/update_ui.hpp"
#include "src/app/native/update_window.hpp"
#include "src/update/update_store.hpp"
#include "tests/gui/app/widget_probe.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/package_manager_fixture.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/update_rig.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using testing::AppRun;
using testing::accessible_description_is;
using testing::button_labelled;
using testing::find_widget;
using testing::label_with_text;
using testing::menu_button_of;
using testing::screenshot_path;
using testing::shows;
namespace uview = update::update_view;

// Drives the update window in two ways. One test sets the controller's view directly and compares
// each rebuilt window with a table; the tests of the whole pipeline run the application with a
// callback that is called again and again and moves through an enum of phases. Such a callback
// returns true to be called again and false when its part is over, so a phase that is not ready
// yet simply returns true. The free helpers read titles, buttons, captions, notes and pixels back
// from the live widgets, and RiggedUpdates supplies the feed, package and keys that the
// application is started with.
constexpr const char* kUpdateFeedPath = "/downloads/linux-app/stable/x86_64/deb/feed";
constexpr const char* kReleaseNotesUrl = "https://corvanta.test/releases/0.3.5";

// Null while no update window is open, which the tests use to see that it has closed. The pointer
// is not owned, so fetch it again after each change of view: a new view may bring a new window.
GtkWindow* update_window_of(const UpdateUi& ui) { return GTK_WINDOW(ui.update_window.get().get()); }

// A shown window still has width 0 until its first layout, so the width check keeps the tests from
// reading or capturing a window that has no size yet. Null is expected to count as not shown,
// since callers pass the result of update_window_of unchecked.
bool window_drawn(GtkWindow* window) { return shows(window) && gtk_widget_get_width(GTK_WIDGET(window)) > 0; }

// Needs a window whose title bar is a header bar with a label as its title widget. An empty title
// comes back as "" and a missing title widget as "(no title)", so expecting "" also proves that
// the label exists.
std::string header_title(GtkWindow* window) {
  GtkWidget* title = gtk_header_bar_get_title_widget(GTK_HEADER_BAR(gtk_window_get_titlebar(window)));
  return title ? gtk_label_get_text(GTK_LABEL(title)) : "(no title)";
}

bool has_close_button(GtkWindow* window) {
  return gtk_header_bar_get_show_title_buttons(GTK_HEADER_BAR(gtk_window_get_titlebar(window)));
}

// The buttons of the window's body, depth first.
std::vector<GtkWidget*> body_buttons(GtkWindow* window) {
  // The walk starts at the window's child, not at the window, which leaves out the title bar and
  // its close button. Check buttons are not GtkButtons in GTK 4, so they are left out too and have
  // their own walk in unavailable_checks.
  std::vector<GtkWidget*> buttons;
  // A std::function rather than a plain lambda because the visitor has to call itself by name; it
  // captures itself by reference and so must not outlive this call.
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget)) buttons.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
      visit(child);
    }
  };
  visit(gtk_window_get_child(window));
  return buttons;
}

// Keeps the order of the walk, so comparing the result with a list checks both which buttons there
// are and how they are arranged.
std::vector<std::string> button_labels(GtkWindow* window) {
  std::vector<std::string> labels;
  for (GtkWidget* button : body_buttons(window)) labels.push_back(gtk_button_get_label(GTK_BUTTON(button)));
  return labels;
}

// A missing widget and a missing tooltip both give "", so expecting "" does not prove that the
// widget exists.
std::string tooltip_of(GtkWidget* widget) {
  const char* tooltip = widget ? gtk_widget_get_tooltip_text(widget) : nullptr;
  return tooltip ? tooltip : "";
}

// Focus on something other than a button, such as the notes view, reads the same as no focus at
// all: "(no button)".
std::string focused_label(GtkWindow* window) {
  GtkWidget* focus = gtk_window_get_focus(window);
  return focus && GTK_IS_BUTTON(focus) ? gtk_button_get_label(GTK_BUTTON(focus)) : "(no button)";
}

// Greyed, unchecked check buttons with their tooltips, in order.
std::vector<std::pair<std::string, std::string>> unavailable_checks(GtkWindow* window) {
  // Checks as it collects: each check button met must be inactive, greyed and described to
  // assistive technology by the same words as its tooltip. The caller compares just the labels and
  // reasons, and an empty expected list means that the body must hold no check button.
  std::vector<std::pair<std::string, std::string>> checks;
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
    if (GTK_IS_CHECK_BUTTON(widget)) {
      EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(widget)));
      EXPECT_FALSE(gtk_widget_get_sensitive(widget));
      EXPECT_TRUE(accessible_description_is(widget, tooltip_of(widget)));
      checks.emplace_back(gtk_check_button_get_label(GTK_CHECK_BUTTON(widget)), tooltip_of(widget));
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
      visit(child);
    }
  };
  visit(gtk_window_get_child(window));
  return checks;
}

// The first progress bar in the body, or null when the view has none; the GTK cast lets null
// through.
GtkProgressBar* progress_of(GtkWindow* window) {
  return GTK_PROGRESS_BAR(find_widget(gtk_window_get_child(window), [](GtkWidget* w) { return GTK_IS_PROGRESS_BAR(w); }));
}

std::string caption_of(GtkWindow* window) {
  // The caption is recognised by its style class, not by its text, because the text changes while
  // the download moves. The first label with the class wins, so a view with a second such label
  // ahead of it would change what is read here.
  GtkWidget* caption = find_widget(gtk_window_get_child(window), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "u-secondary");
  });
  return caption ? gtk_label_get_text(GTK_LABEL(caption)) : "(no caption)";
}

GtkTextView* notes_view_of(GtkWindow* window) {
  return GTK_TEXT_VIEW(find_widget(gtk_window_get_child(window), [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); }));
}

// The X window of a GTK window, for xdotool.
std::string xid_of(GtkWindow* window) {
  return vyx::host::testing::x11_window_id(GTK_NATIVE(window));
}

// "X Y" of a point of `widget` within its X window.
std::string window_point(GtkWidget* widget, double x, double y) {
  // Widget coordinates become X window coordinates in two steps: first to the window widget, then
  // by the surface transform, which adds the margin that client-side decorations keep around the
  // window for the shadow. Without the second step a click would land off by that margin. A point
  // at 100.6 with a margin of 14 gives 114, as the sum is cut to whole pixels.
  GtkNative* native = gtk_widget_get_native(widget);
  graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out{};
  EXPECT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out));
  double sx = 0;
  double sy = 0;
  gtk_native_get_surface_transform(native, &sx, &sy);
  return std::to_string(static_cast<int>(out.x + sx)) + " " + std::to_string(static_cast<int>(out.y + sy));
}

// The middle of the first character of `text` in the notes, in widget coordinates.
std::pair<double, double> notes_point_of(GtkTextView* view, const std::string& text) {
  // Searches from the start of the buffer, so `text` must be chosen such that its first occurrence
  // is the wanted one. The character's place is known in buffer coordinates; the conversion to
  // widget coordinates takes account of scrolling and margins.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter match;
  gtk_text_buffer_get_start_iter(buffer, &start);
  EXPECT_TRUE(gtk_text_iter_forward_search(&start, text.c_str(), GTK_TEXT_SEARCH_TEXT_ONLY, &match, nullptr, nullptr))
      << text;
  GdkRectangle place{};
  gtk_text_view_get_iter_location(view, &match, &place);
  int x = 0;
  int y = 0;
  gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, place.x + place.width / 2,
                                        place.y + place.height / 2, &x, &y);
  return {x, y};
}

// The tag names at the first character of `text`.
std::set<std::string> tags_at(GtkTextView* view, const std::string& text) {
  // Looks at one character, not at the whole text, and returns the complete set there, so an
  // expected set also rules out extra tags. A tag without a name appears as "", and text that is
  // not found fails the test and gives an empty set.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter match;
  gtk_text_buffer_get_start_iter(buffer, &start);
  std::set<std::string> names;
  if (!gtk_text_iter_forward_search(&start, text.c_str(), GTK_TEXT_SEARCH_TEXT_ONLY, &match, nullptr, nullptr)) {
    ADD_FAILURE() << "no " << text << " in the notes";
    return names;
  }
  // The list belongs to the caller but the tags in it do not, hence g_slist_free without
  // unreferencing the items. Each name is a copy made by g_object_get and is freed separately.
  GSList* tags = gtk_text_iter_get_tags(&match);
  for (GSList* item = tags; item; item = item->next) {
    char* name = nullptr;
    g_object_get(item->data, "name", &name, nullptr);
    names.insert(name ? name : "");
    g_free(name);
  }
  g_slist_free(tags);
  return names;
}

// How many pixel rows under `text` in the notes are one unbroken stroke in
// the link colour across the whole text: an underline drawn in that colour.
int link_underline_rows(GtkTextView* view, const std::string& text) {
  // Finds the text's box, renders the whole view to pixels and counts the rows that are
  // link-coloured from end to end. Letters leave gaps between their strokes, so a row of glyphs
  // does not count and an underline does. The text must lie on one display line, because the row
  // range comes from its first character alone.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter first;
  GtkTextIter after;
  gtk_text_buffer_get_start_iter(buffer, &start);
  if (!gtk_text_iter_forward_search(&start, text.c_str(), GTK_TEXT_SEARCH_TEXT_ONLY, &first, &after, nullptr)) {
    ADD_FAILURE() << "no " << text << " in the notes";
    return 0;
  }
  GdkRectangle from{};
  GdkRectangle to{};
  gtk_text_view_get_iter_location(view, &first, &from);
  // The search leaves `after` just past the match. One step back gives the last character, whose
  // right edge is the right end of the text; the position after it could already belong to the
  // next line.
  GtkTextIter last = after;
  gtk_text_iter_backward_char(&last);
  gtk_text_view_get_iter_location(view, &last, &to);
  int left = 0;
  int top = 0;
  int right = 0;
  int ignored = 0;
  gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, from.x, from.y, &left, &top);
  gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, to.x + to.width, to.y, &right, &ignored);
  GtkWidget* widget = GTK_WIDGET(view);
  vyx::host::RenderNodePtr node = vyx::host::testing::render_node_of(widget);
  graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                           static_cast<float>(gtk_widget_get_height(widget)));
  vyx::host::testing::Pixels pixels = vyx::host::testing::render_pixels(widget, node.get(), all);
  // The view draws on a clear background: a thin line covers a row only in
  // part, which its (premultiplied) alpha tells.
  auto link_coloured = [&](int x, int y) {
    const uint8_t* px = pixels.at(x, y);
    // Nearly clear pixels are dropped, which also keeps the division below from meeting alpha 0.
    // Dividing by alpha restores the colour of a partly covered pixel: a value of 100 at alpha 128
    // becomes 100 * 255 / 128 = 199 and passes the limit of 150, which the raw 100 would not.
    if (px[3] < 32) return false;
    auto channel = [&](int i) { return px[i] * 255 / px[3]; };
    return channel(2) > 150 && channel(2) > channel(0) + 80 && channel(2) > channel(1) + 40;
  };
  int rows = 0;
  // Two or three columns at each end may be covered by antialiasing.
  const int inner_left = left + 3;
  // Text from x 40 to 120 is tested from 43 up to but not including 117, that is 74 columns. The
  // right end is also held inside the rendered image.
  const int inner_right = std::min(right - 3, pixels.width);
  // Starts at the top of the first character and goes three rows past its height, as an underline
  // can sit below the character's box; both ends are held inside the image.
  for (int y = std::max(top, 0); y < std::min(top + from.height + 3, pixels.height); ++y) {
    int coloured = 0;
    for (int x = inner_left; x < inner_right; ++x) coloured += link_coloured(x, y);
    // The width check matters for text of six pixels or less: there no column is looked at, and 0
    // equal to 0 would count each row as a stroke.
    if (inner_right > inner_left && coloured == inner_right - inner_left) ++rows;
  }
  return rows;
}

// Emits the signal directly, which would run the handlers of a greyed button as well, so
// sensitivity is checked first. A failed assertion here returns from this helper alone; the
// calling phase goes on, and the test is still marked as failed.
void click_button(GtkWindow* window, const std::string& label) {
  GtkWidget* button = button_labelled(window, label);
  ASSERT_TRUE(button && gtk_widget_get_sensitive(button)) << label;
  g_signal_emit_by_name(button, "clicked");
}

// Null until the main window is shown and has its menu button, so the callbacks poll it. The
// result shares ownership of the state, which is why the tests reset their copy when the
// application is to quit.
std::shared_ptr<UpdateUi> ui_of_main_window(GtkWindow* window) {
  GtkWidget* button = shows(window) ? menu_button_of(window) : nullptr;
  return button ? update_ui_of(button) : nullptr;
}

// The update path of a Debian installation: marker, server, bus, PackageKit
// (unless left out), a package built for the test and a feed signed by the
// tests' key once `serve` is called.
struct RiggedUpdates {
  // The fatal assertions of GoogleTest cannot be used in a constructor, so a failed start is
  // recorded here and leaves `rig` null. Each test therefore asserts `rig` before it goes on.
  explicit RiggedUpdates(bool packagekit = true) {
    auto started = update::testing::UpdateRig::start(dir.path(), packagekit);
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    rig = std::move(*started);
  }
  // Trusts the key of a default FeedSigner, the same signer that serve uses unless told otherwise;
  // a feed signed by another one must be rejected. Without a rig the setup stays at its defaults.
  startup::UpdaterSetup setup() const {
    startup::UpdaterSetup setup;
    if (!rig) return setup;
    setup.paths = rig->paths();
    setup.http = rig->http();
    setup.trusted_keys = update::testing::FeedSigner().public_key_base64();
    return setup;
  }
  // Needs a started rig. It may be called again while the application runs, to let a later check
  // find another version.
  void serve(update::Version version, const update::testing::FeedSigner& signer = update::testing::FeedSigner()) {
    auto served = rig->serve(version, signer);
    EXPECT_TRUE(served) << served.error();
  }
  // The presence of a file beside the feed is the switch, so it can be turned while the server
  // runs. Letting go twice does no harm, since removing a file that is not there is not an error.
  void hold_feed(bool held) {
    const std::filesystem::path hold = rig->feed().string() + ".hold";
    if (held) {
      corvanta::testing::write_file(hold, "");
    } else {
      std::filesystem::remove(hold);
    }
  }
  // Counts the requests the server has answered for the feed's path, leaving out those for other
  // paths such as the package. A request still held is not an answered one.
  int feed_requests() const {
    std::vector<std::string> answered = rig->server().answered();
    return static_cast<int>(std::count(answered.begin(), answered.end(), kUpdateFeedPath));
  }

  // Declared ahead of `rig` so that it is destroyed after it: the rig is started inside this
  // directory and must be gone before the directory is.
  corvanta::testing::TempDir dir;
  std::unique_ptr<update::testing::UpdateRig> rig;
};

class UpdateWindowTest : public ::testing::Test {
 protected:
  // Runs ahead of each test body and so before init_gtk. GTK chooses its accessibility backend
  // from GTK_A11Y, and the test backend is what lets accessible descriptions be checked without an
  // accessibility bus.
  void SetUp() override {
    ignore_sigpipe();
    ::setenv("GTK_A11Y", "test", 1);
  }
};

// The view is set on the controller by hand; each change builds the window
// the tables give, with its default button and focus.
TEST_F(UpdateWindowTest, EveryViewBuildsItsWindow) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  // Non-unique, so that registering does not hand over to another running process with the same
  // id.
  glib::ObjectPtr<GtkApplication> application(
      gtk_application_new("com.corvanta.linux.update-window-test", G_APPLICATION_NON_UNIQUE));
  // The windows take the application's actions, which a registered application has.
  ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
  GtkWidget* main_window = gtk_window_new();
  AppMenu menu = install_app_menu(application.get(), GTK_WINDOW(main_window), update::update_controller_new(nullptr),
                                  ThemeMode::Light, {});
  // Refers into the object that menu.ui owns, so it must not be used after the reset at the end of
  // the test.
  UpdateUi& ui = *menu.ui;
  const std::string automatic = "Automatic installation is not available on Linux yet.";
  const std::pair<std::string, std::string> skip = {"Skip This Version",
                                                    "Skipping a version is not available on Linux yet."};
  const std::pair<std::string, std::string> future = {"Automatically download and install updates in the future",
                                                      automatic};
  struct Case {
    const char* name;
    update::UpdateViewState view;
    std::string title;
    bool resizable;
    bool close_button;
    // Texts that must be present; the window may show others besides. `buttons` and `checks` below
    // are compared whole, so a new button or check box in a view has to be added there.
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
    // The label of the focused button, or "(no button)" as focused_label gives it for a view
    // without buttons.
    std::string focused;
    std::vector<std::pair<std::string, std::string>> greyed;  // buttons, with their reasons
    std::vector<std::pair<std::string, std::string>> checks;
  } cases[] = {
      {"ask",
       uview::AskAutomaticChecks{},
       "",
       false,
       false,
       {"Check for updates automatically?",
        "Should Corvanta automatically check for updates? You can always check for updates manually from the "
        "Corvanta menu."},
       {"Don’t Check", "Check Automatically"},
       "Check Automatically",
       {},
       {{"Automatically download and install updates", automatic}}},
      {"checking", uview::Checking{}, "Updating Corvanta", false, false, {"Checking for updates…"}, {"Cancel"},
       "Cancel", {}, {}},
      {"up_to_date",
       uview::UpToDate{"0.3.4"},
       "",
       false,
       true,
       {"You’re up to date!", "Corvanta 0.3.4 is currently the newest version available."},
       {"OK"},
       "OK",
       {},
       {}},
      {"available",
       uview::Available{"0.3.5", "0.3.4", "**Fixes**", true},
       "Software Update",
       true,
       true,
       {"A new version of Corvanta is available!",
        "Corvanta 0.3.5 is now available—you have 0.3.4. Would you like to download it now?"},
       {"Skip This Version", "Remind Me Later", "Install Update"},
       "Install Update",
       {skip},
       {future}},
      {"available_not_installable",
       uview::Available{"0.3.5", "0.3.4", "**Fixes**", false},
       "Software Update",
       true,
       true,
       {"A new version of Corvanta is available!"},
       {"Skip This Version", "Remind Me Later", "Install Update"},
       "Remind Me Later",
       {skip, {"Install Update", "This system has no package manager Corvanta can install updates through."}},
       {future}},
      {"downloading", uview::Downloading{2500, 3'400'000}, "Updating Corvanta", false, false,
       {"Downloading update…", "3 KB of 3.4 MB"}, {"Cancel"}, "Cancel", {}, {}},
      {"ready", uview::ReadyToInstall{"0.3.5"}, "Updating Corvanta", false, true, {"Ready to Install"},
       {"Install and Relaunch"}, "Install and Relaunch", {}, {}},
      {"installing", uview::Installing{}, "Updating Corvanta", false, false, {"Installing update…"}, {},
       "(no button)", {}, {}},
      {"failed",
       uview::Failed{std::string(update::kDownloadFailed)},
       "",
       false,
       true,
       {"Update Error!", std::string(update::kDownloadFailed)},
       {"OK"},
       "OK",
       {},
       {}},
  };
  // One UpdateUi goes through the whole table, so each case also tests the change from the view
  // before it, not just a fresh window.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What lock() returns is a temporary that ends with this statement. Holding it in a variable
    // would keep the controller locked while update_dialog_window runs.
    ui.controller->lock()->view = c.view;
    update_dialog_window(ui);
    GtkWindow* window = update_window_of(ui);
    ASSERT_TRUE(vyx::host::testing::run_until([&] { return window_drawn(window); }));
    EXPECT_EQ(header_title(window), c.title);
    EXPECT_EQ(gtk_window_get_resizable(window), c.resizable);
    EXPECT_EQ(has_close_button(window), c.close_button);
    EXPECT_TRUE(gtk_widget_has_css_class(gtk_window_get_child(window), kDialogBodyClass));
    for (const std::string& text : c.texts) EXPECT_TRUE(label_with_text(GTK_WIDGET(window), text)) << text;
    EXPECT_EQ(button_labels(window), c.buttons);
    EXPECT_EQ(focused_label(window), c.focused);
    GtkWidget* default_button = find_default_button(GTK_WIDGET(window));
    // Also holds for views without a default button, where both sides are null: the offer that
    // cannot be installed has none, so Enter in that window does not press a greyed button.
    EXPECT_EQ(gtk_window_get_default_widget(window), default_button);
    for (const auto& [label, reason] : c.greyed) {
      GtkWidget* button = button_labelled(window, label);
      EXPECT_FALSE(gtk_widget_get_sensitive(button)) << label;
      EXPECT_EQ(tooltip_of(button), reason);
      EXPECT_TRUE(accessible_description_is(button, reason)) << label;
      // A greyed button must not look like the default one. The second offer case checks this for
      // "Install Update", which has the class in the installable offer.
      EXPECT_FALSE(gtk_widget_has_css_class(button, kUpdateDefaultClass)) << label;
    }
    EXPECT_EQ(unavailable_checks(window), c.checks);
    EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window),
                                             screenshot_path(("update_window_" + std::string(c.name) + ".png").c_str())));
  }

  // The offer opens at its size, wider only where its content needs more
  // (the test display's font is wide); the notes view.
  ui.controller->lock()->view = uview::Available{"0.3.5", "0.3.4", "x", true};
  update_dialog_window(ui);
  GtkWindow* offer = update_window_of(ui);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(offer, &width, &height);
  // The width is a lower bound because it depends on the font, while the height is exact.
  EXPECT_GE(width, 532);
  EXPECT_EQ(height, 370);
  GtkTextView* notes = notes_view_of(offer);
  ASSERT_TRUE(notes);
  EXPECT_FALSE(gtk_text_view_get_editable(notes));
  EXPECT_TRUE(gtk_text_view_get_cursor_visible(notes));
  EXPECT_EQ(gtk_text_view_get_wrap_mode(notes), GTK_WRAP_WORD_CHAR);
  EXPECT_EQ(gtk_text_view_get_left_margin(notes), 8);
  EXPECT_EQ(gtk_text_view_get_top_margin(notes), 8);
  // The scrolled window is the direct parent because a text view scrolls natively and gets no
  // viewport in between.
  GtkWidget* scroller = gtk_widget_get_parent(GTK_WIDGET(notes));
  EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(scroller) && gtk_widget_has_css_class(scroller, kUpdateNotesClass));

  // The download moves inside one window; nothing received of nothing is an
  // empty bar.
  ui.controller->lock()->view = uview::Downloading{0, 0};
  update_dialog_window(ui);
  GtkWindow* downloading = update_window_of(ui);
  EXPECT_EQ(caption_of(downloading), "0 KB of 0 KB");
  // Pins the case of 0 of 0, where a plain division would give no number at all instead of an
  // empty bar.
  EXPECT_EQ(gtk_progress_bar_get_fraction(progress_of(downloading)), 0.0);
  ui.controller->lock()->view = uview::Downloading{6000, 12000};
  update_dialog_window(ui);
  // Progress must be written into the open window. A new window for each step would flicker and
  // take the focus away. Here 6000 of 12000 bytes give "6 KB of 12 KB", counted in thousands, and
  // a fraction of exactly 0.5.
  EXPECT_EQ(update_window_of(ui), downloading);
  EXPECT_EQ(caption_of(downloading), "6 KB of 12 KB");
  EXPECT_EQ(gtk_progress_bar_get_fraction(progress_of(downloading)), 0.5);
  EXPECT_TRUE(gtk_widget_has_css_class(gtk_window_get_child(downloading), kDialogBodyClass));

  // While the answer is being saved both answer buttons wait, greyed.
  ui.controller->lock()->view = uview::AskAutomaticChecks{};
  update_dialog_window(ui);
  GtkWindow* ask = update_window_of(ui);
  // Going to another kind of view replaces the window, in contrast to the progress step above.
  EXPECT_NE(ask, downloading);
  // The view itself stays the same and just the flag changes, so the update has to reach the
  // buttons of the window that is already open; `ask` is used on through both changes.
  ui.controller->lock()->answer_pending = true;
  update_dialog_window(ui);
  for (const char* label : {"Don’t Check", "Check Automatically"}) {
    EXPECT_FALSE(gtk_widget_get_sensitive(button_labelled(ask, label))) << label;
    EXPECT_EQ(tooltip_of(button_labelled(ask, label)), "Saving update preferences…");
    EXPECT_TRUE(accessible_description_is(button_labelled(ask, label), "Saving update preferences…")) << label;
  }
  ui.controller->lock()->answer_pending = false;
  update_dialog_window(ui);
  for (const char* label : {"Don’t Check", "Check Automatically"}) {
    EXPECT_TRUE(gtk_widget_get_sensitive(button_labelled(ask, label))) << label;
    // The reason must go away together with the greying, from the tooltip and from the accessible
    // description, or a usable button would still say that it is waiting.
    EXPECT_EQ(tooltip_of(button_labelled(ask, label)), "");
    EXPECT_TRUE(accessible_description_is(button_labelled(ask, label), "")) << label;
  }

  // Idle closes the window.
  ui.controller->lock()->view = uview::Idle{};
  update_dialog_window(ui);
  EXPECT_EQ(update_window_of(ui), nullptr);

  // The test puts the button into no container. If its reference is still floating, sinking makes
  // it an owned one and the unref then frees the button; otherwise the pair cancels out.
  g_object_ref_sink(menu.button);
  g_object_unref(menu.button);
  menu.ui.reset();
  gtk_window_destroy(GTK_WINDOW(main_window));
}

// "Check for Updates…" shows the check, then the offer with its styled
// notes; a click on the link opens it once, a selection ending on it opens
// nothing, Enter on it opens it; "Remind Me Later" closes the window.
TEST_F(UpdateWindowTest, TheOfferShowsStyledNotesWhoseLinksOpen) {
  // Asks for the version just to learn whether the tool can be run, and does so before the servers
  // are started, so that a skipped test costs little.
  if (!vyx::host::testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  RiggedUpdates updates;
  ASSERT_TRUE(updates.rig);
  updates.serve(update::Version{0, 3, 5});
  AppRun app(updates.setup());
  std::vector<std::string> opened;
  enum { Opening, Checking, Offer, Clicked, Selecting, Selected, Entered, Closing, Done } phase = Opening;
  std::shared_ptr<UpdateUi> ui;
  GtkWindow* window = nullptr;
  GtkTextView* notes = nullptr;
  int settle = 0;
  // Gives up the test's share of the state before the action, so that this copy does not keep it
  // alive past the application. The false it returns is what the callback returns in turn.
  auto quit = [&] {
    ui.reset();
    app.activate_action("quit");
    return false;
  };
  const bool finished = app.run([&](GtkWindow* main_window) {
    switch (phase) {
      case Opening:
        ui = ui_of_main_window(main_window);
        if (!ui) return true;
        // Takes the place of the real opener, so that no browser starts and each opened address
        // can be counted. The parent's title shows that the offer window was passed and not the
        // main one.
        ui->notes_link_opener = [&opened](GtkWindow* parent, const std::string& url) {
          EXPECT_TRUE(parent && std::string(gtk_window_get_title(parent)) == "Software Update");
          opened.push_back(url);
        };
        // The feed is held before the check begins; otherwise the answer could arrive before the
        // checking window had been looked at. The hold is released once that window has been
        // verified.
        updates.hold_feed(true);
        app.activate_action("check-for-updates");
        phase = Checking;
        return true;
      case Checking:
        window = update_window_of(*ui);
        if (!window_drawn(window)) return true;
        EXPECT_EQ(header_title(window), "Updating Corvanta");
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window), "Checking for updates…"));
        EXPECT_EQ(button_labels(window), std::vector<std::string>{"Cancel"});
        EXPECT_FALSE(has_close_button(window));
        EXPECT_EQ(gtk_window_get_transient_for(window), main_window);
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("update_checking.png")));
        updates.hold_feed(false);
        phase = Offer;
        return true;
      case Offer: {
        window = update_window_of(*ui);
        // The checking window can still be open when this phase begins, and it is drawn as well,
        // so the title is what tells the offer from it.
        if (!window_drawn(window) || header_title(window) != "Software Update") return true;
        notes = notes_view_of(window);
        // The counter is the last operand and so advances just on passes where the notes already
        // have a height. With a limit of 3, two such passes wait and the third goes on, which
        // gives the text time to be laid out before its positions are read.
        if (!notes || gtk_widget_get_height(GTK_WIDGET(notes)) == 0 || ++settle < 3) return true;
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window), "A new version of Corvanta is available!"));
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window),
                                    "Corvanta 0.3.5 is now available—you have 0.3.4. Would you like to download it now?"));
        EXPECT_FALSE(gtk_widget_get_sensitive(button_labelled(window, "Skip This Version")));
        EXPECT_EQ(tooltip_of(button_labelled(window, "Skip This Version")),
                  "Skipping a version is not available on Linux yet.");
        EXPECT_EQ(focused_label(window), "Install Update");
        EXPECT_FALSE(gtk_widget_has_css_class(button_labelled(window, "Remind Me Later"), kUpdateDefaultClass));
        // The renderer's heading, list and inline markers, styled.
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(notes);
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        glib::CharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
        // The exact text shows that the markup characters are gone from the buffer; the tags
        // checked next carry the styling in their place.
        EXPECT_EQ(std::string(text.get()),
                  "What’s new\n\n• Faster start-up when many peers are online\n"
                  "• Run corvanta-linux --list to see your peers\n• Flaky Steady reconnects after sleep\n"
                  "• Read the release notes for more");
        EXPECT_EQ(tags_at(notes, "What’s new"), std::set<std::string>{"bold"});
        EXPECT_EQ(tags_at(notes, "Faster"), std::set<std::string>{"bold"});
        EXPECT_EQ(tags_at(notes, "corvanta-linux --list"), std::set<std::string>{"code"});
        EXPECT_EQ(tags_at(notes, "Flaky"), std::set<std::string>{"strike"});
        EXPECT_EQ(tags_at(notes, "release notes"), std::set<std::string>{std::string("link:") + kReleaseNotesUrl});
        // "Steady" follows the struck-out word directly, so an empty set here proves that the
        // strike tag ends where it should.
        EXPECT_EQ(tags_at(notes, "Steady"), std::set<std::string>{});
        // The link looks like one: an underline in the link colour.
        EXPECT_GE(link_underline_rows(notes, "release notes"), 1);
        EXPECT_EQ(link_underline_rows(notes, "Read the"), 0) << "plain text has none";
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("update_available.png")));
        // "notes for" begins inside the link, at the last word of "release notes", and ends in
        // plain text. Its first character, the one that gets clicked, therefore carries the link
        // tag.
        auto [x, y] = notes_point_of(notes, "notes for");
        // The pointer is placed relative to the X window, so the click does not depend on where
        // the window stands on the screen.
        EXPECT_TRUE(vyx::host::testing::xdotool("mousemove --window " + xid_of(window) + " " +
                                                window_point(GTK_WIDGET(notes), x, y) + " click 1"));
        phase = Clicked;
        return true;
      }
      case Clicked: {
        // The click reaches the application through the X server some time later, so its effect is
        // waited for and not expected at once.
        if (opened.empty()) return true;
        EXPECT_EQ(opened, std::vector<std::string>{kReleaseNotesUrl});
        // Pressed on plain text and released on the link: a selection.
        auto [from_x, from_y] = notes_point_of(notes, "Steady");
        auto [to_x, to_y] = notes_point_of(notes, "notes for");
        // The pauses keep press, move and release apart, so that they arrive as a drag. The
        // release falls on the same link character that opened the address before, which makes the
        // selection the one difference.
        EXPECT_TRUE(vyx::host::testing::xdotool(
            "mousemove --window " + xid_of(window) + " " + window_point(GTK_WIDGET(notes), from_x, from_y) +
            " mousedown 1 sleep 0.1 mousemove --window " + xid_of(window) + " " +
            window_point(GTK_WIDGET(notes), to_x, to_y) + " sleep 0.1 mouseup 1"));
        settle = 0;
        phase = Selecting;
        return true;
      }
      case Selecting:
        // The selection can exist while the button is still down, so seeing it does not yet mean
        // that the release has been handled. The next phase waits for that.
        if (!gtk_text_buffer_get_has_selection(gtk_text_view_get_buffer(notes))) return true;
        phase = Selected;
        return true;
      case Selected: {
        // Nothing signals that a link was not opened, so the test lets five passes go by and looks
        // on the sixth, giving a wrongly opened address time to show up.
        if (++settle < 6) return true;
        EXPECT_EQ(opened.size(), 1u) << "a selection opens nothing";
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(notes);
        GtkTextIter start;
        GtkTextIter on_link;
        gtk_text_buffer_get_start_iter(buffer, &start);
        EXPECT_TRUE(gtk_text_iter_forward_search(&start, "notes for", GTK_TEXT_SEARCH_TEXT_ONLY, &on_link, nullptr,
                                                 nullptr));
        // Placing the cursor also clears the selection left by the drag. The notes then need the
        // focus, for Enter has to reach the text view with the cursor on the link.
        gtk_text_buffer_place_cursor(buffer, &on_link);
        gtk_widget_grab_focus(GTK_WIDGET(notes));
        EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(window) + " key --clearmodifiers Return"));
        phase = Entered;
        return true;
      }
      case Entered:
        if (opened.size() < 2) return true;
        EXPECT_EQ(opened, (std::vector<std::string>{kReleaseNotesUrl, kReleaseNotesUrl}));
        // Enter would press the default button, "Install Update", if the notes let the key
        // through. The view still being the offer shows that they kept it.
        EXPECT_TRUE(update::view_is<uview::Available>(ui->controller->update_view_snapshot()))
            << "Enter on the link does not install";
        click_button(window, "Remind Me Later");
        phase = Closing;
        return true;
      case Closing:
        if (update_window_of(*ui)) return true;
        EXPECT_TRUE(update::view_is<uview::Idle>(ui->controller->update_view_snapshot()));
        // One request for the whole test: neither following the links nor closing the window has
        // caused another check.
        EXPECT_EQ(updates.feed_requests(), 1);
        phase = Done;
        return quit();
      case Done:
        return false;
    }
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done);
}

// "Install Update" downloads a trickled package with a moving caption in one
// window, "Install and Relaunch" hands the signed bytes to PackageKit, and
// the application quits to start again.
TEST_F(UpdateWindowTest, InstallingDownloadsWithProgressAndRelaunches) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  RiggedUpdates updates;
  ASSERT_TRUE(updates.rig);
  updates.serve(update::Version{0, 3, 5});
  // Slows the sending of the package. At full speed the download could end between two passes of
  // the callback, and too few different captions would be seen.
  corvanta::testing::write_file(updates.rig->package().string() + ".trickle", "1000 60");
  AppRun app(updates.setup());
  // A phase is named for what has been reached, not for what it waits for: Opening waits for the
  // offer and clicks, Offer waits for the download window, Downloading lasts until that window is
  // replaced, and the last two wait for the application to quit.
  enum { Opening, Offer, Downloading, Ready, Installing } phase = Opening;
  std::shared_ptr<UpdateUi> ui;
  GtkWindow* download_window = nullptr;
  std::vector<std::string> captions;
  const bool finished = app.run([&](GtkWindow* main_window) {
    if (!ui) {
      ui = ui_of_main_window(main_window);
      if (ui) app.activate_action("check-for-updates");
      return true;
    }
    GtkWindow* window = update_window_of(*ui);
    // Taken after the window pointer, and the controller can be ahead of the window. The code
    // below must not assume that the two belong to the same moment.
    const update::UpdateViewState view = ui->controller->update_view_snapshot();
    switch (phase) {
      case Opening:
        if (!window_drawn(window) || header_title(window) != "Software Update") return true;
        click_button(window, "Install Update");
        phase = Offer;
        return true;
      case Offer:
        if (!window_drawn(window) || !label_with_text(GTK_WIDGET(window), "Downloading update…")) return true;
        download_window = window;
        EXPECT_EQ(header_title(window), "Updating Corvanta");
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window), "Downloading update…"));
        EXPECT_EQ(button_labels(window), std::vector<std::string>{"Cancel"});
        phase = Downloading;
        return true;
      case Downloading:
        // The second half covers the moment when the controller has finished the download but the
        // old window is still up. The first half requires that, as long as the view is a download,
        // the window is the one remembered earlier.
        if (update::view_is<uview::Downloading>(view) || window == download_window) {
          EXPECT_EQ(window, download_window) << "the progress moves in the same window";
          // A new caption comes in new content, drawn at the next frame.
          if (gtk_widget_get_width(gtk_window_get_child(window)) == 0) return true;
          const std::string caption = caption_of(window);
          // Stores a caption just when it differs from the last one, so three entries mean that
          // the text changed at least twice, however many passes saw each of them.
          if (!captions.empty() && captions.back() == caption) return true;
          captions.push_back(caption);
          if (captions.size() == 3) {
            EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("update_downloading.png")));
          }
          return true;
        }
        // The download window is gone here, but its successor may not exist yet or may have no
        // size.
        if (!window_drawn(window)) return true;
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window), "Ready to Install"));
        EXPECT_EQ(gtk_progress_bar_get_fraction(progress_of(window)), 1.0);
        EXPECT_EQ(focused_label(window), "Install and Relaunch");
        EXPECT_TRUE(has_close_button(window));
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("update_ready.png")));
        click_button(window, "Install and Relaunch");
        phase = Ready;
        return true;
      // The installing view can pass between two calls, so it is checked when it is seen and not
      // required. Neither phase ends the run from here; the callback keeps returning true until
      // the application quits by itself.
      case Ready:
      case Installing:
        if (window && label_with_text(GTK_WIDGET(window), "Installing update…")) {
          EXPECT_TRUE(body_buttons(window).empty());
          EXPECT_FALSE(has_close_button(window));
        }
        phase = Installing;
        // The pump takes the relaunch request and quits.
        return true;
    }
    return true;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Installing);
  // This flag, rather than a quit action from the test, shows why the run ended.
  EXPECT_TRUE(app.relaunch->load()) << "the application quits to start again";
  ui.reset();
  // Both numbers must be in KB, so the package built for the test has to stay small enough not to
  // be shown in MB.
  const std::regex progress(R"((\d+) KB of (\d+) KB)");
  ASSERT_GE(captions.size(), 3u) << "the caption moves";
  std::smatch last;
  ASSERT_TRUE(std::regex_match(captions.back(), last, progress)) << captions.back();
  for (const std::string& caption : captions) EXPECT_TRUE(std::regex_match(caption, progress)) << caption;
  update::testing::PackageKitRecord recorded = update::testing::packagekit_record(updates.rig->bus_address());
  // Comparing the whole list proves two things: exactly one package was handed over, and its
  // SHA-256 is that of the bytes the rig serves.
  EXPECT_EQ(recorded.digests,
            std::vector<std::string>{update::sha256_hex(
                update::testing::release_of_bytes(updates.rig->package_bytes(), update::PackageFormat::deb)
                    .artifact.sha256)});
}

// Each failure of the pipeline ends in "Update Error!" with its sentence and
// its standard-error line; "OK" closes it and the next check starts afresh.
TEST_F(UpdateWindowTest, EachFailureShowsItsSentenceUntilOk) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  RiggedUpdates updates;
  ASSERT_TRUE(updates.rig);
  AppRun app(updates.setup());
  corvanta::testing::StderrCapture errors;
  // A seed other than the default signer's gives a key that the application has not been told to
  // trust.
  update::testing::Seed other_seed{};
  other_seed.fill(7);
  const std::string package = updates.rig->package_bytes();
  std::string spoiled = package;
  // Exclusive or with a value that is not zero is certain to change the byte, and the length stays
  // the same. The feed's size would still fit, so it takes the digest to notice the damage.
  spoiled[spoiled.size() / 2] = static_cast<char>(spoiled[spoiled.size() / 2] ^ 0x55);
  struct Failure {
    const char* name;
    // Run at the start of the case, right before its check, and not when the list is built.
    std::function<void()> arrange;
    std::vector<std::string> clicks;  // on the way to the failure
    std::string_view sentence;
  };
  // The order matters, because the cases share one rig. The first needs that nothing has been
  // served yet. The spoiled package is written after serve, so the signed feed still describes the
  // good bytes, and the last case puts those bytes back and relies on the feed served by the case
  // before it.
  const std::vector<Failure> failures = {
      {"no_feed", [] {}, {}, update::kFeedRetrievalFailed},
      {"another_key", [&] { updates.serve(update::Version{0, 3, 5}, update::testing::FeedSigner(other_seed)); }, {},
       update::kFeedParseFailed},
      {"spoiled_package",
       [&] {
         updates.serve(update::Version{0, 3, 5});
         corvanta::testing::write_file(updates.rig->package(), spoiled);
       },
       {"Install Update"},
       update::kDownloadFailed},
      {"install_refused",
       [&] {
         corvanta::testing::write_file(updates.rig->package(), package);
         g_variant_unref(update::testing::packagekit_mock_call(updates.rig->bus_address(), "SetOutcome",
                                                               g_variant_new_parsed("(@a(us) [], 'finished:2')")));
       },
       {"Install Update", "Install and Relaunch"},
       update::kInstallFailed},
  };
  size_t current = 0;
  size_t clicked = 0;
  enum { Checking, Failing, Closing } phase = Checking;
  std::shared_ptr<UpdateUi> ui;
  GtkWindow* clicked_in = nullptr;
  const bool finished = app.run([&](GtkWindow* main_window) {
    if (!ui) ui = ui_of_main_window(main_window);
    if (!ui) return true;
    GtkWindow* window = update_window_of(*ui);
    // The index stays in range because the pass that counts it up to the size also quits and ends
    // the run.
    const Failure& failure = failures[current];
    switch (phase) {
      case Checking:
        failure.arrange();
        clicked = 0;
        clicked_in = nullptr;
        app.activate_action("check-for-updates");
        phase = Failing;
        return true;
      case Failing:
        // After a click the old window may stay for some passes. Skipping it keeps the next click,
        // or the search for the error, from acting on a window that is about to go.
        if (!window_drawn(window) || window == clicked_in) return true;
        if (clicked < failure.clicks.size()) {
          // Windows on the way, such as the check or the download, lack the button and are waited
          // out. With two clicks the path is: offer, click, download window passed over, ready
          // window, click, then the error.
          if (!button_labelled(window, failure.clicks[clicked])) return true;
          click_button(window, failure.clicks[clicked++]);
          clicked_in = window;
          return true;
        }
        // Also passes over the checking window of the cases that need no click.
        if (!label_with_text(GTK_WIDGET(window), "Update Error!")) return true;
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window), std::string(failure.sentence))) << failure.name;
        EXPECT_EQ(header_title(window), "") << failure.name;
        EXPECT_TRUE(has_close_button(window)) << failure.name;
        EXPECT_EQ(focused_label(window), "OK") << failure.name;
        click_button(window, "OK");
        phase = Closing;
        return true;
      case Closing:
        if (window) return true;
        // Closing the error has to bring the controller back to Idle, as the next case starts its
        // check from there.
        EXPECT_TRUE(update::view_is<uview::Idle>(ui->controller->update_view_snapshot())) << failure.name;
        if (++current < failures.size()) {
          phase = Checking;
          return true;
        }
        ui.reset();
        app.activate_action("quit");
        return false;
    }
    return false;
  });
  const std::string stderr_text = errors.text();
  EXPECT_TRUE(finished);
  EXPECT_EQ(current, failures.size()) << "stopped at " << (current < failures.size() ? failures[current].name : "");
  // Looks for the fixed beginnings of the lines, one for each case, and not for their order; what
  // follows the colon may vary.
  for (const char* line : {"Update check: no result from the feed\n", "Update check rejected: ",
                           "Update download failed: ", "Update install failed: "}) {
    EXPECT_NE(stderr_text.find(line), std::string::npos) << line << "\n" << stderr_text;
  }
  // A refused install must not make the application start again.
  EXPECT_FALSE(app.relaunch->load());
}

// A feed at the running version: up to date, and asking again raises the
// same window without a new request. Without PackageKit, a later offer
// cannot be installed and "Remind Me Later" takes the focus.
TEST_F(UpdateWindowTest, UpToDateThenAnOfferThisSystemCannotInstall) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  RiggedUpdates updates(false);
  ASSERT_TRUE(updates.rig);
  // The same version as the running one, so the feed is valid but offers nothing newer.
  updates.serve(update::Version{0, 3, 4});
  AppRun app(updates.setup());
  enum { Opening, AskedAgain, Closing, Checking, Offer, Done } phase = Opening;
  std::shared_ptr<UpdateUi> ui;
  GtkWindow* up_to_date = nullptr;
  const bool finished = app.run([&](GtkWindow* main_window) {
    if (!ui) {
      ui = ui_of_main_window(main_window);
      if (ui) app.activate_action("check-for-updates");
      return true;
    }
    GtkWindow* window = update_window_of(*ui);
    switch (phase) {
      case Opening:
        if (!window_drawn(window) || !label_with_text(GTK_WIDGET(window), "You’re up to date!")) return true;
        up_to_date = window;
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window), "Corvanta 0.3.4 is currently the newest version available."));
        EXPECT_EQ(header_title(window), "");
        EXPECT_TRUE(has_close_button(window));
        EXPECT_EQ(focused_label(window), "OK");
        EXPECT_EQ(updates.feed_requests(), 1);
        // Asked while the window with the answer is still open; this second request should do no
        // more than bring that window forward.
        app.activate_action("check-for-updates");
        phase = AskedAgain;
        return true;
      case AskedAgain:
        // The window does not change when it is raised, so there is nothing in it to wait for. The
        // counter tells that the request was handled, and the checks after it would prove nothing
        // if they ran earlier.
        if (ui->seen_present_requests != 1) return true;
        EXPECT_EQ(window, up_to_date) << "the same window, raised";
        EXPECT_EQ(updates.feed_requests(), 1) << "no new request";
        click_button(window, "OK");
        phase = Closing;
        return true;
      case Closing:
        if (window) return true;
        // Served once the first window has closed, so the earlier answer cannot have seen the
        // newer version, and the new check has to fetch the feed again.
        updates.serve(update::Version{0, 3, 5});
        app.activate_action("check-for-updates");
        phase = Checking;
        return true;
      case Checking:
        if (!window_drawn(window) || header_title(window) != "Software Update") return true;
        phase = Offer;
        return true;
      case Offer: {
        GtkWidget* install = button_labelled(window, "Install Update");
        EXPECT_FALSE(gtk_widget_get_sensitive(install));
        EXPECT_EQ(tooltip_of(install), "This system has no package manager Corvanta can install updates through.");
        // With no default button, Enter cannot start an install that is not possible, and the
        // focus goes to the button that can be used.
        EXPECT_EQ(find_default_button(GTK_WIDGET(window)), nullptr);
        EXPECT_EQ(focused_label(window), "Remind Me Later");
        EXPECT_TRUE(
            vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("update_available_no_packagekit.png")));
        click_button(window, "Remind Me Later");
        phase = Done;
        ui.reset();
        app.activate_action("quit");
        return false;
      }
      case Done:
        return false;
    }
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done);
}

// The second launch without preferences asks; the answer greys the question
// until it is saved, then the window closes.
TEST_F(UpdateWindowTest, TheSecondLaunchAsksAboutAutomaticChecks) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  RiggedUpdates updates(false);
  ASSERT_TRUE(updates.rig);
  AppRun app(updates.setup());
  namespace fs = std::filesystem;
  fs::create_directories(app.update_store());
  // Directories are created with modes that depend on the umask. Setting them explicitly to owner
  // access for both levels, and to read and write by the owner for the file, makes the store the
  // same on each machine.
  fs::permissions(app.update_store().parent_path(), fs::perms::owner_all);
  fs::permissions(app.update_store(), fs::perms::owner_all);
  const fs::path schedule = app.update_store() / std::string(update::kScheduleFile);
  // Must be in place before the run begins. A schedule record with no preferences beside it is
  // what makes this start count as a later one.
  corvanta::testing::write_file(schedule, update::write_schedule_record({1, true, std::nullopt}));
  fs::permissions(schedule, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path preferences = app.update_store() / std::string(update::kPreferencesFile);
  enum { Asking, Answered, Done } phase = Asking;
  std::shared_ptr<UpdateUi> ui;
  const bool finished = app.run([&](GtkWindow* main_window) {
    if (!ui) ui = ui_of_main_window(main_window);
    if (!ui) return true;
    GtkWindow* window = update_window_of(*ui);
    switch (phase) {
      case Asking:
        // No action is activated in this test: the question has to appear by itself.
        if (!window_drawn(window)) return true;
        EXPECT_TRUE(label_with_text(GTK_WIDGET(window), "Check for updates automatically?"));
        EXPECT_EQ(button_labels(window), (std::vector<std::string>{"Don’t Check", "Check Automatically"}));
        EXPECT_EQ(focused_label(window), "Check Automatically");
        EXPECT_FALSE(has_close_button(window));
        // Shows that the file read later comes from the click and was not there before the answer.
        EXPECT_FALSE(fs::exists(preferences));
        click_button(window, "Check Automatically");
        phase = Answered;
        return true;
      case Answered:
        // Waits for both signs, the closed window and the cleared flag, because the file is read
        // next and must have been written.
        if (window || ui->controller->lock()->answer_pending) return true;
        // A missing file reads as "" here and fails the comparison. The text is compared exactly,
        // so a change in the order or spacing of the fields shows as well.
        EXPECT_EQ(corvanta::testing::read_file(preferences).value_or(""),
                  R"({"schema_version":1,"automatic_checks":true})");
        phase = Done;
        ui.reset();
        app.activate_action("quit");
        return false;
      case Done:
        return false;
    }
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done);
}

// The portal's dark switch reaches the open update window and its title bar
// at once; Ctrl+Q there quits.
// Notes of every kind of bytes, as a feed could carry them: through the
// renderer into the notes view, and straight into the view too. GTK has
// nothing to complain about (a NUL or a broken sequence would have it refuse
// the whole text with a critical).
TEST_F(UpdateWindowTest, NotesOfAnyBytesShowWithoutAWarning) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  // Markup, line breaks and links are mixed with control characters and with invalid or cut-off
  // UTF-8. The NUL is built with a length because a literal holding nothing but NUL would become
  // an empty string.
  const std::vector<std::string> pieces = {
      "**", "~~", "`", "*", "_", "[", "](", "https://x.test/a", "http:", ")", "\n", "\r", "\r\n", "- ", "* ", "# ",
      "| a | b |", "<b>", "</b>", "![", "[^1]", "```", "> ", "1. ", "\t", " ", "word", "\u00e9", "\u2014",
      "\u2028", "\U0001F600", std::string(1, '\0'), "\x1b[0m", "\x7f", "\u0085", "\xff", "\xc3", "\xe2\x82",
      "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  // A fixed seed makes a failure repeat. The raw numbers are used with a remainder, since the
  // standard fixes this generator's output but not that of the library's distributions.
  std::mt19937 dice(20261218);
  // Begins before the first widget is made, so messages from building the window count too.
  vyx::host::testing::LogCapture log;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  vyx::host::testing::TestWindow window(box, 400, 300);
  for (int round = 0; round < 400; ++round) {
    std::string notes;
    // From 0 to 59 steps, so empty notes occur as well. A step adds one random byte in one case of
    // four and otherwise a whole piece, so the text can be longer than 59 bytes.
    const size_t length = dice() % 60;
    for (size_t i = 0; i < length; ++i) {
      if (dice() % 4 == 0) {
        notes.push_back(static_cast<char>(dice() % 256));
      } else {
        notes += pieces[dice() % pieces.size()];
      }
    }
    // The rendered text tests the renderer and the view together; the raw one shows that the view
    // copes without the renderer in front of it.
    for (const std::string& shown : {update::render_release_notes(notes), notes}) {
      GtkWidget* view = release_notes_view(shown, {});
      gtk_box_append(GTK_BOX(box), view);
      // Full layout is slow, so it is done in rounds 0, 20 and so on up to 380: 20 rounds of two
      // views each. The other views are just built, added and removed.
      if (round % 20 == 0) window.settle(view);
      gtk_box_remove(GTK_BOX(box), view);
    }
  }
  std::string complaints;
  for (const auto& line : log.lines()) {
    // Lower levels such as debug and info messages are let through. Failing lines are gathered
    // first, so one failure reports them together.
    if (line.level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) {
      complaints += line.domain + ": " + line.message + "\n";
    }
  }
  EXPECT_EQ(complaints, "");
}

TEST_F(UpdateWindowTest, TheWindowFollowsTheDarkSwitchAndQuitsOnCtrlQ) {
  if (!vyx::host::testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess portal = corvanta::testing::start_dbusmock_template("portal_settings.py");
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.portal.Desktop"));
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  corvanta::testing::BusConnection control(bus.address());
  RiggedUpdates updates(false);
  ASSERT_TRUE(updates.rig);
  updates.serve(update::Version{0, 3, 5});
  updates.hold_feed(true);
  AppRun app(updates.setup());
  enum { Opening, Checking, Dark, Quitting } phase = Opening;
  std::shared_ptr<UpdateUi> ui;
  int settle = 0;
  const bool finished = app.run([&](GtkWindow* main_window) {
    if (!ui) {
      ui = ui_of_main_window(main_window);
      if (ui) app.activate_action("check-for-updates");
      return true;
    }
    GtkWindow* window = update_window_of(*ui);
    switch (phase) {
      case Opening:
        // Confirms the light state first, after a few passes; otherwise a window that was dark
        // from the beginning would pass.
        if (!window_drawn(window) || ++settle < 3) return true;
        EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(window), kDarkClass));
        // In the portal's colour-scheme setting, 1 means that dark is preferred.
        control.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                     "com.corvanta.Test.SettingsControl", "SetColorScheme", g_variant_new("(u)", 1u));
        settle = 0;
        phase = Checking;
        return true;
      case Checking:
        // Waits for the main window alone. The update window is then checked in the same pass
        // without waiting, so one that followed later would fail.
        if (!gtk_widget_has_css_class(GTK_WIDGET(main_window), kDarkClass)) return true;
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(window), kDarkClass)) << "with the main window, not later";
        EXPECT_TRUE(gtk_widget_has_css_class(gtk_window_get_titlebar(window), kDarkClass));
        phase = Dark;
        return true;
      case Dark: {
        // The style class changes at once but the pixels follow with a later frame, so the colour
        // is read after some more passes.
        if (++settle < 4) return true;
        EXPECT_EQ(testing::dialog_body_colour(window), (std::vector<int>{0x1e, 0x1e, 0x1e}));
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("update_checking_dark.png")));
        // The window is given the keyboard focus first, because the shortcut has to arrive there;
        // in the main window it would prove nothing about this one.
        EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(window) + " key --clearmodifiers ctrl+q"));
        updates.hold_feed(false);
        ui.reset();
        phase = Quitting;
        // The callback ends here without activating the quit action, so the run can finish just
        // through the key press.
        return false;
      }
      case Quitting:
        return false;
    }
    return false;
  });
  // Repeated for a run that stopped before reaching the release above, so that the request is not
  // left held.
  updates.hold_feed(false);
  EXPECT_TRUE(finished) << "Ctrl+Q in the update window quits";
  EXPECT_EQ(phase, Quitting);
  EXPECT_FALSE(app.relaunch->load());
}

}  // namespace
}  // namespace corvanta::app::native
