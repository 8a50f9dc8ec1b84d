// The application menu, the updater it starts with the window and the About
// window, in the application as the window shell runs it: a signed feed on
// loopback HTTPS that trusts the tests' key, a store in a temporary
// directory, the desktop portal's stand-in on a private bus, and clicks and
// keys through xdotool. Runs as the test user; accessible properties come
// from GTK's test backend.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/config/meter_unlock.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/store_records.hpp"
#include "core/update/testing/sample_release.hpp"
#include "src/app/native/about_window.hpp"
#include "src/app/native/app_logo.hpp"
#include "src/app/native/chrome.hpp"
#include "src/app/native/dialog_chrome.hpp"
#include "src/app/native/update_css.hpp"
#include "src/app/native/update_ui.hpp"
#include "src/update/update_store.hpp"
#include "tests/gui/app/widget_probe.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::AppRun;
using testing::accessible_description_is;
using testing::find_widget;
using testing::label_with_text;
using testing::menu_button_of;
using testing::screenshot_path;
using testing::shows;
namespace fs = std::filesystem;
using MenuSections = std::vector<std::vector<std::pair<std::string, std::string>>>;

// Drives the running application step by step and checks its menu, update check, About window and
// logo. AppRun calls a test's callback again and again; returning true waits for another step and
// false ends the test's part, so most tests are small state machines whose phase variable lives
// outside the callback. Widgets are looked up from the window on the way, and UpdateUi, found
// through the menu button, gives access to the update controller. Setup such as buses, feeds and
// store files comes before the run, and a shared UpdateUi held across steps is released before the
// application quits.
constexpr const char* kMenuPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kMenuPortalPath = "/org/freedesktop/portal/desktop";
// Compared as a whole with the paths the server has answered, so requests for other files are not
// counted.
constexpr const char* kFeedPath = "/downloads/linux-app/stable/x86_64/deb/feed";

// A signed feed offering 0.3.5 to this 0.3.4 installation, and the updater
// setup that reaches it: a "deb" marker, the tests' key and a client that
// trusts the server's root.
struct SignedFeed {
  // The members are initialised first, so the server already knows its directory when the body
  // creates and fills it. The signer made here and the one in setup() must have the same key, or
  // the feed would not be trusted.
  SignedFeed() {
    fs::create_directories(served);
    corvanta::testing::write_file(marker, "deb\n");
    update::Release release = update::testing::sample_release(update::PackageFormat::deb);
    // Has to be newer than the installed 0.3.4, otherwise the check would find nothing to offer.
    release.artifact.version = update::Version{0, 3, 5};
    release.artifact.url = "https://" + std::string(update::service_domain()) + "/downloads/linux-app/corvanta-0.3.5.deb";
    corvanta::testing::write_file(feed(), update::testing::FeedSigner().feed(update::write_release(release)));
  }
  // Joins the parts that must agree: the marker for the package format, client options that accept
  // the server's certificate, and the key the feed was signed with.
  startup::UpdaterSetup setup(const std::string& bus_address) const {
    startup::UpdaterSetup setup;
    setup.paths.format_marker = marker;
    setup.paths.installer.bus_address = bus_address;
    setup.http = server.options();
    setup.trusted_keys = update::testing::FeedSigner().public_key_base64();
    return setup;
  }
  fs::path feed() const { return served / "feed"; }
  // Adds one for each answered request to the feed; a request the server is still holding is not
  // in the list yet.
  int feed_requests() const {
    int count = 0;
    for (const std::string& path : server.answered()) count += path == kFeedPath;
    return count;
  }

  corvanta::testing::TempDir dir;
  // The order of these members matters: each path is derived from dir, and the server takes the
  // served path in its initialiser.
  fs::path served = dir / "served";
  fs::path marker = dir / "package-format";
  update::testing::LoopbackHttps server{served.string(), true};
};

// Flattens the menu into sections of label and action pairs, so a test can compare the whole
// structure in one go.
MenuSections menu_sections(GMenuModel* menu) {
  MenuSections sections;
  for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
    // The link is null for an item that is not a section; such an item still adds an empty entry,
    // because the inner loop checks the pointer first.
    glib::ObjectPtr<GMenuModel> section(g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION));
    auto& items = sections.emplace_back();
    for (int j = 0; section && j < g_menu_model_get_n_items(section.get()); ++j) {
      char* label = nullptr;
      char* action = nullptr;
      // The "s" format hands out copies, hence the g_free calls below. An absent attribute leaves
      // the pointer null and is recorded as an empty string.
      g_menu_model_get_item_attribute(section.get(), j, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(section.get(), j, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      items.emplace_back(label ? label : "", action ? action : "");
      g_free(label);
      g_free(action);
    }
  }
  return sections;
}

// The button's accessible description; none when it was never set.
std::optional<std::string> description_of(GtkWidget* widget) {
  if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION)) {
    return std::nullopt;
  }
  // The test backend answers whether a value matches; probe the texts the
  // menu button can carry.
  for (std::string text : {std::string(), std::string("Check for Updates… unavailable: ") + std::string(kNoUpdateFeedReason),
                           std::string("Check for Updates… unavailable: ") + std::string(kBackgroundCheckReason)}) {
    if (accessible_description_is(widget, text)) return text;
  }
  return "(another text than the menu's)";
}

// Asked of the application's action group, where the name has no "app." prefix; the menu items use
// the prefixed form.
bool check_enabled(GtkApplication* application) {
  return g_action_group_get_action_enabled(G_ACTION_GROUP(application), "check-for-updates");
}

