/*
 * Collects what the desktop and GTK report about appearance, accessibility and window state, and
 * sends it to the hosts as display info. install_display_watcher starts it: the first call sets up
 * the shared watchers, and every call adds a host and connects its root widget. Setting changes
 * lead to refresh_all_displays, which reads the settings once and runs display_info per live host,
 * while map and window state changes only resend the last facts with a new activity state. D-Bus
 * answers are first stored in display_state(), a borrow cell, and each writer must end its borrow
 * before refreshing, because the refresh borrows it again.
 */
#include "host/system/system_display.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/app.hpp"
#include "host/system/dialog_style.hpp"
#include "host/gtk/gtk_compat.hpp"
#include "host/hooks.hpp"
#include "host/image/image_view.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/log.hpp"
#include "host/window/menu_style.hpp"
#include "host/surface.hpp"
#include "host/gtk/widget_tree.hpp"

namespace vyx::host {

namespace {

namespace glib = corvanta::glib;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr int kReadOneTimeoutMs = 1000;
constexpr const char* kA11yName = "org.a11y.Bus";
constexpr const char* kA11yPath = "/org/a11y/bus";
constexpr const char* kA11yInterface = "org.a11y.Status";
constexpr const char* kInterfaceColorScheme = "gtk-interface-color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
// In GLib a larger number means a later turn, so work at the default priority 0 goes before the
// deferred refresh.
constexpr int kDeferredPriority = 200;

void log_debug(const std::string& message) {
  log::debug(log::kSystem, [&] { return "linux: " + message; });
}

std::string error_text(const GError* error) { return error ? error->message : "unknown error"; }

// Returns null when the running GTK lacks the property. Callers use this to adapt at run time,
// because getting or setting an unknown property only produces a warning.
GParamSpec* find_property(gpointer object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
}

// The nick of an enumeration property's current value, or "".
std::string enum_nick(GObject* object, GParamSpec* spec) {
  // g_object_get writes through a pointer of the property's own type, so anything but an
  // enumeration must be turned away before an int is passed.
  if (!G_IS_PARAM_SPEC_ENUM(spec)) return {};
  int value = 0;
  g_object_get(object, spec->name, &value, nullptr);
  GEnumValue* entry = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
  return entry && entry->value_nick ? entry->value_nick : "";
}

// Where GTK has the interface color scheme, it alone decides and any nick other than "dark" counts
// as light. The older boolean is read only when that property does not exist.
bool read_gtk_dark(GtkSettings* settings) {
  if (GParamSpec* scheme = find_property(settings, kInterfaceColorScheme)) {
    return enum_nick(G_OBJECT(settings), scheme) == "dark";
  }
  gboolean prefer_dark = FALSE;
  g_object_get(settings, kPreferDark, &prefer_dark, nullptr);
  return prefer_dark;
}

// Signal data that follows a host without keeping it alive.
using HostRef = std::weak_ptr<const VyxHost>;

// Null once the host is gone; a signal can still arrive then, so handlers have to check.
std::shared_ptr<const VyxHost> host_of(gpointer data) { return unbox<HostRef>(data).lock(); }

void refresh_host(const std::shared_ptr<const VyxHost>& host) {
  if (host) display_info(*host, display_settings());
}

void on_host_scale(GObject*, GParamSpec*, gpointer data) { refresh_host(host_of(data)); }
// All hosts are told, not just the one in this window, because app_activity_state depends on the
// focus of every toplevel.
void on_toplevel_state(GObject*, GParamSpec*, gpointer) { resend_all_displays(); }
void on_map_change(GtkWidget*, gpointer) { resend_all_displays(); }
void on_settings_change(GObject*, GParamSpec*, gpointer) { refresh_all_displays(); }

// The GdkSurface exists only once the widget is realized, so its signals are connected here rather
// than in install_display_watcher. A later realize brings a new surface, which needs its own
// connections.
void on_display_root_realize(GtkWidget* widget, gpointer data) {
  std::shared_ptr<const VyxHost> host = host_of(data);
  if (!host) return;
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (surface) {
    // Fractional scales notify "scale"; before GTK had them only the whole
    // factor exists.
    const char* scale_signal = find_property(surface, "scale") ? "notify::scale" : "notify::scale-factor";
    connect_boxed(surface, scale_signal, G_CALLBACK(on_host_scale), HostRef(host));
    if (GDK_IS_TOPLEVEL(surface)) g_signal_connect(surface, "notify::state", G_CALLBACK(on_toplevel_state), nullptr);
  }
  refresh_host(host);
}

// D-Bus answers must arrive where the proxies were made: the GTK thread.
bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()); }

