#pragma once
// Where the application enters the host: a configuration, a host built from
// it in the application's window, and the framework's application started
// on that host. GTK thread only, except the asset loader.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/native/native_views.hpp"
#include "common/cell/borrow_cell.hpp"
#include "vyx/engine/assets.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/engine/engine_values.hpp"
#include "vyx/protocol/expected.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkOverlay GtkOverlay;

namespace vyx::host {

class Hooks;
class Surface;

// The framework's placeholder until the application names itself.
inline constexpr const char* kPlaceholderAppId = "dev.vyx.application.app";

struct HostConfig {
  // The rendering and service modules the host's surface and views call:
  // the application's RenderHooks, or a test's. Required.
  std::shared_ptr<Hooks> hooks;
  std::string app_id = kPlaceholderAppId;
  std::optional<vyx::AssetLocation> asset_location;
  std::optional<std::string> data_dir;
  NativeRegistry native_components;
  bool frame_timing = false;
  // 0 follows the desktop, 1 light, 2 dark.
  uint8_t color_scheme = 0;
  vyx::EngineValues engine_values;
};

HostConfig default_host_config();

// The host handle: the surface, the overlay holding its root view, the
// outer box holding everything, and the configuration.
class VyxHost : public std::enable_shared_from_this<VyxHost> {
 public:
  VyxHost(std::shared_ptr<Surface> surface, GtkWidget* overlay, GtkWidget* outer, HostConfig config);
  ~VyxHost();
  VyxHost(const VyxHost&) = delete;
  VyxHost& operator=(const VyxHost&) = delete;

  const std::shared_ptr<Surface>& surface() const { return surface_; }
  GtkOverlay* overlay() const;
  // The widget the application puts in its window.
  GtkWidget* widget() const { return outer_; }
  corvanta::BorrowCell<HostConfig>::Shared config() const { return config_.borrow(); }

 private:
  std::shared_ptr<Surface> surface_;
  GtkWidget* overlay_;
  GtkWidget* outer_;
  corvanta::BorrowCell<HostConfig> config_;
};

// A host without hooks in its configuration is a broken invariant.
std::shared_ptr<VyxHost> create_host(HostConfig config);

// The host's text context, built on the engine thread.
std::unique_ptr<vyx::TextService> default_text_service(const std::string& font_family);

// The framework application: its root component, run on the engine thread.
struct HostApp {
  std::function<void(vyx::EngineContext&)> root;
  // Text services for the engine thread, given the desktop's font family;
  // by default the host's Pango text context.
  std::function<std::unique_ptr<vyx::TextService>(const std::string& font_family)> make_text_service =
      default_text_service;
  // Starts the engine thread; tests replace it to watch the start record.
  std::function<Expected<vyx::EngineHandle, std::string>(vyx::EngineConfig)> spawn = vyx::spawn_engine;
};

// Starts the engine on the host; the failure is the engine start's, logged.
Expected<void, std::string> start_host_app(const VyxHost& host, HostApp app);

// Loads "asset:/" URIs from the configured location; callable from any thread.
class HostAssetLoader final : public vyx::AssetLoader {
 public:
  explicit HostAssetLoader(std::optional<vyx::AssetLocation> location) : location_(std::move(location)) {}
  Expected<std::vector<uint8_t>, std::string> load(std::string_view uri) const override;
  std::optional<vyx::AssetLocation> second_location() const override { return std::nullopt; }
  std::optional<vyx::AssetLocation> location() const override { return location_; }

 private:
  const std::optional<vyx::AssetLocation> location_;
};

}  // namespace vyx::host
