// Hosts in a window on the test display, with the desktop services as
// stand-ins on a private session bus: the display facts the engine hears,
// the theme classes, and the host's widget structure and engine start.
// Each test runs in its own process: the watchers are installed once per
// process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/app.hpp"
#include "host/hooks.hpp"
#include "host/native/native_views.hpp"
#include "host/system/dialog_style.hpp"
#include "host/window/menu_style.hpp"
#include "host/surface.hpp"
#include "host/system/system_display.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"

namespace vyx::host {
namespace {

using corvanta::testing::BusConnection;
using corvanta::testing::ChildProcess;
using corvanta::testing::PrivateSessionBus;
using testing::TestWindow;

// Hosts that draw their views' children only: these tests look at display facts.
HostConfig plain_config() {
  HostConfig config = default_host_config();
  config.hooks = std::make_shared<PlainHooks>();
  return config;
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kA11y = "org.a11y.Bus";

// The display facts one engine heard, in order.
struct HeardDisplays {
  // The engine's message callback writes infos while the test polls it, so both sides take this
  // lock.
  std::mutex mutex;
  std::vector<DisplayInfo> infos;
  // Returns a copy, so the lock is not held while the caller looks at it. It is empty until the
  // first message arrives, which is why callers test it before reading a field.
  std::optional<DisplayInfo> last() {
    std::lock_guard lock(mutex);
    if (infos.empty()) return std::nullopt;
    return infos.back();
  }
};

// The app draws nothing; its root just registers a listener. The listener shares ownership of the
// record, so the record stays valid however long the engine keeps the callback.
HostApp recording_app(const std::shared_ptr<HeardDisplays>& heard) {
  HostApp app;
  app.root = [heard](EngineContext& ctx) {
    ctx.on_message([heard](const EngineMessage& m) {
      if (const auto* metrics = m.get<msg::DisplayMetrics>()) {
        std::lock_guard lock(heard->mutex);
        heard->infos.push_back(metrics->info);
      }
    });
  };
  return app;
}

bool has_class(GtkWidget* widget, const char* name) { return gtk_widget_has_css_class(widget, name); }

// Reads the process-wide GTK setting, so GTK must be initialised first. The property is written as
// a gboolean, not as a bool.
bool gtk_prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

GtkWidget* chrome_box_of(const VyxHost& host) { return gtk_widget_get_first_child(host.widget()); }

// Reads the state shared by all hosts in the process, without going through any one of them.
uint8_t portal_scheme() { return display_state().borrow()->portal_scheme; }

// A private session bus with the portal and accessibility stand-ins.
class DesktopServices : public ::testing::Test {
 protected:
  void SetUp() override {
    portal_ = corvanta::testing::start_dbusmock_template("portal_settings.py");
    a11y_ = corvanta::testing::start_dbusmock_template("a11y_status.py");
    ASSERT_TRUE(bus_.wait_for_name(kPortal));
    ASSERT_TRUE(bus_.wait_for_name(kA11y));
    // Changes are sent over a connection of their own, so to the host they look like changes made
    // by another program.
    control_ = std::make_unique<BusConnection>(bus_.address());
    ASSERT_TRUE(testing::init_gtk());
    // The stand-ins end before the process: that must not end it.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    // GIO ends the process by default when a connection obtained this way closes.
    g_dbus_connection_set_exit_on_close(session, FALSE);
    // g_bus_get_sync returns a reference that the caller has to release, and session_ takes it
    // over.
    session_.reset(session);
  }

  void set_portal_scheme(uint32_t scheme) {
    control_->call(kPortal, kPortalPath, "com.corvanta.Test.SettingsControl", "SetColorScheme",
                   g_variant_new("(u)", scheme));
  }
  // The standard Properties.Set call takes the interface, the property name and the value wrapped
  // in a variant, hence "(ssv)".
  void set_screen_reader(bool on) {
    control_->call(kA11y, "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                   g_variant_new("(ssv)", "org.a11y.Status", "ScreenReaderEnabled", g_variant_new_boolean(on)));
  }

  PrivateSessionBus bus_;
  ChildProcess portal_;
  ChildProcess a11y_;
  std::unique_ptr<BusConnection> control_;
  corvanta::glib::ObjectPtr<GDBusConnection> session_;
};

TEST_F(DesktopServices, PortalDarkSchemeReachesClassesSettingsAndEngine) {
  auto host = create_host(plain_config());
  TestWindow window(host->widget(), 200, 150);
  auto heard = std::make_shared<HeardDisplays>();
  ASSERT_TRUE(start_host_app(*host, recording_app(heard)).has_value());
  // Waits until the first portal value has been read. Before that the scheme is
  // kPortalSchemeUnknown, and a change made too early could be mistaken for the initial value.
  ASSERT_TRUE(testing::run_until([] { return portal_scheme() == 0; }));
  GtkWidget* root = GTK_WIDGET(host->surface()->root());
  EXPECT_TRUE(has_class(root, kLightClass));

  // In the portal's numbering 1 asks for dark. The change must reach the engine, the CSS classes
  // and the GTK setting; waiting for the engine comes first, and the others are read directly
  // afterwards.
  set_portal_scheme(1);
  ASSERT_TRUE(testing::run_until([&] { return heard->last() && heard->last()->dark; }));
  // The root and the chrome box carry the theme class separately, so both are checked, and the two
  // classes must exclude each other.
  for (GtkWidget* widget : {root, chrome_box_of(*host)}) {
    EXPECT_TRUE(has_class(widget, kDarkClass));
    EXPECT_FALSE(has_class(widget, kLightClass));
  }
  EXPECT_TRUE(gtk_prefers_dark());

  // 0 is "no preference": light again, whatever GTK said before.
  set_portal_scheme(0);
  // The last message has to say light. Older dark messages stay in the record, so looking for one
  // light entry anywhere would not do.
  ASSERT_TRUE(testing::run_until([&] { return heard->last() && !heard->last()->dark; }));
  EXPECT_TRUE(has_class(root, kLightClass));
  EXPECT_FALSE(has_class(root, kDarkClass));
  EXPECT_FALSE(gtk_prefers_dark());
}

TEST_F(DesktopServices, LightOverrideIgnoresThePortal) {
  HostConfig config = plain_config();
  // Here 1 forces light, whereas the portal's 1 means dark. The two numberings are different.
  config.color_scheme = 1;
  auto host = create_host(std::move(config));
  TestWindow window(host->widget(), 200, 150);
  ASSERT_TRUE(testing::run_until([] { return portal_scheme() == 0; }));

  set_portal_scheme(1);
  // The shared state still follows the portal under an override; it is this host's own display
  // that must not change.
  ASSERT_TRUE(testing::run_until([] { return portal_scheme() == 1; }));
  // The condition is never true, so this simply runs the main loop for 100 ms and gives an
  // unwanted reaction time to show itself.
  testing::run_until([] { return false; }, std::chrono::milliseconds(100));
  GtkWidget* root = GTK_WIDGET(host->surface()->root());
  EXPECT_FALSE(host->surface()->display.dark);
  EXPECT_TRUE(has_class(root, kLightClass));
  EXPECT_FALSE(has_class(root, kDarkClass));
  EXPECT_TRUE(has_class(chrome_box_of(*host), kLightClass));
  EXPECT_FALSE(gtk_prefers_dark());
}

// Hosts in one process share the style sheets and the service proxies, but each tells its own
// engine about a change.
TEST_F(DesktopServices, ScreenReaderResendsEveryHostAndSheetsInstallOnce) {
  auto first = create_host(plain_config());
  GtkCssProvider* menus = display_state().borrow()->menu_style_provider.get();
  ASSERT_NE(menus, nullptr);
  auto second = create_host(plain_config());
  // The same pointer as before the second host shows that the sheet was reused and not replaced.
  EXPECT_EQ(display_state().borrow()->menu_style_provider.get(), menus);
  EXPECT_EQ(live_hosts().size(), 2u);

  // One box holds both hosts, so a single test window shows them.
  GtkWidget* both = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_append(GTK_BOX(both), first->widget());
  gtk_box_append(GTK_BOX(both), second->widget());
  TestWindow window(both, 300, 150);
  auto heard_first = std::make_shared<HeardDisplays>();
  auto heard_second = std::make_shared<HeardDisplays>();
  ASSERT_TRUE(start_host_app(*first, recording_app(heard_first)).has_value());
  ASSERT_TRUE(start_host_app(*second, recording_app(heard_second)).has_value());
  // One proxy per service, however many hosts.
  ASSERT_TRUE(testing::run_until([] { return display_state().borrow()->proxies.size() == 2; }));
  // Confirms that the value starts out false, so that true later on can come from nothing but the
  // change below.
  EXPECT_FALSE(first->surface()->display.screen_reader);

  set_screen_reader(true);
  for (auto* heard : {heard_first.get(), heard_second.get()}) {
    EXPECT_TRUE(testing::run_until([&] { return heard->last() && heard->last()->screen_reader; }));
  }
  // Handling a change must not create further proxies: there is still one for the portal and one
  // for accessibility.
  EXPECT_EQ(display_state().borrow()->proxies.size(), 2u);
}

TEST(DisplayWatcher, WithoutDesktopServicesEachLogsOnceAndDefaultsStay) {
  // The address names a socket that does not exist, so connecting fails. It is set before GTK
  // starts, because the session bus connection is shared by the process once made.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus", 1);
  // By default GLib drops debug messages unless their domain is listed here.
  setenv("G_MESSAGES_DEBUG", "vyx_platform_linux::system", 1);
  ASSERT_TRUE(testing::init_gtk());
  // Capturing starts before the first host, whose creation sets off the messages being counted.
  testing::LogCapture log;
  auto host = create_host(plain_config());
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const auto& line : log.lines()) {
      if (line.domain == "vyx_platform_linux::system" && line.message.find(text) != std::string::npos &&
          line.level == G_LOG_LEVEL_DEBUG) {
        ++n;
      }
    }
    return n;
  };
  // Each count is zero until its message is logged, so this waits for both, in whichever order
  // they come.
  ASSERT_TRUE(testing::run_until([&] { return count("no settings portal: ") && count("no accessibility bus: "); }));
  auto second = create_host(plain_config());
  // Runs the loop for 200 ms, so a repeated message caused by the second host would be in the
  // counts below.
  testing::run_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(count("no settings portal: "), 1);
  EXPECT_EQ(count("no accessibility bus: "), 1);
  // With no portal the scheme keeps its unknown marker, which differs from 0, the portal's "no
  // preference".
  EXPECT_EQ(portal_scheme(), kPortalSchemeUnknown);
  EXPECT_FALSE(host->surface()->display.screen_reader);
}

TEST(DisplayWatcher, DisplayOverrideFromTheEngineResendsTheFacts) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus", 1);
  ASSERT_TRUE(testing::init_gtk());
  auto host = create_host(plain_config());
  TestWindow window(host->widget(), 200, 150);
  auto heard = std::make_shared<HeardDisplays>();
  HostApp app = recording_app(heard);
  // The capture copies the old root before the assignment replaces it. Calling it first registers
  // the listener before the override is sent, so the facts sent in response are heard.
  app.root = [heard, record = app.root](EngineContext& ctx) {
    record(ctx);
    // Forces dark while the desktop is light; the op arrives inside a batch.
    ctx.emit(op::SetDisplayOverride{2});
  };
  ASSERT_TRUE(start_host_app(*host, std::move(app)).has_value());
  ASSERT_TRUE(testing::run_until([&] { return heard->last() && heard->last()->dark; }));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(host->surface()->root()), kDarkClass));
}