void apply_portal_scheme(GVariant* value) {
  glib::VariantPtr inner;
  // Peels off one more variant layer if there is one. `inner` owns the unwrapped value and must
  // outlive the use of `value` below.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    inner.reset(g_variant_get_variant(value));
    value = inner.get();
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  // Only 1 asks for dark in the portal's setting; no preference (0) and light (2) are both stored
  // as 0.
  const uint8_t scheme = g_variant_get_uint32(value) == 1 ? 1 : 0;
  {
    // The block ends the borrow before refresh_all_displays, which reads the same state. An
    // unchanged scheme returns here and causes no resend.
    auto state = display_state().borrow_mut();
    if (state->portal_scheme == scheme) return;
    state->portal_scheme = scheme;
  }
  refresh_all_displays();
}

void on_portal_signal(GDBusProxy*, const char*, const char* signal, GVariant* parameters, gpointer) {
  if (std::strcmp(signal, "SettingChanged") != 0) return;
  // g_variant_get needs a value that matches its format string, so the type is checked before
  // unpacking.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* raw = nullptr;
  // The "&s" strings point into `parameters` and must not be freed, while "v" hands over a new
  // reference that `value` releases.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw);
  glib::VariantPtr value(raw);
  if (std::strcmp(name_space, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0) {
    apply_portal_scheme(value.get());
  }
}

void on_read_one(GObject* source, GAsyncResult* result, gpointer) {
  GError* raw_error = nullptr;
  glib::VariantPtr reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &raw_error));
  glib::ErrorPtr error(raw_error);
  if (!reply) {
    // A failed read leaves the stored scheme as it was; a later SettingChanged signal can still
    // set it.
    log_debug("settings portal: no color-scheme: " + error_text(error.get()));
    return;
  }
  if (!on_gtk_thread() || g_variant_n_children(reply.get()) < 1) return;
  // The reply is a tuple whose first child is a variant. The layer is removed here, and
  // apply_portal_scheme handles a second one.
  glib::VariantPtr first(g_variant_get_child_value(reply.get(), 0));
  if (!g_variant_is_of_type(first.get(), G_VARIANT_TYPE_VARIANT)) return;
  glib::VariantPtr value(g_variant_get_variant(first.get()));
  apply_portal_scheme(value.get());
}

// The new proxy, or none after logging why (`what` names the service).
glib::ObjectPtr<GDBusProxy> finish_proxy(GAsyncResult* result, const char* what) {
  GError* raw_error = nullptr;
  glib::ObjectPtr<GDBusProxy> proxy(g_dbus_proxy_new_for_bus_finish(result, &raw_error));
  glib::ErrorPtr error(raw_error);
  if (!proxy) {
    log_debug(std::string("no ") + what + ": " + error_text(error.get()));
    return nullptr;
  }
  if (!on_gtk_thread()) return nullptr;
  return proxy;
}

void on_portal_proxy(GObject*, GAsyncResult* result, gpointer) {
  glib::ObjectPtr<GDBusProxy> proxy = finish_proxy(result, "settings portal");
  if (!proxy) return;
  // Connected before the first read, so a change that happens while the call is under way is still
  // noticed.
  g_signal_connect(proxy.get(), "g-signal", G_CALLBACK(on_portal_signal), nullptr);
  g_dbus_proxy_call(proxy.get(), "ReadOne", g_variant_new("(ss)", kAppearance, kColorScheme),
                    G_DBUS_CALL_FLAGS_NONE, kReadOneTimeoutMs, nullptr, on_read_one, nullptr);
  // The proxy has to be kept: releasing its last reference would also end its signals.
  display_state().borrow_mut()->proxies.push_back(std::move(proxy));
}

