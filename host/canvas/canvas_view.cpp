/*
 * Keeps each view's canvas as a retained Cairo image, cut into textures that are handed to GTK
 * when the view paints. Storing commands, variables or a loaded image adds damage to the
 * CanvasState; paint_canvas then lets render_canvas spend it by replaying the commands and
 * uploading just the tiles it touches. A canvas that is not visible keeps its damage and waits in
 * the surface's deferred list until redraw_live_canvases releases it. Image loads run on their own
 * and find the view again through a weak pointer. create_canvas_state has to come first, as the
 * entry points return early on a view without canvas state.
 */
#include "host/canvas/canvas_view.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "host/canvas/canvas_path.hpp"
#include "host/canvas/canvas_replay.hpp"
#include "host/hooks.hpp"
#include "host/image/image_loading.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "host/view/paint_timing.hpp"
#include "host/shader/render_texture.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/weak_widget.hpp"

namespace vyx::host {

namespace {

constexpr const char* kCanvasViewLog = "vyx_platform_linux::canvas";
// Tile side in device pixels. render_canvas fills the tile list row by row and paint_canvas reads
// it back by running index, so both must walk the same grid in the same order.
constexpr int kTile = 256;

namespace canvas_op = canvas_cmd;

bool seg_has_var(const CanvasPathSegment& segment) {
  return segment_uses_value(segment, [](const CanvasValue& value) { return value.is_var(); });
}

// A null path means the command works on the current path. That yields false here, because the
// segments of the current path are commands of their own and are checked as such.
bool path_has_var(const CanvasPath& path) {
  return path && std::any_of(path->begin(), path->end(), seg_has_var);
}

// Decides whether a command can change when a variable does. A command type not named here counts
// as constant, so a new one with variable fields needs a branch: otherwise it would slip into the
// static prefix, and its old pixels would be restored from the snapshot after the variable
// changed.
bool references_variable(const CanvasCommand& command) {
  return std::visit(
      [](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, canvas_op::Translate> || std::is_same_v<T, canvas_op::Scale>) {
          return c.x.is_var() || c.y.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::Rotate>) {
          return c.angle.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::Transform> || std::is_same_v<T, canvas_op::SetTransform>) {
          return c.a.is_var() || c.b.is_var() || c.c.is_var() || c.d.is_var() || c.e.is_var() || c.f.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::PathSegment>) {
          return seg_has_var(c.segment);
        } else if constexpr (std::is_same_v<T, canvas_op::Fill> || std::is_same_v<T, canvas_op::Stroke> ||
                             std::is_same_v<T, canvas_op::Clip>) {
          return path_has_var(c.path);
        } else if constexpr (std::is_same_v<T, canvas_op::FillRect> || std::is_same_v<T, canvas_op::StrokeRect> ||
                             std::is_same_v<T, canvas_op::ClearRect>) {
          return c.x.is_var() || c.y.is_var() || c.width.is_var() || c.height.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::FillStyle> || std::is_same_v<T, canvas_op::StrokeStyle>) {
          return c.paint.tag == 1;
        } else if constexpr (std::is_same_v<T, canvas_op::LineWidth>) {
          return c.width.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::LineDashOffset>) {
          return c.offset.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::GlobalAlpha>) {
          return c.alpha.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::FillText> || std::is_same_v<T, canvas_op::StrokeText>) {
          return c.x.is_var() || c.y.is_var();
        } else if constexpr (std::is_same_v<T, canvas_op::DrawImage>) {
          return c.dx.is_var() || c.dy.is_var() || c.dw.is_var() || c.dh.is_var();
        } else {
          return false;
        }
      },
      command);
}

// Turns a pixel measure into an int without the undefined behaviour of an out-of-range cast: NaN
// and negative values give 0, and values too large give the int maximum.
int saturate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

// The index of the first command that reads a variable, which is also the number of constant
// commands before it. Two literal commands followed by a rectangle at a variable x give 2; a list
// without variables gives its full length.
size_t canvas_static_prefix(const std::vector<CanvasCommand>& commands) {
  for (size_t i = 0; i < commands.size(); ++i)
    if (references_variable(commands[i])) return i;
  return commands.size();
}

// Tells whether the replay must still build the path of the prefix when it skips the prefix's
// drawing. It matters if a clip inside the prefix uses the current path, or if the commands after
// the prefix go on using it.
bool canvas_path_needed(const std::vector<CanvasCommand>& commands, size_t prefix) {
  for (size_t i = 0; i < prefix && i < commands.size(); ++i) {
    const auto* clip = std::get_if<canvas_op::Clip>(&commands[i]);
    if (clip && !clip->path) return true;
  }
  // The first command here that touches the current path decides: BeginPath throws the old path
  // away, while a segment or a Fill, Stroke or Clip without its own path depends on it.
  for (size_t i = prefix; i < commands.size(); ++i) {
    const auto& c = commands[i];
    if (std::holds_alternative<canvas_op::BeginPath>(c)) return false;
    if (std::holds_alternative<canvas_op::PathSegment>(c)) return true;
    if (const auto* f = std::get_if<canvas_op::Fill>(&c); f && !f->path) return true;
    if (const auto* s = std::get_if<canvas_op::Stroke>(&c); s && !s->path) return true;
    if (const auto* k = std::get_if<canvas_op::Clip>(&c); k && !k->path) return true;
  }
  return false;
}

// Installs a new command list and returns the image URLs the caller has to load. Bitmaps the new
// list still uses are kept and the others are dropped, so a load that finishes later for a dropped
// URL finds no entry.
std::vector<std::string> store_canvas_commands(CanvasState& state, std::shared_ptr<const CanvasCommandList> commands) {
  std::set<std::string> used;
  if (commands)
    for (const auto& c : commands->commands)
      if (const auto* image = std::get_if<canvas_op::DrawImage>(&c); image && image->url) used.insert(*image->url);
  std::erase_if(state.image_cache, [&used](const auto& entry) { return !used.contains(entry.first); });
  std::vector<std::string> to_load;
  // The layout cache is emptied as a whole, and only when a new list arrives, so between two lists
  // it can grow past this count.
  if (state.text_layouts.size() >= 257) state.text_layouts.clear();
  if (commands)
    for (const auto& c : commands->commands)
      if (const auto* image = std::get_if<canvas_op::DrawImage>(&c); image && image->url &&
                                                               !state.image_cache.contains(*image->url)) {
        // The empty entry marks the URL as loading. It keeps a second DrawImage of the same URL,
        // or the next command list, from requesting it again.
        state.image_cache.emplace(*image->url, CairoSurfaceRef{});
        to_load.push_back(*image->url);
      }
  const auto& list = commands ? commands->commands : std::vector<CanvasCommand>{};
  state.static_prefix = canvas_static_prefix(list);
  state.path_needed = canvas_path_needed(list, state.static_prefix);
  state.commands = std::move(commands);
  state.damage = CanvasDamage::full();
  return to_load;
}

// Applies variable updates and returns the damage of this call alone, while state.damage gathers
// the damage of all calls since the last render. Updates that change nothing leave both the
// variables and the damage as they were.
CanvasDamage store_canvas_variables(CanvasState& state, const std::vector<UniformUpdate>& updates) {
  state.changed_slots.clear();
  for (const auto& u : updates) {
    bool changed = u.slot >= state.variables.size();
    if (!changed) {
      const auto& old = state.variables[u.slot];
      // Numbers are compared as floats, not as bits: 0 and -0 count as equal, while NaN differs
      // even from itself and is reported as changed each time.
      if (old.kind == kCanvasVarUnset || old.kind != u.kind) changed = true;
      else if (u.kind == kCanvasVarNumber) changed = !(std::bit_cast<float>(old.value) == std::bit_cast<float>(u.value));
      else changed = old.value != u.value;
    }
    if (changed) state.changed_slots.push_back(u.slot);
  }
  if (state.changed_slots.empty()) return CanvasDamage::none();
  static const std::vector<CanvasCommand> kEmpty;
  const auto& list = state.commands ? state.commands->commands : kEmpty;
  // Damage is measured before and after the values are written. A rectangle moving from x = 0 to x
  // = 20 has to be erased at the old place and drawn at the new one, so both areas are needed.
  CanvasDamage damage = canvas_damage(list, state.variables, state.changed_slots, state.walk_stack);
  for (const auto& u : updates) {
    // Updates may arrive for slots in any order, so a jump fills the slots in between with default
    // values. If a slot occurs twice, the last update wins.
    if (u.slot >= state.variables.size()) state.variables.resize(size_t(u.slot) + 1);
    state.variables[u.slot] = {u.kind, u.value};
  }
  // Full damage cannot grow, so the second walk over the commands is left out.
  if (damage.kind != CanvasDamage::Full)
    damage = merge_damage(damage, canvas_damage(list, state.variables, state.changed_slots, state.walk_stack));
  state.damage = merge_damage(state.damage, damage);
  return damage;
}

// Copies one tile out of the image into a texture the caller owns. The copy is needed because the
// image is drawn on again later, while a texture must not change once made.
GdkTexture* tile_texture(const unsigned char* pixels, int stride, int x, int y, int width, int height) {
  const size_t row = size_t(width) * 4;
  GBytes* bytes = nullptr;
  const unsigned char* first = pixels + size_t(y) * size_t(stride) + size_t(x) * 4;
  // A tile as wide as the whole image has its rows back to back and can be copied in one go. In an
  // image 300 pixels wide, a 256-pixel tile has rows of 1024 bytes at a stride of 1200, so each
  // row is copied separately.
  if (x == 0 && size_t(stride) == row) {
    bytes = g_bytes_new(first, row * size_t(height));
  } else {
    auto* buffer = static_cast<unsigned char*>(g_malloc(row * size_t(height)));
    for (int r = 0; r < height; ++r) std::memcpy(buffer + row * size_t(r), first + size_t(r) * size_t(stride), row);
    bytes = g_bytes_new_take(buffer, row * size_t(height));
  }
  // This format is how Cairo's ARGB32 pixels lie in memory on a little-endian machine, so no
  // conversion is needed.
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, row);
  g_bytes_unref(bytes);
  return texture;
}