update::UpdateViewState view_of(const UpdateUi& ui) { return ui.controller->update_view_snapshot(); }

class AppMenuTest : public ::testing::Test {
 protected:
  // GTK picks its accessibility backend when it starts, so the variable is set here, before the
  // test bodies call init_gtk().
  void SetUp() override {
    ignore_sigpipe();
    ::setenv("GTK_A11Y", "test", 1);
  }
};

// Goes from the untouched menu through one check to its result, then asks again. One answered feed
// request and an unchanged generation show that the second activation starts no job.
TEST_F(AppMenuTest, TheMenuOffersAboutAndACheckThatAsksTheFeedOnce) {
  corvanta::testing::PrivateSessionBus bus;
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  SignedFeed feed;
  AppRun app(feed.setup(bus.address()));
  corvanta::testing::StderrCapture errors;
  // The Opening phase waits for this record, so the work of the first launch is over before the
  // idle state is checked.
  const fs::path schedule = app.update_store() / std::string(update::kScheduleFile);
  enum { Opening, Menu, Checking, Done } phase = Opening;
  std::shared_ptr<UpdateUi> ui;
  GtkWidget* popover = nullptr;
  uint64_t generation = 0;
  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    switch (phase) {
      case Opening: {
        GtkWidget* button = menu_button_of(window);
        if (!button) return true;
        if (!ui) ui = update_ui_of(button);
        if (!ui) return true;
        // The launch of a fresh store only remembers that it happened.
        if (corvanta::testing::read_file(schedule).value_or("") !=
            R"({"schema_version":1,"launched_before":true,"last_check":null})") {
          return true;
        }
        EXPECT_EQ(menu_sections(G_MENU_MODEL(ui->menu.get())),
                  (MenuSections{{{"About Corvanta", "app.about"}, {"Check for Updates…", "app.check-for-updates"}},
                                {{"Uninstall Corvanta…", "app.uninstall"}},
                                {{"Quit Corvanta", "app.quit"}}}));
        // The list ends with a null pointer, so the second test proves that Ctrl+Q is the sole
        // accelerator.
        gchar** accels = gtk_application_get_accels_for_action(app.application(), "app.quit");
        EXPECT_TRUE(accels[0] && std::string(accels[0]) == "<Control>q" && !accels[1]);
        g_strfreev(accels);
        // GTK's check returns null when the property matches and a text describing the difference
        // when it does not.
        EXPECT_TRUE(gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_HAS_POPUP,
                                                       TRUE) == nullptr);
        EXPECT_TRUE(check_enabled(app.application()));
        EXPECT_EQ(description_of(button).value_or(""), "");
        EXPECT_EQ(view_of(*ui), update::UpdateViewState{update::update_view::Idle{}});
        gtk_widget_activate(button);
        popover = find_widget(button, [](GtkWidget* w) { return GTK_IS_POPOVER_MENU(w); });
        EXPECT_NE(popover, nullptr);
        phase = Menu;
        return true;
      }
      case Menu:
        // A popover is mapped before it has been laid out, so its height is awaited too; a picture
        // taken earlier would have no content.
        if (!popover || !gtk_widget_get_mapped(popover) || gtk_widget_get_height(popover) == 0) return true;
        EXPECT_FALSE(gtk_popover_get_has_arrow(GTK_POPOVER(popover)));
        for (const char* text : {"About Corvanta", "Check for Updates…", "Uninstall Corvanta…", "Quit Corvanta", "Ctrl+Q"}) {
          EXPECT_TRUE(label_with_text(popover, text)) << text;
        }
        EXPECT_TRUE(find_widget(popover, [](GtkWidget* w) { return GTK_IS_SEPARATOR(w) && gtk_widget_get_visible(w); }))
            << "the sections are set apart";
        EXPECT_TRUE(vyx::host::testing::save_png(popover, screenshot_path("app_menu_open.png")));
        gtk_popover_popdown(GTK_POPOVER(popover));
        generation = ui->controller->lock()->generation;
        app.activate_action("check-for-updates");
        // The view changes during the activation itself, so it can be tested without waiting for a
        // step.
        EXPECT_TRUE(update::view_is<update::update_view::Checking>(view_of(*ui)));
        phase = Checking;
        return true;
      case Checking: {
        const update::UpdateViewState view = view_of(*ui);
        if (update::view_is<update::update_view::Checking>(view)) return true;
        // Ends the run at once on a wrong result; waiting for Available would otherwise go on
        // until the run's time limit.
        if (!update::view_is<update::update_view::Available>(view)) {
          ADD_FAILURE() << "the check ended in view " << view.index();
          app.activate_action("quit");
          return false;
        }
        EXPECT_EQ(std::get<update::update_view::Available>(view).version, "0.3.5");
        EXPECT_EQ(std::get<update::update_view::Available>(view).installed, "0.3.4");
        EXPECT_EQ(feed.feed_requests(), 1);
        // Asked again while the result is shown: the window is presented
        // again, no check starts.
        generation = ui->controller->lock()->generation;
        app.activate_action("check-for-updates");
        {
          // The block limits how long the controller's state stays locked to these comparisons.
          auto state = ui->controller->lock();
          EXPECT_EQ(state->generation, generation);
          EXPECT_EQ(state->job_kind, update::UpdateJobKind::None);
          // The second activation is counted as a request to present the window, which the Done
          // phase then waits to see taken up.
          EXPECT_EQ(state->present_requests, 1u);
        }
        phase = Done;
        return true;
      }
      case Done:
        // The next refresh takes the present request as seen.
        if (ui->seen_present_requests != 1) return true;
        EXPECT_EQ(feed.feed_requests(), 1);
        // Drops the test's share of the UI state, so it is not kept alive by the test while the
        // application shuts down.
        ui.reset();
        app.activate_action("quit");
        return false;
    }
    return false;
  });
  const std::string stderr_text = errors.text();
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done);
  EXPECT_EQ(stderr_text.find("css parse error"), std::string::npos) << stderr_text;
}