void update_screen_reader(GDBusProxy* proxy) {
  glib::VariantPtr value(g_dbus_proxy_get_cached_property(proxy, "ScreenReaderEnabled"));
  // A missing property or one of another type counts as no screen reader.
  const bool enabled = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(value.get());
  {
    auto state = display_state().borrow_mut();
    if (state->screen_reader == enabled) return;
    state->screen_reader = enabled;
  }
  refresh_all_displays();
}

void on_a11y_properties(GDBusProxy* proxy, GVariant*, GStrv, gpointer) { update_screen_reader(proxy); }

void on_a11y_proxy(GObject*, GAsyncResult* result, gpointer) {
  glib::ObjectPtr<GDBusProxy> proxy = finish_proxy(result, "accessibility bus");
  if (!proxy) return;
  g_signal_connect(proxy.get(), "g-properties-changed", G_CALLBACK(on_a11y_properties), nullptr);
  // The raw pointer stays valid after the move because the list in the state now holds the
  // reference.
  GDBusProxy* raw = proxy.get();
  display_state().borrow_mut()->proxies.push_back(std::move(proxy));
  // The signal reports later changes only, so the value loaded together with the proxy is read
  // once by hand.
  update_screen_reader(raw);
}

void add_style_sheet(GdkDisplay* display, GtkCssProvider* provider, std::string_view css) {
  compat::load_css(provider, css);
  // The display takes its own reference to the provider, so the caller may drop its pointer
  // afterwards.
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Once per process: style sheets, GTK settings and the desktop services.
void install_process_watchers() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  glib::ObjectPtr<GtkCssProvider> dialogs(gtk_css_provider_new());
  add_style_sheet(display, dialogs.get(), dialog_css());
  glib::ObjectPtr<GtkCssProvider> menus(gtk_css_provider_new());
  add_style_sheet(display, menus.get(), menu_css({}));

  GtkSettings* settings = gtk_settings_get_for_display(display);
  {
    auto state = display_state().borrow_mut();
    // Keeps the menu provider reachable through the state; the dialog provider belongs to the
    // display alone once this function returns.
    state->menu_style_provider = std::move(menus);
    // Must be read before apply_color_scheme writes the same GTK properties. After that they would
    // show the surface's choice instead of the desktop's.
    state->gtk_dark = settings && read_gtk_dark(settings);
  }
  if (settings) {
    // display_settings reads both properties afresh each time, so the handler only has to trigger
    // a refresh.
    g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(on_settings_change), nullptr);
    g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(on_settings_change), nullptr);
  }
  // Properties are not loaded here because the scheme is fetched with a ReadOne call. The
  // accessibility proxy below does load them, since update_screen_reader relies on its cache.
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName,
                           kPortalPath, kPortalInterface, nullptr, on_portal_proxy, nullptr);
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_NONE, nullptr, kA11yName, kA11yPath,
                           kA11yInterface, nullptr, on_a11y_proxy, nullptr);
}

// Removes the opposite class first, so a widget does not carry both after a switch.
void set_theme_class(GtkWidget* widget, bool dark) {
  gtk_widget_remove_css_class(widget, dark ? kLightClass : kDarkClass);
  gtk_widget_add_css_class(widget, dark ? kDarkClass : kLightClass);
}

// True if at least one of `flags` is set; false for a widget that has no toplevel surface yet.
bool toplevel_has(GtkWidget* widget, GdkToplevelState flags) {
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  return surface && GDK_IS_TOPLEVEL(surface) && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & flags) != 0;
}

constexpr GdkToplevelState background_states() {
#if GTK_CHECK_VERSION(4, 12, 0)
  return GdkToplevelState(GDK_TOPLEVEL_STATE_MINIMIZED | GDK_TOPLEVEL_STATE_SUSPENDED);
#else
  // Older GTK never reports a toplevel as suspended.
  return GDK_TOPLEVEL_STATE_MINIMIZED;
#endif
}

// Reads the settings anew when it runs. If the applier is still borrowed at that point,
// display_info defers once more.
gboolean run_deferred_display_info(gpointer data) {
  refresh_host(host_of(data));
  return G_SOURCE_REMOVE;
}

