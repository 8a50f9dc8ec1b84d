#pragma once
// Canvas views: the per-view state, a new command list, new variable values,
// and painting through a retained surface uploaded as 256 × 256 tiles.

#include <cairo.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/canvas/canvas_damage.hpp"
#include "host/canvas/canvas_replay.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/protocol/canvas.hpp"
#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/host_op.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

struct RetainedCanvas {
  std::vector<corvanta::glib::ObjectPtr<GdkTexture>> tiles;
  CairoSurfaceRef surface;
  double scale = 1.0;
  CairoSurfaceRef prefix_snapshot;
};

struct CanvasState {
  std::vector<CanvasVariable> variables;
  std::vector<CanvasWalkState> walk_stack;
  std::vector<uint16_t> changed_slots;
  CanvasImages image_cache;
  std::shared_ptr<const CanvasCommandList> commands;
  CanvasTextCache text_layouts;
  std::optional<RetainedCanvas> retained;
  size_t static_prefix = 0;
  CanvasDamage damage = CanvasDamage::full();
  bool path_needed = true;
  bool deferred = false;
  // What the last render did, for probes and benchmarks.
  size_t last_drawn = 0;
  size_t last_uploaded = 0;
};

// The number of leading commands that use no variable, and whether the
// commands after them rely on the path that prefix leaves behind.
size_t canvas_static_prefix(const std::vector<CanvasCommand>& commands);
bool canvas_path_needed(const std::vector<CanvasCommand>& commands, size_t static_prefix);

// Stores a new list in the state: prefix, path-needed flag, full damage,
// image cache entries. Answers the URLs that need a load.
std::vector<std::string> store_canvas_commands(CanvasState& state, std::shared_ptr<const CanvasCommandList> commands);
// Stores new variable values; answers the damage they cause.
CanvasDamage store_canvas_variables(CanvasState& state, const std::vector<UniformUpdate>& updates);
// Redraws what the damage needs into the retained surface and re-uploads the
// touched tiles. False when nothing can be drawn.
bool render_canvas(CanvasState& state, float width, float height, double scale);

// A loaded bitmap as a cairo surface, or the error.
Expected<CairoSurfaceRef, std::string> texture_to_surface(GdkTexture* texture);
// Stores a finished load into the state; false when the URL is no longer used.
bool store_canvas_image(CanvasState& state, const std::string& url, CairoSurfaceRef surface);

GdkTexture* tile_texture(const unsigned char* pixels, int stride, int x, int y, int width, int height);

void create_canvas_state(VyxView* view);
void apply_canvas_commands(Surface* surface, VyxView* view, const std::shared_ptr<const CanvasCommandList>& commands);
void update_canvas_variables(VyxView* view, const std::vector<UniformUpdate>& updates);
void paint_canvas(VyxView* view, GtkSnapshot* snapshot, float scale);
// Waits in its surface's list for the next layout while out of sight.
void defer_canvas_redraw(VyxView* view);
std::vector<corvanta::glib::ObjectPtr<GtkWidget>> live_canvases(Surface& surface);
// The frame layout hook's step: redraws the surface's deferred canvases now visible.
void redraw_live_canvases(Surface& surface);

}  // namespace vyx::host