TEST_F(AppMenuTest, AsBuiltHereNoSignedFeedIsConfiguredAndTheCheckIsGreyed) {
  // The expected texts hold just for a build without a key; with one built in, the check would be
  // enabled.
  if (!update::trusted_key_text().empty()) GTEST_SKIP() << "this build trusts a feed key";
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  corvanta::testing::TempDir dir;
  startup::UpdaterSetup setup;
  setup.paths.format_marker = dir / "package-format";
  corvanta::testing::write_file(setup.paths.format_marker, "deb\n");
  setup.trusted_keys = std::string(update::trusted_key_text());
  AppRun app(std::move(setup));
  bool checked = false;
  GtkWidget* popover = nullptr;
  GtkWidget* item = nullptr;
  int frames = 0;
  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    GtkWidget* button = menu_button_of(window);
    if (!button) return true;
    if (!popover) {
      std::shared_ptr<UpdateUi> ui = update_ui_of(button);
      // Without a usable feed the controller has no platform, and the greyed action follows from
      // that.
      EXPECT_TRUE(ui && !ui->controller->platform());
      EXPECT_FALSE(check_enabled(app.application()));
      EXPECT_EQ(description_of(button), "Check for Updates… unavailable: No signed update feed is configured.");
      // Activating a disabled action does nothing, which the view, still Idle, confirms.
      app.activate_action("check-for-updates");
      EXPECT_EQ(view_of(*ui), update::UpdateViewState{update::update_view::Idle{}});
      gtk_widget_activate(button);
      popover = find_widget(button, [](GtkWidget* w) { return GTK_IS_POPOVER_MENU(w); });
      return popover != nullptr;
    }
    if (!gtk_widget_get_mapped(popover) || gtk_widget_get_height(popover) == 0) return true;
    if (!item) {
      EXPECT_TRUE(vyx::host::testing::save_png(popover, screenshot_path("app_menu_no_feed.png")));
      // The greyed item says why, under the pointer and to a reader.
      GtkWidget* label = label_with_text(popover, "Check for Updates…");
      // Climbs from the label to the nearest ancestor with a tooltip, as the text sits on the menu
      // item and not on its label. The item ends up null when no ancestor has one.
      for (item = label; item && !gtk_widget_get_tooltip_text(item); item = gtk_widget_get_parent(item)) {
      }
      if (!item) {
        ADD_FAILURE() << "the greyed item has no tooltip";
        app.activate_action("quit");
        return false;
      }
      EXPECT_STREQ(gtk_widget_get_tooltip_text(item), "No signed update feed is configured.");
      EXPECT_FALSE(gtk_widget_is_sensitive(item));
      EXPECT_TRUE(accessible_description_is(item, "No signed update feed is configured."));
    }
    // The pointer rests on the item until GTK shows its tooltip.
    GtkWidget* tip = find_widget(popover, [](GtkWidget* w) {
      // The tooltip window's type is private to GTK, so it is recognised by its type name.
      return gtk_widget_get_mapped(w) && std::string(G_OBJECT_TYPE_NAME(w)) == "GtkTooltipWindow";
    });
    if (!tip || !label_with_text(tip, "No signed update feed is configured.")) {
      // Nudges the pointer on every 30th step, alternating between the middle and one pixel to its
      // right: offset 0 at step 0, 1 at step 30, 0 at step 60. A real movement is needed, as a
      // pointer set to the same spot again sends no motion.
      if (frames++ % 30 == 0) {
        vyx::host::testing::move_pointer_onto(item, gtk_widget_get_width(item) / 2.0f + (frames / 30) % 2,
                                              gtk_widget_get_height(item) / 2.0f);
      }
      return true;
    }
    // Once drawn.
    if (!vyx::host::testing::save_png(tip, screenshot_path("app_menu_no_feed_reason.png"))) return true;
    checked = true;
    app.activate_action("quit");
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_TRUE(checked);
}

// A signed feed, but preferences the updater may neither read nor move
// aside: the greyed check says so, not that no feed is configured.
TEST_F(AppMenuTest, PreferencesTheUpdaterCannotReadGreyTheCheckWithThatReason) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  SignedFeed feed;
  AppRun app(feed.setup(std::string()));
  fs::create_directories(app.update_store());
  // The directory is private and the JSON is well formed, so the file's mode is what remains to be
  // refused.
  fs::permissions(app.update_store(), fs::perms::owner_all);
  const fs::path preferences = app.update_store() / "preferences.json";
  corvanta::testing::write_file(preferences, "{\"schema_version\": 1, \"automatic_checks\": true}");
  // Mode 0640: the extra read permission for the group is what makes the updater turn the file
  // down.
  fs::permissions(preferences, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string described =
      "Check for Updates… unavailable: The update store could not be opened: update file must be private, regular "
      "and singly linked.";
  bool checked = false;
  corvanta::testing::StderrCapture errors;
  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    GtkWidget* button = menu_button_of(window);
    if (!button) return true;
    std::shared_ptr<UpdateUi> ui = update_ui_of(button);
    EXPECT_TRUE(ui && !ui->controller->platform());
    EXPECT_FALSE(check_enabled(app.application()));
    EXPECT_TRUE(accessible_description_is(button, described));
    // The bit is still set, so the updater has neither replaced the file nor tightened its
    // permissions.
    EXPECT_EQ(fs::status(preferences).permissions() & fs::perms::group_read, fs::perms::group_read) << "left alone";
    checked = true;
    app.activate_action("quit");
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_TRUE(checked);
  // The reason reaches stderr as well as the menu button.
  EXPECT_NE(errors.text().find("corvanta: updates are unavailable: "), std::string::npos) << errors.text();
}