// Brings the retained image and its tiles up to date with the stored damage. False means there is
// nothing to show: no commands, an empty or NaN size, or a failed surface. True with last_drawn at
// 0 can simply mean that nothing had changed.
bool render_canvas(CanvasState& state, float width, float height, double scale) {
  if (!state.commands || state.commands->commands.empty() || !(width > 0) || !(height > 0)) return false;
  scale = std::max(scale, 1.0);
  const int width_px = saturate(std::ceil(width * scale)), height_px = saturate(std::ceil(height * scale));
  const bool matches = state.retained && state.retained->scale == scale && state.retained->surface &&
                       cairo_image_surface_get_width(state.retained->surface.surface) == width_px &&
                       cairo_image_surface_get_height(state.retained->surface.surface) == height_px;
  state.last_drawn = 0;
  state.last_uploaded = 0;
  // The damage is taken only after the size checks, so a canvas without a size yet keeps it for a
  // later call.
  CanvasDamage damage = std::exchange(state.damage, CanvasDamage::none());
  if (matches && damage.kind == CanvasDamage::None) return true;
  if (!matches) damage = CanvasDamage::full();

  RetainedCanvas target;
  std::vector<corvanta::glib::ObjectPtr<GdkTexture>> old_tiles;
  if (matches) {
    // The image is moved out of the state while it is worked on. If the surface turns out to have
    // failed, the function returns with nothing retained, and the next call starts again with full
    // damage.
    target = std::move(*state.retained);
    state.retained.reset();
    if (damage.kind == CanvasDamage::Full) {
      auto* clear = cairo_create(target.surface.surface);
      cairo_set_operator(clear, CAIRO_OPERATOR_CLEAR);
      cairo_paint(clear);
      cairo_destroy(clear);
      target.tiles.clear();
    }
    old_tiles = std::move(target.tiles);
  } else {
    state.retained.reset();
    target.surface = CairoSurfaceRef(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_px, height_px));
    // The device scale lets commands and damage use canvas units while the surface holds device
    // pixels.
    cairo_surface_set_device_scale(target.surface.surface, scale, scale);
    target.scale = scale;
  }
  cairo_surface_t* surface = target.surface.surface;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    log::warning(kCanvasViewLog, std::string("canvas: cairo: ") + cairo_status_to_string(cairo_surface_status(surface)));
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  CanvasPrefixRule rule;
  rule.static_prefix = state.static_prefix;
  rule.path_needed = state.path_needed;
  if (damage.kind == CanvasDamage::Rect) {
    // The clip is in place before the area is reset and the commands run, so translucent shapes
    // reaching beyond the rectangle are not blended a second time onto pixels that were kept.
    cairo_rectangle(cr, damage.x, damage.y, damage.width, damage.height);
    cairo_clip(cr);
    if (target.prefix_snapshot) {
      cairo_set_source_surface(cr, target.prefix_snapshot.surface, 0, 0);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      rule.restored = true;
    } else {
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
    }
    // Resetting the area changed the operator and source of the context the replay is about to
    // use, so both are set again first.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  } else {
    const size_t n = state.commands->commands.size();
    // A snapshot pays off only with commands on both sides: an empty prefix has no pixels to save,
    // and a list that is all prefix has no variable that could cause partial damage.
    if (state.static_prefix != 0 && state.static_prefix < n) {
      rule.at_prefix_end = [&target, surface, width_px, height_px, scale] {
        cairo_surface_flush(surface);
        if (!target.prefix_snapshot) {
          target.prefix_snapshot =
              CairoSurfaceRef(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_px, height_px));
          cairo_surface_set_device_scale(target.prefix_snapshot.surface, scale, scale);
        }
        auto* copy = cairo_create(target.prefix_snapshot.surface);
        cairo_set_source_surface(copy, surface, 0, 0);
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_paint(copy);
        cairo_destroy(copy);
      };
    }
  }
  state.last_drawn = replay_canvas(cr, state.commands->commands, state.variables, scale, rule, &state.image_cache,
                                   &state.text_layouts);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    log::warning(kCanvasViewLog, std::string("canvas: cairo: ") + cairo_status_to_string(cairo_status(cr)));
  cairo_destroy(cr);
  // Cairo must finish pending drawing before the pixels are read directly.
  cairo_surface_flush(surface);

  int x0 = 0, y0 = 0, x1 = width_px, y1 = height_px;
  if (damage.kind == CanvasDamage::Rect) {
    // The rectangle is rounded outwards so partly covered pixels are included. At scale 1.5, x =
    // 10 with width 5 becomes the pixels from 15 up to 23, because 22.5 is rounded up.
    x0 = std::clamp(saturate(std::floor(damage.x * scale)), 0, width_px);
    y0 = std::clamp(saturate(std::floor(damage.y * scale)), 0, height_px);
    x1 = std::clamp(saturate(std::ceil((damage.x + damage.width) * scale)), 0, width_px);
    y1 = std::clamp(saturate(std::ceil((damage.y + damage.height) * scale)), 0, height_px);
  }
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  size_t next = 0;
  for (int ty = 0; ty < height_px; ty += kTile) {
    for (int tx = 0; tx < width_px; tx += kTile) {
      const int tw = std::min(kTile, width_px - tx), th = std::min(kTile, height_px - ty);
      corvanta::glib::ObjectPtr<GdkTexture> old;
      // Old tiles are present only after partial damage on an image of the same size, so the same
      // index means the same place in the grid.
      if (next < old_tiles.size()) old = std::move(old_tiles[next]);
      ++next;
      // Both ranges are half open. Damage from 250 to 260 touches the tiles starting at 0 and at
      // 256, while damage ending at 256 leaves the second one alone.
      const bool dirty = tx < x1 && tx + tw > x0 && ty < y1 && ty + th > y0;
      if (dirty || !old) {
        target.tiles.emplace_back(tile_texture(data, stride, tx, ty, tw, th));
        ++state.last_uploaded;
      } else {
        target.tiles.push_back(std::move(old));
      }
    }
  }
  state.retained = std::move(target);
  return true;
}