// Returns null for a surface that belongs to no live host.
std::shared_ptr<VyxHost> host_of_surface(const Surface* surface) {
  for (auto& host : live_hosts()) {
    if (host->surface().get() == surface) return host;
  }
  return nullptr;
}

}  // namespace

corvanta::BorrowCell<DisplayState>& display_state() {
  // Every thread has its own copy, so a callback on another thread would see an empty state. This
  // is why the D-Bus answers check their thread first.
  thread_local corvanta::BorrowCell<DisplayState> state("display state");
  return state;
}

const std::string& current_locale_tag() {
  // Worked out on first use and then kept, so a language change while the program runs is not
  // picked up.
  thread_local const std::string tag = [] {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    return locale_tag([](const char* var) { return std::getenv(var); }, names);
  }();
  return tag;
}

OsVersion current_os_version() {
  thread_local const OsVersion version = read_os_version();
  return version;
}

// Drops dead entries and returns strong references, so callers can loop without holding the borrow
// and no host disappears midway. It borrows the state mutably and must not be called while another
// borrow is open.
std::vector<std::shared_ptr<VyxHost>> live_hosts() {
  auto state = display_state().borrow_mut();
  std::vector<std::shared_ptr<VyxHost>> hosts;
  std::erase_if(state->live_hosts, [&](const std::weak_ptr<VyxHost>& weak) {
    auto host = weak.lock();
    if (!host) return true;
    hosts.push_back(std::move(host));
    return false;
  });
  return hosts;
}

DisplaySettings display_settings() {
  DisplaySettings settings;
  bool gtk_dark = false;
  uint8_t portal_scheme = kPortalSchemeUnknown;
  {
    auto state = display_state().borrow();
    gtk_dark = state->gtk_dark;
    portal_scheme = state->portal_scheme;
    settings.screen_reader = state->screen_reader;
  }
  settings.dark = desktop_dark(portal_scheme, gtk_dark);
  // Without GtkSettings the font scale and motion fields keep the struct's defaults.
  if (GtkSettings* gtk = gtk_settings_get_default()) {
    int dpi = -1;
    gboolean animations = TRUE;
    g_object_get(gtk, "gtk-xft-dpi", &dpi, "gtk-enable-animations", &animations, nullptr);
    settings.font_scale = font_scale_for_dpi(dpi);
    settings.reduce_motion = !animations;
  }
  settings.right_to_left = gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL;
  return settings;
}

void display_info(const VyxHost& host, const DisplaySettings& settings) {
  Surface& surface = *host.surface();
  // Inside an operation batch the override is being written; the facts
  // follow once the batch is applied.
  if (surface.applier.exclusively_borrowed()) {
    // Only a weak reference waits in the idle queue, so a host destroyed before then is skipped.
    idle_boxed(kDeferredPriority, run_deferred_display_info, HostRef(host.weak_from_this()));
    return;
  }
  const uint8_t override_mode = surface.applier.borrow()->display_override;
  // Starts from the surface's current info, so fields not set below, such as the root size, are
  // carried over.
  vyx::DisplayInfo info = surface.display;
  info.system_insets = {};
  info.locale = current_locale_tag();
  info.reserved_values[0] = 0;
  info.font_scale = settings.font_scale;
  info.scale_factor = widget_scale(GTK_WIDGET(surface.root()));
  info.os_version = current_os_version();
  info.app_state = app_activity_state(host);
  info.dark = scheme_dark(override_mode, settings.dark);
  info.right_to_left = settings.right_to_left;
  info.reduce_motion = settings.reduce_motion;
  info.screen_reader = settings.screen_reader;
  // Both scales are copied before the send, which moves `info` away and may change the surface's
  // stored values.
  const float previous_scale = surface.display.scale_factor;
  const float scale = info.scale_factor;
  send_display_metrics(surface, std::move(info));
  // Images decoded for the old scale may no longer fit the new one.
  if (previous_scale != scale || std::isnan(previous_scale) || std::isnan(scale)) {
    refresh_images_for_scale(surface, GTK_WIDGET(surface.root()));
  }
}