// Installs the menu without AppRun. With an empty quit handler the uninstall and quit sections are
// missing, and so are the quit action and its shortcut.
TEST_F(AppMenuTest, WithoutAQuitHandlerTheMenuHasOneSectionAndNoAccelerator) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  // A non-unique application does not try to become the single owner of its id, so the test does
  // not depend on other instances.
  glib::ObjectPtr<GtkApplication> application(
      gtk_application_new("com.corvanta.linux.menu-test", G_APPLICATION_NON_UNIQUE));
  GtkWidget* window = gtk_window_new();
  AppMenu menu = install_app_menu(application.get(), GTK_WINDOW(window), update::update_controller_new(nullptr),
                                  ThemeMode::Light, {});
  EXPECT_EQ(menu_sections(G_MENU_MODEL(menu.ui->menu.get())),
            (MenuSections{{{"About Corvanta", "app.about"}, {"Check for Updates…", "app.check-for-updates"}}}));
  EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(application.get()), "quit"));
  gchar** accels = gtk_application_get_accels_for_action(application.get(), "app.quit");
  EXPECT_EQ(accels[0], nullptr);
  g_strfreev(accels);
  EXPECT_FALSE(dialog_is_dark(*menu.ui));
  // The button was not placed in the window, so nothing owns it; sinking its floating reference
  // and dropping it again frees it.
  g_object_ref_sink(menu.button);
  g_object_unref(menu.button);
  menu.ui.reset();
  gtk_window_destroy(GTK_WINDOW(window));
}

