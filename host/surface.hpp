#pragma once
// A surface: one hosted root view, the tree below it, and the engine that
// drives it from its own thread. The engine hands its work to a SurfaceSink;
// the GTK thread drains it in one pump per burst and then runs one layout
// pass. Everything here except the sink runs on the GTK thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/cell/borrow_cell.hpp"
#include "host/navigation/nav_state.hpp"
#include "host/system/open_prompt.hpp"
#include "host/view/view_registry.hpp"
#include "host/gtk/weak_widget.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/layout/layout_tree.hpp"
#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/host_sink.hpp"

namespace vyx {
class ShaderEngine;
}

namespace vyx::host {

class FrameTiming;
class Hooks;
struct NativeHost;
struct WindowChrome;
struct SurfaceInput;
struct ShortcutState;
struct SurfaceSelections;
struct DropState;

namespace inbox {
struct OpBatch { vyx::OpBatch ops; };
struct HostText { std::string text; };
struct FrameRequest {};
struct HostCallback {};
}  // namespace inbox
using InboxItem = std::variant<inbox::OpBatch, inbox::HostText, inbox::FrameRequest, inbox::HostCallback>;

// The engine-to-host queue of one engine run. Closing it drops what it holds
// and everything pushed later.
class SurfaceInbox {
 public:
  // False when closed; the item is dropped.
  bool push(InboxItem item);
  std::deque<InboxItem> drain();
  void close();

 private:
  std::mutex mutex_;
  std::deque<InboxItem> items_;
  bool closed_ = false;
};

// Runs on the engine thread; the pump it wakes finds the surface through a
// weak handle, so a surface that is gone by then is skipped.
class SurfaceSink final : public vyx::HostSink {
 public:
  SurfaceSink(std::shared_ptr<SurfaceInbox> inbox, std::shared_ptr<std::atomic<bool>> wake_pending,
              std::weak_ptr<Surface> surface)
      : inbox_(std::move(inbox)), wake_pending_(std::move(wake_pending)), surface_(std::move(surface)) {}
  void push_op_batch(vyx::OpBatch batch) override;
  void push_host_text(std::string_view bytes) override;
  void push_host_text_display(std::string text) override;
  void request_surface_tick() override;
  void notify_host_callback() override;

 private:
  void wake_surface(InboxItem item);
  std::shared_ptr<SurfaceInbox> inbox_;
  std::shared_ptr<std::atomic<bool>> wake_pending_;
  std::weak_ptr<Surface> surface_;
};

// How a surface starts its engine.
struct SurfaceEngineConfig {
  std::function<void(vyx::EngineContext&)> root;
  // Builds the text services on the engine thread with the desktop's font family.
  std::function<std::unique_ptr<vyx::TextService>(const std::string& font_family)> make_text_service;
  std::shared_ptr<const vyx::AssetLoader> asset_loader;
  std::optional<std::string> data_dir;
  std::vector<vyx::ComponentLibrary> component_libraries = vyx::default_component_libraries();
  vyx::EngineValues engine_values;
  // Starts the engine thread; tests replace it to watch or fail the start.
  std::function<Expected<vyx::EngineHandle, std::string>(vyx::EngineConfig)> spawn = vyx::spawn_engine;
};

// Views the rendering modules revisit each frame, kept weakly.
struct WidgetLists {
  // Canvases whose variable commands wait for the next layout.
  std::vector<WeakWidget> deferred_canvases;
  // Shader views that stopped ticking while out of sight.
  std::vector<WeakWidget> paused_shader_views;
  // Shader views that sample what is painted behind them.
  std::vector<WeakWidget> backdrop_views;
};

class Surface : public std::enable_shared_from_this<Surface> {
  // First, so that they outlive the module states below, whose clean-up may
  // reach the root and the hooks.
  uint64_t id_;
  std::shared_ptr<Hooks> hooks_;
  ViewPtr root_;