TEST(DisplayWatcher, GtkSettingsChangesReachTheEngine) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus", 1);
  ASSERT_TRUE(testing::init_gtk());
  auto host = create_host(plain_config());
  TestWindow window(host->widget(), 200, 150);
  auto heard = std::make_shared<HeardDisplays>();
  ASSERT_TRUE(start_host_app(*host, recording_app(heard)).has_value());

  // gtk-xft-dpi is in 1024ths of a dot per inch: 147456 / 1024 = 144, and 144 / 96 gives the font
  // scale 1.5 expected below.
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 147456, "gtk-enable-animations", FALSE, nullptr);
  // The two settings may arrive in separate messages, so the wait goes on until the latest one
  // shows both.
  ASSERT_TRUE(testing::run_until([&] {
    auto last = heard->last();
    return last && last->font_scale == 1.5f && last->reduce_motion;
  }));
  // -1 tells GTK to use its default resolution, which brings the scale back to 1.
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", -1, nullptr);
  EXPECT_TRUE(testing::run_until([&] { return heard->last() && heard->last()->font_scale == 1.0f; }));
}

// The engine start record a host hands over, caught instead of started.
struct CaughtStart {
  // Stays empty if the host never reaches the spawn step, so a test can tell that from a start
  // that was caught.
  std::optional<EngineConfig> config;
};