void refresh_all_displays() {
  // Read once, so all hosts are given the same snapshot.
  const DisplaySettings settings = display_settings();
  for (auto& host : live_hosts()) display_info(*host, settings);
}

// Renews the activity state alone and repeats everything else from the surface's stored info,
// without reading settings or scale again.
void resend_all_displays() {
  for (auto& host : live_hosts()) {
    Surface& surface = *host->surface();
    vyx::DisplayInfo info = surface.display;
    info.app_state = app_activity_state(*host);
    send_display_metrics(surface, std::move(info));
  }
}

// Uses the surface's stored dark value, so display info has to be applied first. The CSS classes
// concern this surface, but the GTK settings are shared by all windows on the display.
void apply_color_scheme(Surface& surface) {
  const bool dark = surface.display.dark;
  set_theme_class(GTK_WIDGET(surface.root()), dark);
  if (auto chrome = surface.chrome_box.get()) set_theme_class(chrome.get(), dark);

  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, kPreferDark, &prefer_dark, nullptr);
  // Written only when different, which avoids needless change notifications and restyling.
  if (bool(prefer_dark) != dark) g_object_set(settings, kPreferDark, gboolean(dark), nullptr);
  GParamSpec* scheme = find_property(settings, kInterfaceColorScheme);
  if (!scheme || !G_IS_PARAM_SPEC_ENUM(scheme)) return;
  const char* nick = dark ? "dark" : "light";
  if (enum_nick(G_OBJECT(settings), scheme) == nick) return;
  // The value is looked up by nick at run time, so the code needs no constant that older GTK
  // headers lack.
  if (GEnumValue* value = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(scheme)->enum_class, nick)) {
    g_object_set(settings, kInterfaceColorScheme, value->value, nullptr);
  }
}

// Gives 2 when the root is unmapped or its window is minimized or suspended, 0 when any toplevel
// of the process has the focus, and 1 when the root is visible but none has. A focused second
// window therefore keeps this host at 0.
uint8_t app_activity_state(const VyxHost& host) {
  GtkWidget* widget = GTK_WIDGET(host.surface()->root());
  if (!gtk_widget_get_mapped(widget) || toplevel_has(widget, background_states())) return 2;
  GList* windows = gtk_window_list_toplevels();
  bool focused = false;
  for (GList* item = windows; item && !focused; item = item->next) {
    focused = toplevel_has(GTK_WIDGET(item->data), GDK_TOPLEVEL_STATE_FOCUSED);
  }
  // Frees only the list; the windows in it are not owned by the caller.
  g_list_free(windows);
  return focused ? 0 : 1;
}

void install_display_watcher(const std::shared_ptr<VyxHost>& host) {
  bool first = false;
  {
    // The flag is set inside a short borrow, since install_process_watchers borrows the state
    // again.
    auto state = display_state().borrow_mut();
    first = !state->installed;
    state->installed = true;
  }
  if (first) install_process_watchers();

  live_hosts();  // drops the dead entries first
  display_state().borrow_mut()->live_hosts.push_back(host);
  GtkWidget* root = GTK_WIDGET(host->surface()->root());
  connect_boxed(root, "notify::scale-factor", G_CALLBACK(on_host_scale), HostRef(host));
  connect_boxed(root, "realize", G_CALLBACK(on_display_root_realize), HostRef(host));
  g_signal_connect(root, "map", G_CALLBACK(on_map_change), nullptr);
  g_signal_connect(root, "unmap", G_CALLBACK(on_map_change), nullptr);

  // The order matters: display_info brings the surface's dark value up to date, and
  // apply_color_scheme then reads it.
  display_info(*host, display_settings());
  apply_color_scheme(*host->surface());
}

// The hooks' own defaults reach this module; test hooks may replace them.
void Hooks::apply_color_scheme(Surface& surface) {
  // The qualifier is needed: an unqualified call would find this member function and recurse.
  host::apply_color_scheme(surface);
}

void Hooks::send_display_info(Surface* surface) {
  // A surface without a live host is silently ignored.
  if (auto host = host_of_surface(surface)) display_info(*host, display_settings());
}

}  // namespace vyx::host