 public:
  Surface(uint64_t id, ViewPtr root, const vyx::DisplayInfo& display, std::shared_ptr<Hooks> hooks);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  uint64_t id() const { return id_; }
  VyxView* root() const { return root_.get(); }
  // The rendering and service modules this surface calls; fixed for its life.
  Hooks& hooks() const { return *hooks_; }
  const std::shared_ptr<Hooks>& shared_hooks() const { return hooks_; }

  corvanta::BorrowCell<ApplierState> applier;
  corvanta::BorrowCell<vyx::LayoutTree> layout_tree{"layout tree"};
  corvanta::BorrowCell<NavState> navigation{"navigation state"};
  corvanta::BorrowCell<std::optional<vyx::EngineSender>> engine_sender{"engine sender"};
  std::optional<vyx::EngineHandle> engine;
  std::shared_ptr<SurfaceInbox> inbox;
  std::shared_ptr<std::atomic<bool>> wake_pending = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const vyx::NamedResources> resources;
  std::function<void(const std::string&)> host_text_callback;
  std::function<void()> host_callback;
  std::shared_ptr<const vyx::AssetLoader> resource_loader;
  vyx::DisplayInfo display;
  // Created on first use, shared by shader views and navigation effects.
  std::shared_ptr<vyx::ShaderEngine> shader_engine;
  // Present when the host measures frame timing.
  std::shared_ptr<FrameTiming> frame_timing;
  // Where "asset:" sources of image views are found.
  corvanta::BorrowCell<std::optional<vyx::AssetLocation>> image_assets{"image asset location"};
  // Views that host a native widget, the registry they mount from and where
  // their "asset:" sources are found.
  std::shared_ptr<NativeHost> native;
  // The host's widgets around the root view, while they live.
  WeakWidget overlay;
  WeakWidget chrome_box;
  // Title bar, window controls and menus (made on first use).
  std::shared_ptr<WindowChrome> chrome;
  WidgetLists widget_lists;
  // Per-surface state of the input, shortcut, text selection and file drop
  // modules, made on first use; the owning module's type stays incomplete here.
  std::shared_ptr<SurfaceInput> input;
  std::shared_ptr<ShortcutState> shortcuts;
  std::shared_ptr<SurfaceSelections> selections;
  std::shared_ptr<DropState> file_drop;
  // The in-window prompts over this surface, in the order they opened.
  corvanta::BorrowCell<std::vector<OpenPrompt>> prompts{"in-window prompts"};
  bool frame_requested = false;
  bool tick_installed = false;
  uint64_t pumps = 0;          // pumps that found the surface alive
  uint64_t layout_passes = 0;

};

// A surface calling `hooks`, which it keeps; a surface without hooks is a
// broken invariant.
std::shared_ptr<Surface> create_surface(const vyx::DisplayInfo& display, std::shared_ptr<Hooks> hooks);

// (Re)starts the engine; the error is also logged and leaves the surface
// without engine.
Expected<void, std::string> start_surface_engine(const std::shared_ptr<Surface>& surface,
                                                 SurfaceEngineConfig config);
// Replaces the surface's native component registry.
// Stops the engine and empties the surface; it can be started again.
void destroy_surface(Surface& surface);

// Applies everything queued for the surface: GTK thread.
void pump_surface(Surface& surface);
void schedule_surface_tick(const std::shared_ptr<Surface>& surface);

// Drops the message when no engine runs.
void send_engine_message(Surface& surface, vyx::EngineMessage message);
void emit_view_event(Surface& surface, uint32_t node, uint32_t kind, vyx::Value value);
void send_root_size(Surface& surface, float width, float height);
void send_display_metrics(Surface& surface, vyx::DisplayInfo info);

// Writes the layout tree's values into the views and sends its layout events.
void apply_layout_pass(Surface& surface);
void apply_frames(vyx::LayoutTree& tree, const ViewRegistry& registry);
// One frame: advances animations, answers a frame request.
void surface_tick(Surface& surface);

}  // namespace vyx::host
