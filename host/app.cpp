/*
 * Builds the host and starts the application on it. create_host makes the surface, nests its root
 * view in an overlay and the overlay in an outer box below the chrome box, then wraps all of it
 * with the configuration in a VyxHost. start_host_app comes second: it reads that stored
 * configuration, assembles the engine's settings and starts the engine on the same surface. The
 * asset loader serves the engine from its own copy of the asset location.
 */
#include "host/app.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

#include "host/window/chrome.hpp"
#include "host/system/display_rules.hpp"
#include "host/fps/frame_timing.hpp"
#include "host/surface.hpp"
#include "host/system/system_display.hpp"
#include "host/log.hpp"
#include "host/text/text_context.hpp"
#include "vyx/reactive/fault.hpp"

namespace vyx::host {

namespace {

constexpr std::string_view kAssetScheme = "asset:/";

// What this host reports about itself in the display facts.
constexpr uint8_t kHostKind = 4;
constexpr uint8_t kHostFlag = 1;

// Faults the framework contained (a throwing handler, effect or task) go to
// GLib's log with the host's own lines, where the desktop's log collects them.
void install_fault_log() {
  static std::once_flag installed;
  // The log handler is process-wide, so starting several applications installs it only once.
  std::call_once(installed, [] {
    vyx::set_fault_log([](const std::string& line) { log::warning(log::kFramework, line); });
  });
}

}  // namespace

HostConfig default_host_config() { return HostConfig{}; }

// In create_host the overlay already belongs to the outer box, so a plain reference is enough,
// while the outer box is still floating and has to be sunk to be owned. The destructor gives both
// references back.
VyxHost::VyxHost(std::shared_ptr<Surface> surface, GtkWidget* overlay, GtkWidget* outer, HostConfig config)
    : surface_(std::move(surface)),
      overlay_(GTK_WIDGET(g_object_ref(overlay))),
      outer_(GTK_WIDGET(g_object_ref_sink(outer))),
      config_("host configuration", std::move(config)) {}

VyxHost::~VyxHost() {
  g_object_unref(overlay_);
  g_object_unref(outer_);
}

GtkOverlay* VyxHost::overlay() const { return GTK_OVERLAY(overlay_); }

std::shared_ptr<VyxHost> create_host(HostConfig config) {
  vyx::DisplayInfo display;
  display.host_kind = {kHostKind, kHostKind};
  display.dark = false;
  display.flags[kHostFlagByte] = kHostFlag;
  std::shared_ptr<Surface> surface = create_surface(display, config.hooks);
  surface->applier.borrow_mut()->display_override = config.color_scheme;

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(surface->root()));
  gtk_widget_set_vexpand(overlay, TRUE);
  GtkWidget* chrome_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(outer), chrome_box);
  gtk_box_append(GTK_BOX(outer), overlay);
  surface->overlay.set(overlay);
  surface->chrome_box.set(chrome_box);
  // The surface already knows its overlay and chrome box at this point, so the chrome code can
  // reach them through it.
  install_window_chrome(*surface, overlay, chrome_box);

  attach_native_host(*surface, config.native_components);
  // Copied out because the configuration is moved into the host on the next line and must not be
  // read afterwards.
  const bool frame_timing = config.frame_timing;
  auto host = std::make_shared<VyxHost>(surface, overlay, outer, std::move(config));
  install_display_watcher(host);
  if (frame_timing) surface_frame_timing(*surface);
  return host;
}

std::unique_ptr<vyx::TextService> default_text_service(const std::string& font_family) {
  return create_text_context(font_family);
}

Expected<void, std::string> start_host_app(const VyxHost& host, HostApp app) {
  install_fault_log();
  // This borrow lasts until the function returns, so the configuration is still borrowed while the
  // engine starts.
  auto config = host.config();
  const std::shared_ptr<Surface>& surface = host.surface();

  SurfaceEngineConfig engine;
  engine.root = std::move(app.root);
  engine.make_text_service = std::move(app.make_text_service);
  engine.spawn = std::move(app.spawn);
  // The loader holds a constant copy of the location, so loads on other threads never touch the
  // borrowed configuration.
  engine.asset_loader = std::make_shared<HostAssetLoader>(config->asset_location);
  engine.data_dir = engine_data_dir(config->data_dir, [](const char* name) { return std::getenv(name); });
  engine.engine_values = config->engine_values;

  *surface->image_assets.borrow_mut() = config->asset_location;
  set_native_asset_location(*surface, config->asset_location);
  return start_surface_engine(surface, std::move(engine));
}

Expected<std::vector<uint8_t>, std::string> HostAssetLoader::load(std::string_view uri) const {
  if (uri.size() < kAssetScheme.size() || !uri.starts_with(kAssetScheme)) {
    return std::unexpected("not an asset URI: " + std::string(uri));
  }
  // The scheme is checked before the location, so a foreign URI gets the same error whether or not
  // a location is configured.
  if (!location_) return std::unexpected(std::string(uri) + ": no asset location configured");
  return vyx::read_asset(*location_, uri);
}

}  // namespace vyx::host