// An automatic check runs at launch (checks are on, none was made yet) and
// waits on the held feed: the menu says why it cannot check meanwhile.
TEST_F(AppMenuTest, ABackgroundCheckGreysTheCheckUntilItEnds) {
  corvanta::testing::PrivateSessionBus bus;
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  SignedFeed feed;
  // The hold file beside the feed makes the server keep its answer back. It is written before the
  // application starts, since the check begins at launch.
  corvanta::testing::write_file(fs::path(feed.feed().string() + ".hold"), "");
  AppRun app(feed.setup(bus.address()));
  fs::create_directories(app.update_store());
  fs::permissions(app.update_store(), fs::perms::owner_all);
  // Gives the file mode 0600, because the store turns down records that others can read, as the
  // preferences test shows.
  auto write_record = [&](std::string_view name, const std::string& bytes) {
    const fs::path path = app.update_store() / std::string(name);
    corvanta::testing::write_file(path, bytes);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  };
  write_record(update::kPreferencesFile, update::write_preference({1, true}));
  // Says the application was launched before but has not checked yet. A fresh store would merely
  // note its first launch, and no background check would start.
  write_record(update::kScheduleFile, update::write_schedule_record({1, true, std::nullopt}));

  enum { Waiting, Held, Done } phase = Waiting;
  const bool finished = app.run([&](GtkWindow* window) {
    GtkWidget* button = shows(window) ? menu_button_of(window) : nullptr;
    if (!button) return true;
    switch (phase) {
      case Waiting:
        // The action is enabled until the background job starts, so this waits for it to turn
        // grey.
        if (check_enabled(app.application())) return true;
        EXPECT_EQ(description_of(button),
                  "Check for Updates… unavailable: A background check for updates is in progress.");
        // The request is held and so not answered, which keeps the count at 0. Removing the hold
        // file below lets the check finish.
        EXPECT_EQ(feed.feed_requests(), 0);
        fs::remove(fs::path(feed.feed().string() + ".hold"));
        phase = Held;
        return true;
      case Held:
        if (!check_enabled(app.application())) return true;
        // The description is cleared to an empty text; a description that was not set at all would
        // compare as none and fail here.
        EXPECT_EQ(description_of(button), "");
        EXPECT_EQ(feed.feed_requests(), 1);
        EXPECT_EQ(update_ui_of(button)->controller->lock()->job_kind, update::UpdateJobKind::None);
        phase = Done;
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

// The About window as its user meets it: opened from the menu's action,
// clicked through xdotool (timed by a clock that stands still, so every
// click continues the run), closed and opened again, and left with Ctrl+Q.
TEST_F(AppMenuTest, QuickClicksOnTheVersionUnlockTheMeterAndCtrlQQuits) {
  if (!vyx::host::testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  corvanta::testing::TempDir state;
  const fs::path marker = state / "state" / "corvanta" / "ShowMeterUnlocked";
  // Points the unlock at the temporary directory before the application starts, so the marker of
  // the user running the tests is neither read nor written.
  config::install_meter_unlock(config::load_meter_unlock(marker.parent_path()));
  // With time standing still the pause between clicks is zero, so a slow machine cannot break the
  // run of clicks.
  ManualClock frozen;
  AppRun app;
  // Matches this process and the exact title, so no other window gets the clicks. The option
  // --sync waits for the window to exist, and %1 in the commands stands for the first match.
  const std::string search = "search --sync --all --pid " + std::to_string(::getpid()) + " --name '^About Corvanta$' ";

  enum { Opening, Counting, Unlocking, Clearing, Again, Reopening, Quitting } phase = Opening;
  std::shared_ptr<UpdateUi> ui;
  GtkWindow* about = nullptr;
  GtkWidget* version = nullptr;
  GtkWidget* caption = nullptr;
  std::vector<std::string> captions;  // every change, cleared ones too
  Steady::time_point enabled_at{};
  bool twentieth_sent = false;
  // Clicks the middle of the version label. The point is translated from the label to the window's
  // top widget first, then to the surface.
  auto click_version = [&](int times) {
    GtkNative* native = gtk_widget_get_native(version);
    graphene_point_t in{gtk_widget_get_width(version) / 2.0f, gtk_widget_get_height(version) / 2.0f}, out{};
    EXPECT_TRUE(gtk_widget_compute_point(version, GTK_WIDGET(native), &in, &out));
    double sx = 0;
    double sy = 0;
    // The surface can be larger than the visible window, for instance by its shadow. Without this
    // offset the clicks would land up and left of the label.
    gtk_native_get_surface_transform(native, &sx, &sy);
    EXPECT_TRUE(vyx::host::testing::xdotool(search + "mousemove --window %1 " + std::to_string(int(out.x + sx)) + " " +
                                            std::to_string(int(out.y + sy)) + " click --repeat " +
                                            std::to_string(times) + " --delay 30 1"));
  };
  // Leaves out the cleared captions, so the list holds just what a user could read.
  auto shown_captions = [&] {
    std::vector<std::string> shown;
    for (const std::string& text : captions)
      if (!text.empty()) shown.push_back(text);
    return shown;
  };
  std::vector<std::string> countdown;
  // Ten texts, from "10 more clicks" down to the singular "1 more click". Click 10 shows the
  // first, click 19 the last, and click 20 unlocks.
  for (int left = 10; left >= 1; --left) {
    countdown.push_back(std::to_string(left) + (left == 1 ? " more click" : " more clicks") +
                        " to enable the detailed meter");
  }

  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    switch (phase) {
      case Opening: {
        if (!ui) {
          GtkWidget* button = menu_button_of(window);
          ui = button ? update_ui_of(button) : nullptr;
          if (!ui) return true;
          // Replaces the clock before the About window is opened, so its clicks are timed by the
          // frozen one from the start.
          ui->clock = &frozen;
          app.activate_action("about");
        }
        about = GTK_WINDOW(ui->about_window.get().get());
        if (!about || !shows(about) || gtk_widget_get_width(GTK_WIDGET(about)) == 0) return true;
        EXPECT_STREQ(gtk_window_get_title(about), "About Corvanta");
        EXPECT_EQ(gtk_window_get_transient_for(about), window);
        EXPECT_FALSE(gtk_window_get_resizable(about));
        GtkWidget* body = gtk_window_get_child(about);
        EXPECT_TRUE(gtk_widget_has_css_class(body, kDialogBodyClass));
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(about), kUpdateWindowClass));
        EXPECT_TRUE(find_widget(body, [](GtkWidget* w) { return GTK_IS_IMAGE(w); })) << "the logo";
        EXPECT_TRUE(label_with_text(gtk_window_get_titlebar(about), "About Corvanta"));
        EXPECT_TRUE(label_with_text(body, "Corvanta"));
        version = label_with_text(body, "Version 0.3.4");
        // The caption starts as a single space, and that placeholder is how it is found.
        caption = label_with_text(body, " ");
        if (!version || !caption) {
          ADD_FAILURE() << "the version line or the caption is missing";
          app.activate_action("quit");
          return false;
        }
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(about), screenshot_path("about_window.png")));
        // Records each change as it happens; several captions can pass between two steps, and
        // looking at the label in the callback would miss some.
        g_signal_connect(caption, "notify::label", G_CALLBACK(+[](GObject* label, GParamSpec*, gpointer data) {
                           static_cast<std::vector<std::string>*>(data)->push_back(gtk_label_get_text(GTK_LABEL(label)));
                         }),
                         &captions);
        // Nine clicks show nothing; the tenth starts the countdown.
        click_version(9);
        click_version(1);
        phase = Counting;
        return true;
      }
      case Counting:
        if (shown_captions().empty()) return true;
        EXPECT_EQ(shown_captions(), std::vector<std::string>{countdown[0]});
        click_version(9);
        phase = Unlocking;
        return true;
      case Unlocking: {
        const std::vector<std::string> shown = shown_captions();
        // The nineteenth click has been counted and the marker must not exist yet. The flag keeps
        // the twentieth click from being sent again while this text is still showing.
        if (shown.back() == countdown.back() && !twentieth_sent) {
          EXPECT_FALSE(fs::exists(marker));
          click_version(1);
          twentieth_sent = true;
          return true;
        }
        if (shown.back() != "Detailed meter enabled") return true;
        enabled_at = Steady::now();
        std::vector<std::string> want = countdown;
        want.push_back("Detailed meter enabled");
        // Eleven texts in order, so no step of the countdown was skipped or shown twice.
        EXPECT_EQ(shown, want);
        EXPECT_TRUE(fs::exists(marker));
        EXPECT_TRUE(config::meter_unlocked(about_meter_unlock()));
        phase = Clearing;
        return true;
      }
      case Clearing:
        if (captions.back() != "") return true;
        // The bound is below 2 s because enabled_at is taken when a step notices the text, which
        // is somewhat after the text appeared.
        EXPECT_GE(Steady::now() - enabled_at, 1500ms) << "cleared 2 s after the last change";
        // Emptied so that the next phase sees the texts of the second run alone.
        captions.clear();
        click_version(20);
        phase = Again;
        return true;
      case Again:
        if (shown_captions().empty()) return true;
        EXPECT_EQ(shown_captions(), std::vector<std::string>{"Detailed meter already enabled"}) << "no countdown";
        // Closing hides the window, so the pointer stays valid and the same window is expected
        // when the action is activated again.
        gtk_window_close(about);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(about))) << "hidden, not destroyed";
        app.activate_action("about");
        phase = Reopening;
        return true;
      case Reopening:
        if (!shows(about)) return true;
        EXPECT_EQ(ui->about_window.get().get(), GTK_WIDGET(about)) << "the same window";
        // The key goes to the About window, and no quit action follows: the run can finish only if
        // the shortcut works from there.
        EXPECT_TRUE(vyx::host::testing::xdotool(search + "windowfocus --sync %1 key --clearmodifiers ctrl+q"));
        ui.reset();
        phase = Quitting;
        return false;
      case Quitting:
        return false;
    }
    return false;
  });
  EXPECT_TRUE(finished) << "Ctrl+Q in the About window quits";
  EXPECT_EQ(phase, Quitting);
}