// Downloads a texture into a new Cairo image. The status is checked first because a failed surface
// has no pixels to write to. The flush before and the dirty mark after tell Cairo that its memory
// was written from outside.
Expected<CairoSurfaceRef, std::string> texture_to_surface(GdkTexture* texture) {
  const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
  CairoSurfaceRef surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (const auto status = cairo_surface_status(surface.surface); status != CAIRO_STATUS_SUCCESS)
    return std::unexpected("image surface " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                           cairo_status_to_string(status));
  cairo_surface_flush(surface.surface);
  gdk_texture_download(texture, cairo_image_surface_get_data(surface.surface),
                       static_cast<gsize>(cairo_image_surface_get_stride(surface.surface)));
  cairo_surface_mark_dirty(surface.surface);
  return surface;
}

// False means a newer command list dropped the URL while it was loading, and the bitmap is then
// discarded. Otherwise the whole canvas is damaged, since the image's place is not looked up.
bool store_canvas_image(CanvasState& state, const std::string& url, CairoSurfaceRef surface) {
  const auto it = state.image_cache.find(url);
  if (it == state.image_cache.end()) return false;
  it->second = std::move(surface);
  state.damage = CanvasDamage::full();
  return true;
}

namespace {

// Takes the view state itself, so callers close their own view_state_mut scope before calling it.
void queue_redraw(VyxView* view) {
  view_state_mut(view)->force_repaint = true;
  gtk_widget_queue_draw(GTK_WIDGET(view));
  view_hooks(view).invalidate_backdrops(view);
}

}  // namespace

