#pragma once
// Replays a canvas command list onto a cairo context, following the 2D
// drawing model of HTML canvases (state stack, transform, path, styles,
// compositing and shadows).

#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vyx/protocol/canvas.hpp"

namespace vyx::host {

struct CairoSurfaceRef {
  cairo_surface_t* surface = nullptr;
  CairoSurfaceRef() = default;
  explicit CairoSurfaceRef(cairo_surface_t* s) : surface(s) {}
  CairoSurfaceRef(CairoSurfaceRef&& o) noexcept : surface(std::exchange(o.surface, nullptr)) {}
  CairoSurfaceRef& operator=(CairoSurfaceRef&& o) noexcept {
    std::swap(surface, o.surface);
    return *this;
  }
  ~CairoSurfaceRef() {
    if (surface) cairo_surface_destroy(surface);
  }
  explicit operator bool() const { return surface != nullptr; }
};

// The bitmaps of a view's DrawImage commands by URL; no surface while loading.
using CanvasImages = std::map<std::string, CairoSurfaceRef>;

// A view's text layouts by (text, font), and the Pango context they share.
struct CanvasTextKey {
  std::string text;
  std::optional<std::string> family;
  uint32_t size_bits = 0;  // the font size compared bit for bit
  uint8_t variant = 0;
  uint16_t weight = 400;
  uint8_t style = 0;
  auto operator<=>(const CanvasTextKey&) const = default;
};

class CanvasTextCache {
 public:
  CanvasTextCache() = default;
  CanvasTextCache(const CanvasTextCache&) = delete;
  CanvasTextCache& operator=(const CanvasTextCache&) = delete;
  ~CanvasTextCache();
  size_t size() const { return layouts_.size(); }
  void clear();
  // The cached layout, made on first use.
  PangoLayout* layout(const CanvasTextKey& key);

 private:
  PangoContext* context_ = nullptr;
  std::map<CanvasTextKey, PangoLayout*> layouts_;
};

// The OpenType feature string of a font variant set, "" for none.
std::string canvas_font_features(uint8_t variant);

struct CanvasDrawState {
  CanvasPaint fill_style = CanvasPaint::solid(0x000000FF);
  CanvasPaint stroke_style = CanvasPaint::solid(0x000000FF);
  CanvasString font_family;
  float font_size = 10.0f;
  uint16_t font_weight = 400;
  uint8_t font_variant = 0;
  uint8_t font_style = 0;
  std::shared_ptr<const std::vector<float>> line_dash;
  double line_width = 1.0;
  double miter_limit = 10.0;
  double line_dash_offset = 0.0;
  double global_alpha = 1.0;
  double shadow_blur = 0.0;
  double shadow_x = 0.0, shadow_y = 0.0;
  uint32_t shadow_colour = 0;
  bool transform_unusable = false;
  uint8_t line_cap = 0;
  uint8_t line_join = 0;
  uint8_t text_align = 0;
  uint8_t text_baseline = 0;
  uint8_t composite = 0;
};

// How the replay treats the leading commands that use no variable.
struct CanvasPrefixRule {
  size_t static_prefix = 0;
  // The prefix's pixels were restored from a snapshot: its commands run only
  // for their effect on the drawing state.
  bool restored = false;
  bool path_needed = true;
  // Called when the replay reaches the first command after the prefix.
  std::function<void()> at_prefix_end;
};

// Runs the commands; answers how many drawing commands (fills, strokes,
// rectangles, text, images) were executed.
size_t replay_canvas(cairo_t* cr, const std::vector<CanvasCommand>& commands,
                     const std::vector<CanvasVariable>& variables, double scale,
                     const CanvasPrefixRule& prefix = {}, const CanvasImages* images = nullptr,
                     CanvasTextCache* text = nullptr);

cairo_operator_t canvas_operator(uint8_t composite);

// The colour of sorted stops at an offset; `after` picks the last of several
// stops at the same offset, otherwise the first.
uint32_t gradient_colour_at(const std::vector<CanvasGradientStop>& stops, float offset, bool after);

// Three box blurs approximating a Gaussian, on an 8-bit alpha image in place.
void blur_alpha(unsigned char* pixels, int width, int height, int stride, double sigma);

}  // namespace vyx::host