// The About window closes from the keyboard as from its close button:
// Escape, then, opened again, Ctrl+W; it hides, and the main window stays.
TEST_F(AppMenuTest, TheAboutWindowClosesWithEscapeAndCtrlW) {
  if (!vyx::host::testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  AppRun app;
  // Ends in a space so that the key name can be appended. The window is given the focus first, as
  // the key goes to whichever window has it.
  const std::string about_keys = "search --sync --all --pid " + std::to_string(::getpid()) +
                                 " --name '^About Corvanta$' windowfocus --sync %1 key --clearmodifiers ";
  const std::vector<std::string> keys = {"Escape", "ctrl+w"};
  std::shared_ptr<UpdateUi> ui;
  size_t closed = 0;
  // Splits each round in two: false waits for the window to show and then sends the key, true
  // waits for it to disappear.
  bool pressed = false;
  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    if (!ui) {
      GtkWidget* button = menu_button_of(window);
      ui = button ? update_ui_of(button) : nullptr;
      if (!ui) return true;
      app.activate_action("about");
    }
    GtkWindow* about = GTK_WINDOW(ui->about_window.get().get());
    if (!pressed) {
      // Once shown and drawn, the key.
      if (!about || !shows(about) || gtk_widget_get_width(GTK_WIDGET(about)) == 0) return true;
      EXPECT_TRUE(vyx::host::testing::xdotool(about_keys + keys[closed])) << keys[closed];
      pressed = true;
      return true;
    }
    if (gtk_widget_get_visible(GTK_WIDGET(about))) return true;
    EXPECT_TRUE(shows(window)) << keys[closed] << " closes only the About window";
    pressed = false;
    // After Escape the count is 1 and the window is opened again; after Ctrl+W it is 2, the number
    // of keys, and the application quits.
    if (++closed < keys.size()) {
      app.activate_action("about");
      return true;
    }
    ui.reset();
    app.activate_action("quit");
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(closed, keys.size()) << "closed by the first " << closed << " keys only";
}

// Clicks timed by a clock the test moves: a pause of more than 600 ms starts
// the run again, and a caption stays its full 2 s after the latest change.
TEST_F(AppMenuTest, TheCaptionCountsARunAndClearsTwoSecondsAfterItsLastChange) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  ManualClock clock;
  AboutClicks clicks;
  clicks.clock = &clock;
  // The label has no parent to own it, so its floating reference is sunk and held here.
  glib::ObjectPtr<GtkWidget> caption(GTK_WIDGET(g_object_ref_sink(gtk_label_new(" "))));
  auto text = [&] { return std::string(gtk_label_get_text(GTK_LABEL(caption.get()))); };
  // Moves the manual clock and then clicks, so the pause is exactly the time between two clicks.
  auto click_after = [&](std::chrono::milliseconds pause) {
    clock.advance(pause);
    about_version_clicked(GTK_LABEL(caption.get()), clicks);
  };

  for (int i = 0; i < 9; ++i) click_after(100ms);
  EXPECT_EQ(text(), " ");
  click_after(100ms);
  EXPECT_EQ(text(), "10 more clicks to enable the detailed meter");
  const Steady::time_point first = Steady::now();
  // Lets the main loop run for a second of real time, which the clearing timeout needs; the manual
  // clock that times the clicks stands still meanwhile.
  vyx::host::testing::run_until([&] { return Steady::now() - first >= 1s; }, 3s);
  click_after(600ms);
  EXPECT_EQ(text(), "9 more clicks to enable the detailed meter") << "600 ms still continues the run";
  const Steady::time_point last = Steady::now();
  EXPECT_TRUE(vyx::host::testing::run_until([&] { return text().empty(); }, 10s));
  // The first caption's timeout falls due about 1 s after the second caption. Had it cleared the
  // text, much less than 1.9 s would have passed.
  EXPECT_GE(Steady::now() - last, 1900ms) << "the first caption's timeout leaves the newer caption";

  click_after(601ms);
  EXPECT_EQ(clicks.counter.count, 1u) << "a longer pause starts a new run";
  // These bring the new run to nine clicks, which still show nothing; the next one is the tenth
  // and starts the countdown afresh.
  for (int i = 0; i < 8; ++i) click_after(100ms);
  EXPECT_EQ(text(), "");
  click_after(100ms);
  EXPECT_EQ(text(), "10 more clicks to enable the detailed meter");
}