namespace {

// Completes a load by converting the texture and storing it as the canvas bitmap. If the view is
// gone, the result and any error are dropped silently. A failure is logged and leaves the cache
// entry empty, so the image stays undrawn.
void canvas_image_loaded(const std::string& url, const WeakWidget& weak, ImageResult result) {
  std::string error;
  if (!result) {
    error = result.error();
  } else if (std::holds_alternative<PointSize>(result->size)) {
    error = url + " is an SVG image: canvases draw bitmaps (PNG, JPEG, ...)";
  }
  auto widget = weak.get();
  if (!widget) return;
  if (error.empty()) {
    auto surface = texture_to_surface(result->texture.get());
    if (!surface) {
      error = surface.error();
    } else {
      VyxView* view = VYX_VIEW(widget.get());
      bool stored = false;
      {
        auto s = view_state_mut(view);
        stored = s->canvas && store_canvas_image(*s->canvas, url, std::move(*surface));
      }
      if (stored) queue_redraw(view);
      return;
    }
  }
  log::warning(kCanvasViewLog, "canvas: " + error);
}

void load_canvas_image(const Surface& surface, const std::string& url, VyxView* view) {
  ImageSource source;
  source.uri = std::make_shared<const std::string>(url);
  LoadRequest request;
  request.scale = 1.0f;
  request.fit = vyx::image::kFitNone;
  request.still = true;
  request.priority_class = vyx::image::kClassCanvas;
  // The load may outlast the view, so the callback holds it weakly and does not keep it alive.
  WeakWidget weak(GTK_WIDGET(view));
  // Detached: the load runs to its end even when the canvas goes; its handle
  // lives until the completion.
  auto holder = std::make_shared<std::unique_ptr<ImageCancelHandle>>();
  auto task = load_image_view(surface, source, request, nullptr, [url, weak, holder](ImageResult result) {
    canvas_image_loaded(url, weak, std::move(result));
    holder->reset();
  });
  // The handle exists only after load_image_view has returned, when the callback is already built,
  // so the two share it through the holder.
  if (task) *holder = std::move(task->cancel);
}

}  // namespace