// Replaces the spawn step with one that keeps the configuration and returns an error. No engine
// runs, and start_host_app passes the error on to its caller.
HostApp catching_app(const std::shared_ptr<CaughtStart>& caught) {
  HostApp app;
  app.spawn = [caught](EngineConfig config) -> Expected<EngineHandle, std::string> {
    caught->config = std::move(config);
    return std::unexpected("caught");
  };
  return app;
}

TEST(HostCreation, StructureFactsAndEngineStart) {
  // These variables take precedence over LANG, so one left over from the test environment would
  // change the expected locale.
  for (const char* var : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES"}) unsetenv(var);
  setenv("LANG", "de_DE.UTF-8", 1);
  // An empty XDG_DATA_HOME counts as unset, so the data directory falls back to HOME plus
  // .local/share, here /home/u/.local/share.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/home/u", 1);
  // GDK reads this when it opens the display, so it has to be set before GTK is initialised. It
  // gives the scale factor 2 checked below.
  setenv("GDK_SCALE", "2", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus", 1);
  ASSERT_TRUE(testing::init_gtk());

  HostConfig config = plain_config();
  config.frame_timing = true;
  config.asset_location = AssetDirectory{"/opt/assets"};
  config.engine_values.limits[0] = 42;
  config.engine_values.choice = engine_choice::Named{"carried"};
  auto host = create_host(std::move(config));
  Surface& surface = *host->surface();

  GtkWidget* outer = host->widget();
  GtkWidget* chrome = gtk_widget_get_first_child(outer);
  ASSERT_NE(chrome, nullptr);
  // The outer widget has exactly two children, the chrome box and then the overlay, and the
  // surface root is the overlay's main child.
  EXPECT_EQ(gtk_widget_get_next_sibling(chrome), GTK_WIDGET(host->overlay()));
  EXPECT_EQ(gtk_widget_get_next_sibling(GTK_WIDGET(host->overlay())), nullptr);
  EXPECT_EQ(gtk_overlay_get_child(host->overlay()), GTK_WIDGET(surface.root()));
  EXPECT_TRUE(surface.frame_timing);
  // A second host with the plain configuration shows that frame timing is off unless asked for.
  EXPECT_FALSE(create_host(plain_config())->surface()->frame_timing);

  // The encoding suffix is dropped and the underscore becomes a hyphen: de_DE.UTF-8 gives de-DE.
  EXPECT_EQ(surface.display.locale, "de-DE");
  EXPECT_EQ(surface.display.os_version, read_os_version());
  EXPECT_EQ(surface.display.host_kind, (std::array<uint8_t, 2>{4, 4}));
  EXPECT_EQ(surface.display.flags[kHostFlagByte], 1);
  EXPECT_EQ(surface.display.app_state, 2);  // not mapped yet

  {
    // The window lives in this block alone. State 2 is left once the widget is mapped and comes
    // back when the window is hidden.
    TestWindow window(outer, 200, 150);
    ASSERT_TRUE(testing::run_until([&] { return surface.display.app_state != 2; }));
    EXPECT_FLOAT_EQ(surface.display.scale_factor, 2.0f);
    gtk_widget_set_visible(GTK_WIDGET(window.window()), FALSE);
    EXPECT_TRUE(testing::run_until([&] { return surface.display.app_state == 2; }));
  }

  auto caught = std::make_shared<CaughtStart>();
  auto started = start_host_app(*host, catching_app(caught));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "caught");
  ASSERT_TRUE(caught->config.has_value());
  const EngineConfig& record = *caught->config;
  EXPECT_EQ(record.data_dir, "/home/u/.local/share");
  EXPECT_EQ(record.values.limits[0], 42u);
  EXPECT_EQ(record.values.choice, EngineChoice(engine_choice::Named{"carried"}));
  // The host keeps its own configuration after handing the values over, so the two can be
  // compared.
  EXPECT_EQ(record.values.table, host->config()->engine_values.table);
  EXPECT_EQ(record.component_libraries, default_component_libraries());
  // The engine starts with the same display facts the surface holds at that moment, including what
  // changed while the window was shown.
  EXPECT_EQ(record.display, surface.display);
  ASSERT_NE(record.asset_loader, nullptr);
  // One configured location must reach three users: the engine's asset loader, the surface's
  // images and the native views.
  EXPECT_EQ(record.asset_loader->location(), std::optional<AssetLocation>(AssetDirectory{"/opt/assets"}));
  EXPECT_EQ(*surface.image_assets.borrow(), std::optional<AssetLocation>(AssetDirectory{"/opt/assets"}));
  EXPECT_EQ(*surface.native->asset_location.borrow(), std::optional<AssetLocation>(AssetDirectory{"/opt/assets"}));
}

TEST(HostCreation, StyleSheetsParseOnThisGtk) {
  ASSERT_TRUE(testing::init_gtk());
  for (const std::string& css : {std::string(dialog_css()), menu_css({})}) {
    corvanta::glib::ObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    int errors = 0;
    // Loading reports no failure to its caller; parse errors come through this signal alone, so it
    // is connected before the load. The leading plus turns the lambda into the plain function
    // pointer that the cast needs.
    g_signal_connect(provider.get(), "parsing-error",
                     G_CALLBACK(+[](GtkCssProvider*, GtkCssSection* section, GError* error, gpointer count) {
                       char* where = gtk_css_section_to_string(section);
                       ADD_FAILURE() << where << ": " << error->message;
                       // The section text is a new string that belongs to the handler.
                       g_free(where);
                       ++*static_cast<int*>(count);
                     }),
                     &errors);
    gtk_css_provider_load_from_data(provider.get(), css.data(), static_cast<gssize>(css.size()));
    EXPECT_EQ(errors, 0);
  }
}

}  // namespace
}  // namespace vyx::host