// The portal's scheme reaches the main window, and with it the open About
// window and its title bar, at once and back.
TEST_F(AppMenuTest, TheAboutWindowFollowsTheMainWindowIntoTheDarkAndBack) {
  corvanta::testing::PrivateSessionBus bus;
  // Started ahead of the application, which looks for the portal on this bus.
  corvanta::testing::ChildProcess portal = corvanta::testing::start_dbusmock_template("portal_settings.py");
  ASSERT_TRUE(bus.wait_for_name(kMenuPortal));
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  corvanta::testing::BusConnection control(bus.address());
  // In the portal's settings 1 asks for dark and 0 states no preference, which the application
  // shows as light.
  auto set_scheme = [&](uint32_t scheme) {
    control.call(kMenuPortal, kMenuPortalPath, "com.corvanta.Test.SettingsControl", "SetColorScheme",
                 g_variant_new("(u)", scheme));
  };
  // The window and its title bar carry the class separately, so both are checked.
  auto is_dark = [](GtkWindow* window) {
    return gtk_widget_has_css_class(GTK_WIDGET(window), kDarkClass) &&
           gtk_widget_has_css_class(gtk_window_get_titlebar(window), kDarkClass);
  };

  AppRun app;
  enum { Opening, Dark, Light, Done } phase = Opening;
  std::shared_ptr<UpdateUi> ui;
  GtkWindow* about = nullptr;
  int settle = 0;
  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    switch (phase) {
      case Opening:
        if (!ui) {
          GtkWidget* button = menu_button_of(window);
          ui = button ? update_ui_of(button) : nullptr;
          if (ui) app.activate_action("about");
          return true;
        }
        about = GTK_WINDOW(ui->about_window.get().get());
        // The counter is reached just when the window shows, so the colour is read at the fourth
        // such step, after the style has had time to be drawn.
        if (!about || !shows(about) || ++settle < 4) return true;
        EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(about), kDarkClass));
        EXPECT_EQ(testing::dialog_body_colour(about), (std::vector<int>{255, 255, 255}));
        set_scheme(1);
        settle = 0;
        phase = Dark;
        return true;
      case Dark:
        if (!gtk_widget_has_css_class(GTK_WIDGET(window), kDarkClass)) return true;
        // Tested before the settling below, from the first step that finds the main window dark,
        // so an About window that follows a step late fails.
        EXPECT_TRUE(is_dark(about)) << "with the main window, not later";
        if (++settle < 4) return true;
        EXPECT_EQ(testing::dialog_body_colour(about), (std::vector<int>{0x1e, 0x1e, 0x1e}));
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(about), screenshot_path("about_window_dark.png")));
        set_scheme(0);
        // Reset for the next phase; otherwise the colour would be read on the first step after the
        // change.
        settle = 0;
        phase = Light;
        return true;
      case Light:
        if (gtk_widget_has_css_class(GTK_WIDGET(window), kDarkClass)) return true;
        EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(about), kDarkClass));
        EXPECT_FALSE(gtk_widget_has_css_class(gtk_window_get_titlebar(about), kDarkClass));
        if (++settle < 4) return true;
        EXPECT_EQ(testing::dialog_body_colour(about), (std::vector<int>{255, 255, 255}));
        ui.reset();
        app.activate_action("quit");
        phase = Done;
        return false;
      case Done:
        return false;
    }
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done);
}

// The median brightness (0 to 255) of the opaque pixels of a widget's rendering.
int median_brightness(GtkWidget* widget) {
  vyx::host::RenderNodePtr node = vyx::host::testing::render_node_of(widget);
  graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                           static_cast<float>(gtk_widget_get_height(widget)));
  vyx::host::testing::Pixels pixels = vyx::host::testing::render_pixels(widget, node.get(), all);
  std::vector<int> brightness;
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const uint8_t* px = pixels.at(x, y);
      // Skips transparent margins and soft edges, then weighs red, green and blue by 299, 587 and
      // 114 thousandths. A grey keeps its value, so 30, 30, 30 gives 30, while pure red gives 76.
      if (px[3] == 255) brightness.push_back((px[0] * 299 + px[1] * 587 + px[2] * 114) / 1000);
    }
  }
  // Outside the range of 0 to 255, and it also keeps the code below from indexing an empty list.
  if (brightness.empty()) return -1;
  // Puts the middle value in place without sorting everything; of four values it picks the third.
  // The median follows the background and is hardly moved by text and separators.
  std::nth_element(brightness.begin(), brightness.begin() + brightness.size() / 2, brightness.end());
  return brightness[brightness.size() / 2];
}