void create_canvas_state(VyxView* view) { view_state_mut(view)->canvas = std::make_shared<CanvasState>(); }

void apply_canvas_commands(Surface* surface, VyxView* view, const std::shared_ptr<const CanvasCommandList>& commands) {
  bool deferred = false;
  std::vector<std::string> to_load;
  {
    auto s = view_state_mut(view);
    if (!s->canvas) return;
    auto& state = *s->canvas;
    to_load = store_canvas_commands(state, commands);
    deferred = state.deferred;
  }
  if (surface)
    for (const auto& url : to_load) load_canvas_image(*surface, url, view);
  // A deferred canvas is already listed for a later redraw. The new commands and their damage stay
  // in the state until then.
  if (!deferred) queue_redraw(view);
}

void update_canvas_variables(VyxView* view, const std::vector<UniformUpdate>& updates) {
  bool redraw = false;
  {
    auto s = view_state_mut(view);
    if (!s->canvas) return;
    const auto damage = store_canvas_variables(*s->canvas, updates);
    // While the canvas is deferred the damage is still stored, just no redraw is queued.
    redraw = damage.kind != CanvasDamage::None && !s->canvas->deferred;
  }
  if (redraw) queue_redraw(view);
}

void defer_canvas_redraw(VyxView* view) {
  // A canvas without a surface has no layout to wait for.
  if (auto surface = view_surface(view)) surface->widget_lists.deferred_canvases.emplace_back(GTK_WIDGET(view));
}

