#pragma once
// The shader sub-state of a view: the engine's per-view record, what was last
// uploaded, the frame on screen, and the flags of its tick and backdrop.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/gtk/gtk_ptr.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/shader/shader.hpp"
#include "vyx/shader/shader_engine.hpp"

namespace vyx::host {

struct ShaderState {
  std::optional<uint64_t> content_hash;
  std::optional<uint64_t> backdrop_hash;
  vyx::ShaderViewState engine_view;
  std::optional<vyx::ShaderClock::time_point> deadline;
  std::shared_ptr<vyx::ShaderEngine> engine;
  // The program's description as the framework gave it (mode and sampling).
  std::shared_ptr<const vyx::ShaderDescription> description;
  corvanta::glib::ObjectPtr<GdkTexture> frame_texture;
  RenderNodePtr last_content_node;
  bool hosted = false;
  uint32_t hosted_target = 0;
  bool tick_installed = false;
  bool paused = false;
  bool hosted_marker = false;
  bool backdrop_dirty = false;
  bool after_paint_connected = false;
};

}  // namespace vyx::host