// The main menu is dark with the window and light again after it.
TEST_F(AppMenuTest, TheMenuFollowsTheMainWindowIntoTheDarkAndBack) {
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess portal = corvanta::testing::start_dbusmock_template("portal_settings.py");
  ASSERT_TRUE(bus.wait_for_name(kMenuPortal));
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  corvanta::testing::BusConnection control(bus.address());
  auto set_scheme = [&](uint32_t scheme) {
    control.call(kMenuPortal, kMenuPortalPath, "com.corvanta.Test.SettingsControl", "SetColorScheme",
                 g_variant_new("(u)", scheme));
  };
  AppRun app;
  enum { Opening, Dark, Light, Done } phase = Opening;
  GtkWidget* popover = nullptr;
  int settle = 0;
  std::vector<int> seen;
  // Opens the menu and, once it has been drawn for a few steps, notes its brightness.
  auto look = [&](GtkWindow* window, const char* shot) {
    GtkWidget* button = menu_button_of(window);
    if (!button) return false;
    if (!popover) popover = find_widget(button, [](GtkWidget* w) { return GTK_IS_POPOVER_MENU(w); });
    if (!popover) return false;
    if (!gtk_widget_get_mapped(popover)) {
      gtk_popover_popup(GTK_POPOVER(popover));
      return false;
    }
    if (gtk_widget_get_height(popover) == 0 || ++settle < 4) return false;
    seen.push_back(median_brightness(popover));
    EXPECT_TRUE(vyx::host::testing::save_png(popover, screenshot_path(shot)));
    // Closed after each look, so the next one opens the menu again under the other scheme.
    gtk_popover_popdown(GTK_POPOVER(popover));
    settle = 0;
    return true;
  };
  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    switch (phase) {
      case Opening:
        set_scheme(1);
        phase = Dark;
        return true;
      case Dark:
        // The class is tested first, so the menu is not opened until the window is dark.
        if (!gtk_widget_has_css_class(GTK_WIDGET(window), kDarkClass) || !look(window, "app_menu_dark.png")) return true;
        set_scheme(0);
        phase = Light;
        return true;
      case Light:
        if (gtk_widget_has_css_class(GTK_WIDGET(window), kDarkClass) || !look(window, "app_menu_light.png")) return true;
        app.activate_action("quit");
        phase = Done;
        return false;
      case Done:
        return false;
    }
    return false;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done);
  // Guards the two index accesses below in case a phase was not reached.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_LT(seen[0], 80) << "dark menu";
  EXPECT_GT(seen[1], 180) << "light menu";
}

// Without the theme icon the drawing is rendered at the display's scale; a
// drawing that cannot be rendered leaves the icon name.
TEST_F(AppMenuTest, TheLogoIsTheBuiltInDrawingOrTheIconName) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  // A size of 72 at scale 2 gives a texture 144 pixels wide, while the widget keeps asking for 72.
  glib::ObjectPtr<GtkWidget> logo(GTK_WIDGET(g_object_ref_sink(logo_image_from_svg(kAppLogoSvg, 72, 2))));
  ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(logo.get())), GTK_IMAGE_PAINTABLE);
  GdkPaintable* paintable = gtk_image_get_paintable(GTK_IMAGE(logo.get()));
  ASSERT_TRUE(GDK_IS_TEXTURE(paintable));
  GdkTexture* texture = GDK_TEXTURE(paintable);
  ASSERT_EQ(gdk_texture_get_width(texture), 144);
  ASSERT_EQ(gdk_texture_get_height(texture), 144);
  EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(logo.get())), 72);
  int width = 0;
  int height = 0;
  gtk_widget_get_size_request(logo.get(), &width, &height);
  EXPECT_EQ(width, 72);
  EXPECT_EQ(height, 72);
  std::vector<uint8_t> pixels(144 * 144 * 4);
  gdk_texture_download(texture, pixels.data(), 144 * 4);
  // Cairo's byte order: B, G, R, A on this little-endian machine.
  auto at = [&](double x, double y) {
    // Four bytes per pixel and 144 pixels per row: (2, 2) begins at byte (2 * 144 + 2) * 4 = 1160.
    const uint8_t* px = pixels.data() + (static_cast<int>(y) * 144 + static_cast<int>(x)) * 4;
    // Reordered to red, green, blue, alpha, so the expected colours below read as usual.
    return std::vector<int>{px[2], px[1], px[0], px[3]};
  };
  // Units of the 256 square: 144 / 1024 * (102.4 + 3.2 u).
  auto unit = [](double u) { return 144.0 / 1024.0 * (102.4 + 3.2 * u); };
  // The drawing's square starts at unit 0, which is pixel 14.4, so pixel 2 lies in the transparent
  // margin.
  EXPECT_EQ(at(2, 2)[3], 0) << "outside the square";
  // Unit 128 is the centre: 144 / 1024 * (102.4 + 409.6) = 72. Unit 20 comes to 23.4, so pixel
  // (72, 23) is read.
  EXPECT_EQ(at(unit(128), unit(20)), (std::vector<int>{255, 255, 255, 255})) << "the white square";
  EXPECT_EQ(at(unit(128), unit(135)), (std::vector<int>{0x14, 0x24, 0x3a, 255})) << "the middle node";
  // Units 50 and 174 come to 36.9 and 92.7, which the cast cuts down to pixel (36, 92).
  EXPECT_EQ(at(unit(50), unit(174)), (std::vector<int>{0x5a, 0x6b, 0x82, 255})) << "an outer node";

  // The text breaks off inside its first tag and cannot be parsed, which leads to the icon name at
  // the same size of 72.
  glib::ObjectPtr<GtkWidget> fallback(GTK_WIDGET(g_object_ref_sink(logo_image_from_svg("<svg", 72, 1))));
  ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(fallback.get())), GTK_IMAGE_ICON_NAME);
  EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(fallback.get())), "com.corvanta.linux");
  EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(fallback.get())), 72);
}

}  // namespace
}  // namespace corvanta::app::native