std::vector<corvanta::glib::ObjectPtr<GtkWidget>> live_canvases(Surface& surface) {
  return take_visible_views(surface.widget_lists.deferred_canvases);
}

void redraw_live_canvases(Surface& surface) {
  for (auto& widget : live_canvases(surface)) {
    VyxView* view = VYX_VIEW(widget.get());
    {
      auto s = view_state_mut(view);
      // The flag is cleared before the redraw is queued, so that a canvas that is again not
      // visible at its next paint can put itself back on the list.
      if (s->canvas) s->canvas->deferred = false;
    }
    queue_redraw(view);
  }
}

// Appends the canvas tiles to the snapshot, rendering first if the image is out of date. Without
// new damage or a change of size or scale, the existing textures are used again and no command
// runs.
void paint_canvas(VyxView* view, GtkSnapshot* snapshot, float scale_in) {
  auto s = view_state_mut(view);
  if (!s->canvas) return;
  auto& state = *s->canvas;
  const float width = s->frame.width, height = s->frame.height;
  if (!state.commands || state.commands->commands.empty() || !(width > 0) || !(height > 0)) return;
  const double scale = std::max(static_cast<double>(scale_in), 1.0);
  // The size must be computed exactly as in render_canvas. If the two differed, the retained image
  // would never match and each paint would render again.
  const int width_px = saturate(std::ceil(width * scale)), height_px = saturate(std::ceil(height * scale));
  const bool matches = state.retained && state.retained->scale == scale &&
                       cairo_image_surface_get_width(state.retained->surface.surface) == width_px &&
                       cairo_image_surface_get_height(state.retained->surface.surface) == height_px;
  if (!(matches && state.damage.kind == CanvasDamage::None)) {
    if (!visible_bounds(GTK_WIDGET(view))) {
      // The flag keeps repeated paints from adding the same view to the deferred list more than
      // once. The damage is left untouched for the paint that finally renders.
      if (!state.deferred) {
        state.deferred = true;
        defer_canvas_redraw(view);
      }
      return;
    }
    auto& timing = paint_timing();
    const auto start = std::chrono::steady_clock::now();
    const bool drawn = render_canvas(state, width, height, scale);
    if (timing.on) timing.canvas += std::chrono::steady_clock::now() - start;
    if (!drawn) return;
  }
  if (!state.retained) return;
  const auto& r = *state.retained;
  const float fs = static_cast<float>(scale);
  size_t k = 0;
  for (int ty = 0; ty < height_px; ty += kTile) {
    for (int tx = 0; tx < width_px; tx += kTile, ++k) {
      if (k >= r.tiles.size()) return;
      const int tw = std::min(kTile, width_px - tx), th = std::min(kTile, height_px - ty);
      // Tiles are counted in device pixels but placed in widget units: at scale 2 the tile
      // starting at pixel 256 is placed at 128. The last tile of a row is narrower, 44 pixels for
      // a width of 300.
      const graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(tx) / fs, static_cast<float>(ty) / fs,
                                                        static_cast<float>(tw) / fs, static_cast<float>(th) / fs);
      gtk_snapshot_append_texture(snapshot, r.tiles[k].get(), &bounds);
    }
  }
}

}  // namespace vyx::host
