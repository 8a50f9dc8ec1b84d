#pragma once
// The navigation records of one surface: what the framework built out of
// navigation containers, screens, attachments and layers, the custom
// transition effects it registered, and the transitions that run.

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "host/engine_messages.hpp"
#include "host/gtk/gtk_ptr.hpp"
#include "host/view/view_registry.hpp"
#include "host/navigation/vyx_nav_layer.hpp"
#include "host/gtk/weak_widget.hpp"
#include "vyx/navigation/nav_history.hpp"
#include "vyx/protocol/navigation.hpp"
#include "vyx/shader/shader_engine.hpp"

namespace vyx::host {

using PaintablePtr = corvanta::glib::ObjectPtr<GdkPaintable>;
using NavLayerPtr = corvanta::glib::ObjectPtr<VyxNavLayer>;
using TexturePtr = corvanta::glib::ObjectPtr<GdkTexture>;

enum class NavStyle : uint8_t { Slide = 0, Fade = 1 };

struct NavContainer {
  uint32_t node_id = 0;
  vyx::NavHistory history;
  ViewPtr container;
  uint32_t shown_id = 0;  // the screen the paintable shows
  // Keeps the last picture of its widget: how a removed top screen can
  // still be animated out.
  PaintablePtr paintable;
};

struct NavScreen {
  uint32_t node_id = 0;
  std::vector<ViewPtr> attachments;
  vyx::ScreenOptions options;
  ViewPtr screen;
  NavLayerPtr background;  // first child of the screen, under its content
  float background_width = -1;
  float background_height = -1;
  ViewportRecord viewport;
};

struct NavLayer {
  uint32_t node_id = 0;
  ViewPtr layer;  // none while closed
  PaintablePtr paintable;
  WeakWidget focus_memory;
  ViewportRecord viewport;
  vyx::LayerOptions options = vyx::kDefaultLayerOptions;
  bool dismissed_by_back = false;
};

// A custom transition effect and its own duration.
struct NavEffect {
  std::shared_ptr<const vyx::NavEffect> effect;
  double duration_ms = 0;
};

// The shader engine's instance of an effect between two captured scenes.
struct TransitionRenderer {
  std::shared_ptr<vyx::ShaderEngine> engine;
  vyx::ShaderViewState instance;
  TexturePtr last_output;
  float width = 0;
  float height = 0;
  float scale = 0;  // 0: not rendered yet
};

struct EffectState {
  TransitionRenderer renderer;
  ViewPtr host;        // the container, or the root view for layers
  NavLayerPtr overlay;  // over the whole host, showing the effect's frame
  double duration_ms = 0;
};

struct PushTransition {
  ViewPtr outgoing;  // optional
  ViewPtr container;
  ViewPtr incoming;
};
struct PopTransition {
  ViewPtr outgoing;
  uint32_t dismiss = 0;  // nonzero: Dismiss at the end
  uint32_t dismiss_node = 0;
  ViewPtr container;
  ViewPtr revealed;  // optional
};
// A pop whose outgoing screen the framework already removed: its last picture.
struct PopGhostTransition {
  NavLayerPtr ghost;
  uint32_t dismiss = 0;
  uint32_t dismiss_node = 0;
  ViewPtr container;
  ViewPtr revealed;
};
struct LayerShowTransition {
  ViewPtr layer;
};
struct LayerHideTransition {
  uint32_t dismiss = 0;
  uint32_t dismiss_node = 0;
  NavLayerPtr ghost;
  Rect frame;  // the layer's last frame, root coordinates
};

struct NavTransition {
  std::variant<PushTransition, PopTransition, PopGhostTransition, LayerShowTransition, LayerHideTransition> kind;
  NavStyle style = NavStyle::Slide;
  std::unique_ptr<EffectState> effect;

  bool is_screen() const { return kind.index() <= 2; }
  bool is_layer() const { return kind.index() >= 3; }
  VyxView* container() const;
};

struct TransitionSlot {
  bool started = false;
  double start = 0;  // frame-clock seconds
  NavTransition transition;
  double duration_ms = 0;
};

struct NavState {
  std::vector<uint32_t> layer_stack;  // bottom first
  std::vector<uint32_t> pending_containers;
  std::vector<uint32_t> new_layers;
  std::vector<TransitionSlot> transitions;
  std::vector<uint32_t> effect_removals;
  std::map<uint32_t, NavContainer> containers;
  std::map<uint32_t, NavScreen> screens;
  std::map<uint32_t, NavLayer> layers;
  std::map<uint32_t, NavEffect> effects;
  bool transition_tick_installed = false;
  bool back_controllers_installed = false;
  uint8_t applied_color_scheme = 2;  // 0 light, 1 dark, 2 not yet applied
};

}  // namespace vyx::host
