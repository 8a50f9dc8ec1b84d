/*
 * Replays a recorded list of canvas commands onto a cairo context and reports how many drawing
 * commands it carried out. Commands go one by one through a visitor: state commands change a draw
 * state that is stacked in step with cairo's own save and restore, while drawing commands resolve
 * their operands against the variables, paint a shadow, then the shape. Cairo holds a single path
 * and does not save it, so the canvas's current path is moved out whenever a command needs a path
 * of its own, and put back when next used. Helpers supply blend operators, gradient colours, a box
 * blur for shadow masks and a cache of Pango layouts. The matrix found on entry is the base for
 * absolute transforms, so the caller must set it up before replaying.
 */
#include "host/canvas/canvas_replay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "host/canvas/canvas_path.hpp"
#include "host/log.hpp"
#include "host/text/fonts.hpp"
#include "vyx/style/style.hpp"

namespace vyx::host {

// The composite number is an index into the table, so the order of its entries is part of the
// command format. A number past the end falls back to plain source-over.
cairo_operator_t canvas_operator(uint8_t composite) {
  static constexpr cairo_operator_t kOps[] = {
      CAIRO_OPERATOR_OVER,        CAIRO_OPERATOR_IN,           CAIRO_OPERATOR_OUT,         CAIRO_OPERATOR_ATOP,
      CAIRO_OPERATOR_DEST_OVER,   CAIRO_OPERATOR_DEST_IN,      CAIRO_OPERATOR_DEST_OUT,    CAIRO_OPERATOR_DEST_ATOP,
      CAIRO_OPERATOR_ADD,         CAIRO_OPERATOR_SOURCE,       CAIRO_OPERATOR_XOR,         CAIRO_OPERATOR_MULTIPLY,
      CAIRO_OPERATOR_SCREEN,      CAIRO_OPERATOR_OVERLAY,      CAIRO_OPERATOR_DARKEN,      CAIRO_OPERATOR_LIGHTEN,
      CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,   CAIRO_OPERATOR_HARD_LIGHT,  CAIRO_OPERATOR_SOFT_LIGHT,
      CAIRO_OPERATOR_DIFFERENCE,  CAIRO_OPERATOR_EXCLUSION,    CAIRO_OPERATOR_HSL_HUE,     CAIRO_OPERATOR_HSL_SATURATION,
      CAIRO_OPERATOR_HSL_COLOR,   CAIRO_OPERATOR_HSL_LUMINOSITY};
  return composite < std::size(kOps) ? kOps[composite] : CAIRO_OPERATOR_OVER;
}

// Colour of a gradient at offset `x`, for stops sorted by offset. Where two stops share an offset,
// `after` picks the side: with B and C both at 0.5, `after` false gives B and true gives C.
// Outside the stops the nearest end colour holds; without stops the result is transparent.
uint32_t gradient_colour_at(const std::vector<CanvasGradientStop>& stops, float x, bool after) {
  if (stops.empty()) return 0;
  if (x < stops.front().offset || (x == stops.front().offset && !after)) return stops.front().colour;
  if (x > stops.back().offset) return stops.back().colour;
  size_t i = 0;
  if (after) {
    while (i + 1 < stops.size() && stops[i + 1].offset <= x) ++i;
  } else {
    while (i + 1 < stops.size() && stops[i + 1].offset < x) ++i;
  }
  // Reached with `after` set and `x` on the last stop's offset: nothing follows to blend towards.
  if (i + 1 >= stops.size()) return stops[i].colour;
  const auto& a = stops[i];
  const auto& b = stops[i + 1];
  const float span = b.offset - a.offset;
  const float t = span == 0 ? 1.0f : (x - a.offset) / span;
  if (!after && a.offset == x) return a.colour;
  uint32_t out = 0;
  // Each byte, alpha included, is blended on its own without premultiplying. From 0x00 to 0xFF at
  // t = 0.5 gives 127.5, rounded to 128.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const float ca = static_cast<float>((a.colour >> shift) & 0xFF), cb = static_cast<float>((b.colour >> shift) & 0xFF);
    const auto c = static_cast<uint32_t>(std::clamp(std::round(ca + t * (cb - ca)), 0.0f, 255.0f));
    out |= c << shift;
  }
  return out;
}

// Approximates a Gaussian blur in place with three rounds of box averaging, horizontal then
// vertical. `sigma` is in pixels of the buffer; `stride` is the byte distance between rows and may
// exceed `width`.
void blur_alpha(unsigned char* pixels, int width, int height, int stride, double sigma) {
  // Sigma 2 gives 3.76 + 0.5, floored to 4, so r is 2 and the window 5: an even d is widened to
  // the next odd size to stay centred. Below a sigma of about 0.8, d is at most 1 and the pixels
  // stay as they are.
  const int d = static_cast<int>(std::floor(sigma * 3 * 2.5066282746310002 / 4 + 0.5));
  if (d <= 1 || width <= 0 || height <= 0) return;
  const int r = d / 2;
  const int window = 2 * r + 1;
  // One buffer serves rows and columns alike, hence the larger of the two lengths.
  std::vector<unsigned char> scratch(static_cast<size_t>(std::max(width, height)));
  // One box pass over `n` samples `step` bytes apart, reading from a copy.
  auto pass = [&](unsigned char* first, int n, int step) {
    // The results overwrite the line, yet the window must still subtract original samples it has
    // already passed, so those are kept here.
    for (int i = 0; i < n; ++i) scratch[static_cast<size_t>(i)] = first[static_cast<ptrdiff_t>(i) * step];
    unsigned sum = 0;
    // The window around sample 0 covers only 0 to r; samples beyond either end count as 0. The
    // bound n - 1 covers lines shorter than the window.
    for (int i = 0; i <= std::min(r, n - 1); ++i) sum += scratch[static_cast<size_t>(i)];
    for (int i = 0; i < n; ++i) {
      // Adding r, half the window rounded down, rounds to the nearest value. With r = 2 and five
      // samples of 255, (1275 + 2) / 5 is 255, so the byte cannot overflow. The divisor stays the
      // full window at the ends too, which makes edges fade.
      first[static_cast<ptrdiff_t>(i) * step] = static_cast<unsigned char>((sum + static_cast<unsigned>(r)) / static_cast<unsigned>(window));
      // Slides the window for sample i + 1: one sample enters on the right, one leaves on the
      // left, so the cost per pixel does not grow with the radius.
      const int in = i + r + 1, out = i - r;
      if (in < n) sum += scratch[static_cast<size_t>(in)];
      if (out >= 0) sum -= scratch[static_cast<size_t>(out)];
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int y = 0; y < height; ++y) pass(pixels + static_cast<ptrdiff_t>(y) * stride, width, 1);
    for (int x = 0; x < width; ++x) pass(pixels + x, height, stride);
  }
}

// Builds a Pango feature list from the bit set: 9 (1 + 8) becomes "smcp=1,tnum=1". Bits outside
// the table are ignored, and 0 gives an empty string.
std::string canvas_font_features(uint8_t variant) {
  static constexpr std::pair<uint8_t, const char*> kFeatures[] = {
      {1, "smcp"}, {2, "onum"}, {4, "lnum"}, {8, "tnum"}, {16, "pnum"}};
  std::string out;
  for (auto [bit, tag] : kFeatures) {
    if (!(variant & bit)) continue;
    if (!out.empty()) out += ",";
    out += std::string(tag) + "=1";
  }
  return out;
}

CanvasTextCache::~CanvasTextCache() {
  clear();
  if (context_) g_object_unref(context_);
}

// Drops the cache's reference to each layout, so a pointer from layout() outlives this only if its
// user took a reference. The context stays for later layouts.
void CanvasTextCache::clear() {
  for (auto& [key, layout] : layouts_) g_object_unref(layout);
  layouts_.clear();
}

// Returns the layout for the key, building it on the first request. The pointer is borrowed: the
// cache keeps the reference, and callers must not release it without taking their own.
PangoLayout* CanvasTextCache::layout(const CanvasTextKey& key) {
  if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
  // The context is made on the first miss and shared by the layouts that follow.
  if (!context_) {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    if (auto* options = cairo_font_options_create(); cairo_font_options_status(options) == CAIRO_STATUS_SUCCESS) {
      // Hinting of metrics and outlines is turned off, and so is the rounding of glyph positions
      // below. Advances then stay fractional, and text keeps its proportions when the canvas
      // matrix scales it.
      cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
      cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
      pango_cairo_context_set_font_options(context_, options);
      cairo_font_options_destroy(options);
    }
    pango_context_set_round_glyph_positions(context_, FALSE);
  }
  PangoLayout* layout = pango_layout_new(context_);
  TextStyleRun style;
  if (key.family) {
    style.has_family = 1;
    style.family = intern_font_family(*key.family);
  }
  // The key carries the size as the raw bits of a float; draw_text makes the opposite cast when it
  // fills the key, so both must change together.
  style.font_size = std::bit_cast<float>(key.size_bits);
  style.weight = key.weight;
  style.font_variant = key.variant;
  style.italic = key.style;
  PangoFontDescription* description = font_description_for_style(style, default_family_slot());
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  // The length is passed in bytes, as Pango expects, not in characters.
  pango_layout_set_text(layout, key.text.c_str(), static_cast<int>(key.text.size()));
  if (key.variant != 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes ownership of the attribute and the layout takes its own reference to the
    // list, so only the list's first reference is released here.
    pango_attr_list_insert(attrs, pango_attr_font_features_new(canvas_font_features(key.variant).c_str()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // The map takes over the reference that pango_layout_new returned; clear() gives it up.
  layouts_.emplace(key, layout);
  return layout;
}

namespace {

namespace canvas_op = canvas_cmd;
constexpr const char* kCanvasLog = "vyx_platform_linux::canvas";

// Colours are packed as 0xRRGGBBAA and not premultiplied. `alpha` scales the colour's own alpha:
// 0xFF000080 at 0.5 paints red at about 0.25.
void set_rgba(cairo_t* cr, uint32_t rgba, double alpha) {
  cairo_set_source_rgba(cr, ((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                        (rgba & 0xFF) / 255.0 * alpha);
}

void add_stop(cairo_pattern_t* p, double offset, uint32_t rgba, double alpha) {
  cairo_pattern_add_color_stop_rgba(p, offset, ((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0,
                                    ((rgba >> 8) & 0xFF) / 255.0, (rgba & 0xFF) / 255.0 * alpha);
}

void corner_colour(cairo_pattern_t* p, unsigned corner, uint32_t rgba, double alpha) {
  cairo_mesh_pattern_set_corner_color_rgba(p, corner, ((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0,
                                           ((rgba >> 8) & 0xFF) / 255.0, (rgba & 0xFF) / 255.0 * alpha);
}

// Builds a conic gradient as a fan of mesh patches around the centre, since cairo has no such
// pattern. Angles are in radians from params[0], and one turn spans offsets 0 to 1. The caller
// owns the pattern; null means the context is in an error state.
cairo_pattern_t* conic_mesh(cairo_t* cr, const CanvasGradient& g, double alpha) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  const double cx = g.params[1], cy = g.params[2], start = g.params[0];
  double radius = 1;
  // The fan must reach the farthest corner of the clip, or the area beyond it would stay
  // unpainted. A clip from (0, 0) to (30, 40) with its centre at (0, 0) gives 50, then 51 with the
  // extra unit.
  for (auto [px, py] : {std::pair{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}}) radius = std::max(radius, std::hypot(px - cx, py - cy));
  radius += 1;
  std::vector<float> offsets;
  // Boundaries at every 1/64 turn keep each patch narrow enough for one curve to follow the arc
  // closely. The stops' own offsets join them, so a colour change falls on a patch edge, not
  // inside a patch.
  for (int k = 0; k <= 64; ++k) offsets.push_back(static_cast<float>(k) / 64.0f);
  for (const auto& s : g.stops) offsets.push_back(s.offset);
  std::sort(offsets.begin(), offsets.end());
  // Unique removes only neighbours, hence the sort before it. Equal offsets would otherwise give
  // patches of zero width.
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  auto* p = cairo_pattern_create_mesh();
  for (size_t i = 0; i + 1 < offsets.size(); ++i) {
    const double a0 = start + 2 * std::numbers::pi * offsets[i], a1 = start + 2 * std::numbers::pi * offsets[i + 1];
    // A patch starts with the colour just after its first boundary and ends with the one just
    // before its second. Two stops at the same offset thus give a sharp edge between neighbouring
    // patches.
    const uint32_t c0 = gradient_colour_at(g.stops, offsets[i], true);
    const uint32_t c1 = gradient_colour_at(g.stops, offsets[i + 1], false);
    // Handle length for a cubic curve that follows a circular arc: 4/3 · tan(angle / 4) · radius.
    // The handles lie along the tangents, forwards from p0 and backwards from p1.
    const double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4) * radius;
    const double p0x = cx + radius * std::cos(a0), p0y = cy + radius * std::sin(a0);
    const double p1x = cx + radius * std::cos(a1), p1y = cy + radius * std::sin(a1);
    cairo_mesh_pattern_begin_patch(p);
    cairo_mesh_pattern_move_to(p, cx, cy);
    cairo_mesh_pattern_line_to(p, p0x, p0y);
    cairo_mesh_pattern_curve_to(p, p0x - k * std::sin(a0), p0y + k * std::cos(a0), p1x + k * std::sin(a1),
                                p1y - k * std::cos(a1), p1x, p1y);
    // The third side returns to the centre, so the fourth has no length and corners 0 and 3
    // coincide there. With equal colours at both ends of each radius, the colour varies with the
    // angle only.
    cairo_mesh_pattern_line_to(p, cx, cy);
    // Corners 0 and 1 at the start angle, 2 and 3 at the end.
    corner_colour(p, 0, c0, alpha);
    corner_colour(p, 1, c0, alpha);
    corner_colour(p, 2, c1, alpha);
    corner_colour(p, 3, c1, alpha);
    cairo_mesh_pattern_end_patch(p);
  }
  return p;
}

// State of one replay. `st` holds what cairo does not save in the canvas's terms, while the matrix
// and clip live in `cr`. Drawing methods leave the canvas's current path either in `cr` or in
// `set_aside`.
struct Replay {
  cairo_t* cr;
  const std::vector<CanvasVariable>& vars;
  double scale;
  const CanvasImages* images;
  CanvasTextCache* text;
  CanvasDrawState st;
  // One entry for each open Save, matched by one cairo_save on `cr`; pushing or popping one
  // without the other would pair states wrongly.
  std::vector<CanvasDrawState> stack;
  cairo_matrix_t base{};
  // Owned copy of the canvas's current path, in device units. While it is set, whatever path `cr`
  // holds belongs to some other command.
  cairo_path_t* set_aside = nullptr;
  // Whether a segment was added since the last BeginPath; without one there is nothing worth
  // copying.
  bool path_built = false;
  size_t drawn = 0;

  // A path is still set aside if no later command asked for it back.
  ~Replay() {
    if (set_aside) cairo_path_destroy(set_aside);
  }

  double val(const CanvasValue& v) const { return resolve_canvas_value(v, vars); }

  // Moves the current path out before a command builds its own. If a path is already aside the
  // call does nothing, because what `cr` then holds is a leftover and would overwrite the real
  // path. Several rectangles in a row therefore cost one copy.
  void set_path_aside() {
    if (!path_built || set_aside) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // cairo_copy_path converts points back through the current matrix. Under the identity they
    // stay in device units, so the path returns to the same place even if the matrix changes in
    // between.
    cairo_identity_matrix(cr);
    auto* path = cairo_copy_path(cr);
    if (path->status == CAIRO_STATUS_SUCCESS) set_aside = path;
    else cairo_path_destroy(path);
    cairo_set_matrix(cr, &m);
  }

  void bring_back() {
    if (!set_aside) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_append_path(cr, set_aside);
    cairo_set_matrix(cr, &m);
    cairo_path_destroy(set_aside);
    set_aside = nullptr;
  }

  // Makes the paint the source of `cr`, with the global alpha worked in. False means there is
  // nothing to paint with. Cairo ties a pattern to the matrix in force when it is set, so the
  // canvas matrix must be in place at the call.
  bool set_paint_source(const CanvasPaint& paint) {
    const double alpha = st.global_alpha;
    if (paint.tag == 0) {
      set_rgba(cr, paint.colour, alpha);
      return true;
    }
    if (paint.tag == 1) {
      // A slot out of range, unset or not holding a colour paints transparent. It still returns
      // true, so the composite operator takes effect.
      const bool colour = paint.slot < vars.size() && (vars[paint.slot].kind & 1) != 0 &&
                          vars[paint.slot].kind != kCanvasVarUnset;
      set_rgba(cr, colour ? vars[paint.slot].value : 0, alpha);
      return true;
    }
    if (!paint.gradient || paint.gradient->stops.empty()) return false;
    const auto& g = *paint.gradient;
    cairo_pattern_t* p = nullptr;
    if (g.kind == CanvasGradient::Kind::Conic) {
      p = conic_mesh(cr, g, alpha);
      if (!p) return false;
    } else {
      p = g.kind == CanvasGradient::Kind::Linear
              ? cairo_pattern_create_linear(g.params[0], g.params[1], g.params[2], g.params[3])
              : cairo_pattern_create_radial(g.params[0], g.params[1], g.params[2], g.params[3], g.params[4],
                                            g.params[5]);
      for (const auto& s : g.stops) add_stop(p, s.offset, s.colour, alpha);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    }
    // Setting a failed pattern would put the whole context into an error state, so the status is
    // checked first. The context takes its own reference, which lets ours go either way.
    const bool ok = cairo_pattern_status(p) == CAIRO_STATUS_SUCCESS;
    if (ok) cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  }

  // Applies the stroke state to `cr` or to a shadow's mask context, so both trace the same line.
  // Unlisted cap and join numbers mean butt and miter.
  void apply_stroke_settings(cairo_t* target) const {
    cairo_set_line_width(target, st.line_width);
    cairo_set_line_cap(target, st.line_cap == 1   ? CAIRO_LINE_CAP_ROUND
                               : st.line_cap == 2 ? CAIRO_LINE_CAP_SQUARE
                                                  : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(target, st.line_join == 1   ? CAIRO_LINE_JOIN_ROUND
                                : st.line_join == 2 ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(target, st.miter_limit);
    const auto& dash = st.line_dash;
    // Cairo treats a dash list of only zeros as an error that would stop all further drawing on
    // the context; such a list gives a solid line instead.
    if (dash && std::any_of(dash->begin(), dash->end(), [](float f) { return f > 0; })) {
      std::vector<double> d(dash->begin(), dash->end());
      cairo_set_dash(target, d.data(), static_cast<int>(d.size()), st.line_dash_offset);
    } else {
      cairo_set_dash(target, nullptr, 0, 0);
    }
  }

  // The shadow of a shape, drawn before the shape; `shape` draws it into the
  // mask context (with the current path appended when `use_path`).
  void draw_shadow(bool use_path, const std::function<void(cairo_t*)>& shape) {
    // The low byte is the colour's alpha. A transparent shadow, or one with neither offset nor
    // blur, is skipped.
    if ((st.shadow_colour & 0xFF) == 0) return;
    if (!(st.shadow_x != 0 || st.shadow_y != 0 || st.shadow_blur > 0 || std::isnan(st.shadow_x) ||
          std::isnan(st.shadow_y) || std::isnan(st.shadow_blur)))
      return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_path_t* path = nullptr;
    if (use_path) {
      // Copied in user space, under the canvas matrix; the mask context gets the same matrix
      // before the path is appended, so the points land where they were.
      path = cairo_copy_path(cr);
      if (path->status != CAIRO_STATUS_SUCCESS) {
        log::write_debug(kCanvasLog, "canvas: shadow: " + std::string(cairo_status_to_string(path->status)));
        cairo_path_destroy(path);
        return;
      }
    }
    // The extents are taken in device space, where the shadow's offset and blur also apply, so the
    // canvas's rotation and scale do not affect them.
    cairo_identity_matrix(cr);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_set_matrix(cr, &m);
    // Sigma is half the blur, so 1.5 × blur is three sigmas: a blur of 10 gives a margin of 15.
    // Shapes this far outside the clip can still blur into it.
    const double margin = std::ceil(1.5 * st.shadow_blur);
    const double w = x2 - x1 + 2 * margin, h = y2 - y1 + 2 * margin;
    // Limits the mask to 4096 pixels a side by lowering its resolution: a width of 2000 at scale 3
    // is drawn at 2.048 instead.
    const double s = std::min({scale, 4096 / std::max(w, 1.0), 4096 / std::max(h, 1.0)});
    const double pw = std::ceil(w * s), ph = std::ceil(h * s);
    // Written as a negation so that NaN sizes leave here too.
    if (!(pw >= 1) || !(ph >= 1)) {
      if (path) cairo_path_destroy(path);
      return;
    }
    auto* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(pw), static_cast<int>(ph));
    cairo_surface_set_device_scale(mask, s, s);
    // The mask covers the area whose shadow can fall inside the clip, so it is shifted back by the
    // offset. With the clip at 0, an offset of 10 and a margin of 15, ox is -25, and the mask is
    // later painted at -15.
    const double ox = x1 - st.shadow_x - margin, oy = y1 - st.shadow_y - margin;
    auto* mc = cairo_create(mask);
    // The shift comes before the canvas matrix in code, so points go through the matrix first and
    // the shift is in device units.
    cairo_translate(mc, -ox, -oy);
    cairo_transform(mc, &m);
    if (path) cairo_append_path(mc, path);
    cairo_set_source_rgba(mc, 0, 0, 0, 1);
    shape(mc);
    cairo_destroy(mc);
    // Pending drawing must reach the pixels before they are edited directly, and cairo must be
    // told of the edit afterwards.
    cairo_surface_flush(mask);
    if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
      if (st.shadow_blur > 0) {
        blur_alpha(cairo_image_surface_get_data(mask), cairo_image_surface_get_width(mask),
                   cairo_image_surface_get_height(mask), cairo_image_surface_get_stride(mask),
                   st.shadow_blur * 0.5 * s);
        cairo_surface_mark_dirty(mask);
      }
      // The identity matrix, source and operator set here must not leak into the shape drawn next.
      cairo_save(cr);
      cairo_identity_matrix(cr);
      set_rgba(cr, st.shadow_colour, st.global_alpha);
      cairo_set_operator(cr, canvas_operator(st.composite));
      cairo_mask_surface(cr, mask, ox + st.shadow_x, oy + st.shadow_y);
      cairo_restore(cr);
    } else {
      log::write_debug(kCanvasLog, "canvas: shadow: " + std::string(cairo_status_to_string(cairo_surface_status(mask))));
    }
    cairo_surface_destroy(mask);
    if (path) cairo_path_destroy(path);
  }

  // mode 0 fill (nonzero), 1 fill (even-odd), 2 stroke.
  void paint_current_path(int mode) {
    // Counted before the paint is resolved, so a shape whose gradient has no stops still counts.
    ++drawn;
    draw_shadow(true, [this, mode](cairo_t* mc) {
      if (mode == 2) {
        apply_stroke_settings(mc);
        cairo_stroke(mc);
      } else {
        cairo_set_fill_rule(mc, mode == 0 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(mc);
      }
    });
    if (!set_paint_source(mode == 2 ? st.stroke_style : st.fill_style)) return;
    cairo_set_operator(cr, canvas_operator(st.composite));
    if (mode == 2) {
      apply_stroke_settings(cr);
      // The path is kept because the canvas may fill, stroke or extend it again. Callers wrap this
      // method in a cairo save and restore, which undoes the other settings but not the path.
      cairo_stroke_preserve(cr);
    } else {
      cairo_set_fill_rule(cr, mode == 0 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill_preserve(cr);
    }
  }

  // Applies `m` before the current matrix. A result that cannot be inverted, such as after a scale
  // by 0, would put `cr` into an error state, so it is not set. The state is marked unusable
  // instead, and drawing is skipped until a Restore or SetTransform brings a usable matrix.
  void transform(const cairo_matrix_t& m) {
    if (st.transform_unusable) return;
    cairo_matrix_t current, candidate;
    cairo_get_matrix(cr, &current);
    cairo_matrix_multiply(&candidate, &m, &current);
    const double det = candidate.xx * candidate.yy - candidate.yx * candidate.xy;
    if (std::isfinite(det) && std::abs(det) > 1e-12 && std::isfinite(candidate.x0) && std::isfinite(candidate.y0)) {
      cairo_set_matrix(cr, &candidate);
    } else {
      st.transform_unusable = true;
    }
  }

  // Replaces the canvas transform, relative to the matrix found at the start and not to the
  // identity, which would lose the caller's placement and scale. Unlike transform(), it can clear
  // the unusable mark.
  void set_transform(const cairo_matrix_t& m) {
    cairo_matrix_t candidate;
    cairo_matrix_multiply(&candidate, &m, &base);
    const double det = candidate.xx * candidate.yy - candidate.yx * candidate.xy;
    if (std::isfinite(det) && std::abs(det) > 1e-12 && std::isfinite(candidate.x0)) {
      st.transform_unusable = !std::isfinite(candidate.y0);
      if (std::isfinite(candidate.y0)) cairo_set_matrix(cr, &candidate);
    } else {
      st.transform_unusable = true;
    }
  }

  // Draws a rectangle without touching the canvas's current path. Modes are those of
  // paint_current_path, plus a negative one that clears to transparent and ignores paint, shadow
  // and composite.
  void rect_command(const CanvasValue& x, const CanvasValue& y, const CanvasValue& w, const CanvasValue& h, int mode) {
    if (st.transform_unusable) return;
    set_path_aside();
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_rectangle(cr, val(x), val(y), val(w), val(h));
    if (mode < 0) {
      ++drawn;
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_fill(cr);
    } else {
      paint_current_path(mode);
    }
    cairo_restore(cr);
    // Painting keeps the rectangle in `cr`. If no path was set aside, the next segment would
    // otherwise be appended to it.
    cairo_new_path(cr);
  }

  // Fills or strokes the command's own path, or the canvas's current path when it has none. A path
  // of its own is built under the present matrix and discarded afterwards.
  void path_command(const CanvasPath& path, int mode) {
    if (!path) bring_back();
    if (st.transform_unusable) return;
    if (!path) {
      cairo_save(cr);
      paint_current_path(mode);
      cairo_restore(cr);
      return;
    }
    set_path_aside();
    cairo_new_path(cr);
    cairo_save(cr);
    for (const auto& s : *path) add_path_segment(cr, s, vars);
    paint_current_path(mode);
    cairo_restore(cr);
    cairo_new_path(cr);
  }

  void draw_image(const canvas_op::DrawImage& c) {
    if (st.transform_unusable || !images || images->empty() || !c.url) return;
    const auto it = images->find(*c.url);
    if (it == images->end() || !it->second) return;
    cairo_surface_t* bitmap = it->second.surface;
    double sx = 0, sy = 0;
    double sw = cairo_image_surface_get_width(bitmap), sh = cairo_image_surface_get_height(bitmap);
    if (c.source) {
      sx = c.source->sx;
      sy = c.source->sy;
      sw = c.source->sw;
      sh = c.source->sh;
    }
    if (!(sw > 0) || !(sh > 0)) return;
    const double dx = val(c.dx), dy = val(c.dy);
    double dw = val(c.dw), dh = val(c.dh);
    // NaN stands for a size that was not given: the image is then drawn at the size of its source
    // rectangle.
    if (std::isnan(dw)) dw = sw;
    if (std::isnan(dh)) dh = sh;
    if (dw == 0 || dh == 0) return;
    ++drawn;
    // Holds the bitmap until drawing is done; the matching release is at the end.
    cairo_surface_reference(bitmap);
    set_path_aside();
    cairo_new_path(cr);
    cairo_save(cr);
    // Maps the source rectangle onto the destination: 20 × 10 onto 40 × 40 scales by 2 and 4. The
    // clip hides the bitmap's parts outside the source rectangle. It changes the target's clip and
    // matrix, so `cr` needs a save around it.
    auto shape = [&](cairo_t* target, bool with_alpha) {
      cairo_rectangle(target, dx, dy, dw, dh);
      cairo_clip(target);
      cairo_translate(target, dx, dy);
      cairo_scale(target, dw / sw, dh / sh);
      cairo_set_source_surface(target, bitmap, -sx, -sy);
      if (cairo_status(target) != CAIRO_STATUS_SUCCESS) return;
      if (with_alpha) cairo_paint_with_alpha(target, st.global_alpha);
      else cairo_paint(target);
    };
    // Must come before the image clips `cr` to its rectangle, which would cut the shadow off.
    // Global alpha is left out here because draw_shadow applies it with the shadow colour.
    draw_shadow(false, [&](cairo_t* mc) { shape(mc, false); });
    cairo_set_operator(cr, canvas_operator(st.composite));
    shape(cr, true);
    cairo_restore(cr);
    cairo_new_path(cr);
    cairo_surface_destroy(bitmap);
  }

  void draw_text(const CanvasString& string, double x, double y, const std::optional<float>& max_width, int mode) {
    if (!string || string->empty() || st.transform_unusable) return;
    CanvasTextKey key{*string, st.font_family ? std::optional<std::string>(*st.font_family) : std::nullopt,
                      std::bit_cast<uint32_t>(st.font_size), st.font_variant, st.font_weight, st.font_style};
    PangoLayout* layout = text->layout(key);
    if (!layout) return;
    // Our own reference keeps the layout alive while it is drawn; each exit below must release it.
    g_object_ref(layout);
    ++drawn;
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double width = logical.width / double(PANGO_SCALE), height = logical.height / double(PANGO_SCALE);
    const double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
    const double descent = height - baseline;
    double dx = 0;
    // 1 and 3 make the text end at x and 4 centres it; other values start it at x.
    if (st.text_align == 1 || st.text_align == 3) dx = -width;
    else if (st.text_align == 4) dx = -width / 2;
    double dy = 0;
    // dy moves the baseline relative to y. With a line height of 20 and a baseline at 16, case 1
    // gives 16 (line top at y), case 3 gives 6 (line middle at y) and cases 4 and 5 give -4 (line
    // bottom at y).
    switch (st.text_baseline) {
      case 1: dy = baseline; break;
      case 2: dy = 0.8 * baseline; break;
      case 3: dy = (baseline - descent) / 2; break;
      case 4:
      case 5: dy = -descent; break;
      default: break;
    }
    double squeeze = 1;
    // Text that is too wide is narrowed horizontally only: 200 wide with a limit of 100 gives 0.5.
    // A limit of zero or less draws nothing.
    if (max_width && width > *max_width && width > 0) {
      squeeze = *max_width / width;
      if (!(squeeze > 0)) {
        g_object_unref(layout);
        return;
      }
    }
    set_path_aside();
    cairo_new_path(cr);
    cairo_save(cr);
    // Pango draws from the top left of the layout, hence the step up by the baseline. dx lies
    // inside the scaled space, so text aligned to its end still ends at x when narrowed.
    auto place = [&](cairo_t* target) {
      cairo_translate(target, x, y + dy);
      cairo_scale(target, squeeze, 1);
      cairo_move_to(target, dx, -baseline);
    };
    // The matrix is put back once the outline is traced, so the narrowing shapes the glyphs but
    // does not distort the stroke's width.
    auto outline = [&](cairo_t* target) {
      cairo_matrix_t m;
      cairo_get_matrix(target, &m);
      place(target);
      pango_cairo_layout_path(target, layout);
      cairo_set_matrix(target, &m);
    };
    draw_shadow(false, [&](cairo_t* mc) {
      outline(mc);
      if (mode == 2) {
        cairo_set_line_width(mc, st.line_width);
        cairo_stroke(mc);
      } else {
        cairo_fill(mc);
      }
    });
    const CanvasPaint& paint = mode == 2 ? st.stroke_style : st.fill_style;
    if (set_paint_source(paint)) {
      cairo_set_operator(cr, canvas_operator(st.composite));
      // Plain colours use normal glyph rendering. Gradients and strokes go through the outline.
      if (mode == 0 && paint.tag != 2) {
        place(cr);
        pango_cairo_show_layout(cr, layout);
      } else {
        outline(cr);
        if (mode == 2) {
          cairo_set_line_width(cr, st.line_width);
          cairo_stroke(cr);
        } else {
          cairo_fill(cr);
        }
      }
    }
    cairo_restore(cr);
    cairo_new_path(cr);
    g_object_unref(layout);
  }

  // The numbers are positions in the CanvasCommand variant; adding or reordering its alternatives
  // means updating them here and in replay_canvas.
  static bool is_drawing(size_t kind) {
    return kind == 9 || kind == 10 || (kind >= 12 && kind <= 14) || kind == 32 || kind == 33 || kind == 34;
  }

  void run(const CanvasCommand& command) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, canvas_op::Save>) {
            stack.push_back(st);
            cairo_save(cr);
          } else if constexpr (std::is_same_v<T, canvas_op::Restore>) {
            // A Restore without a Save is ignored, since an unmatched cairo_restore would put the
            // context into an error state.
            if (stack.empty()) return;
            st = std::move(stack.back());
            stack.pop_back();
            cairo_restore(cr);
          } else if constexpr (std::is_same_v<T, canvas_op::Translate>) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, 1, 0, 0, 1, val(c.x), val(c.y));
            transform(m);
          } else if constexpr (std::is_same_v<T, canvas_op::Scale>) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, val(c.x), 0, 0, val(c.y), 0, 0);
            transform(m);
          } else if constexpr (std::is_same_v<T, canvas_op::Rotate>) {
            const double t = val(c.angle);
            cairo_matrix_t m;
            cairo_matrix_init(&m, std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0);
            transform(m);
          } else if constexpr (std::is_same_v<T, canvas_op::Transform> || std::is_same_v<T, canvas_op::SetTransform>) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, val(c.a), val(c.b), val(c.c), val(c.d), val(c.e), val(c.f));
            if constexpr (std::is_same_v<T, canvas_op::Transform>) transform(m);
            else set_transform(m);
          } else if constexpr (std::is_same_v<T, canvas_op::BeginPath>) {
            // Drops the current path wherever it is, in `cr` or set aside.
            cairo_new_path(cr);
            path_built = false;
            if (set_aside) cairo_path_destroy(set_aside);
            set_aside = nullptr;
          } else if constexpr (std::is_same_v<T, canvas_op::PathSegment>) {
            // New segments must extend the canvas's path, not what a rectangle or text left in
            // `cr`.
            bring_back();
            if (st.transform_unusable) return;
            add_path_segment(cr, c.segment, vars);
            path_built = true;
          } else if constexpr (std::is_same_v<T, canvas_op::Fill>) {
            path_command(c.path, c.fill_rule == 0 ? 0 : 1);
          } else if constexpr (std::is_same_v<T, canvas_op::Stroke>) {
            path_command(c.path, 2);
          } else if constexpr (std::is_same_v<T, canvas_op::Clip>) {
            if (!c.path) bring_back();
            if (st.transform_unusable) return;
            cairo_set_fill_rule(cr, c.fill_rule == 0 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            if (!c.path) {
              // Clipping to the current path keeps it for later commands, whereas a path supplied
              // with the command is used up by the clip below.
              cairo_clip_preserve(cr);
              return;
            }
            set_path_aside();
            cairo_new_path(cr);
            for (const auto& s : *c.path) add_path_segment(cr, s, vars);
            cairo_clip(cr);
          } else if constexpr (std::is_same_v<T, canvas_op::FillRect>) {
            rect_command(c.x, c.y, c.width, c.height, 0);
          } else if constexpr (std::is_same_v<T, canvas_op::StrokeRect>) {
            rect_command(c.x, c.y, c.width, c.height, 2);
          } else if constexpr (std::is_same_v<T, canvas_op::ClearRect>) {
            rect_command(c.x, c.y, c.width, c.height, -1);
          } else if constexpr (std::is_same_v<T, canvas_op::FillStyle>) {
            st.fill_style = c.paint;
          } else if constexpr (std::is_same_v<T, canvas_op::StrokeStyle>) {
            st.stroke_style = c.paint;
          } else if constexpr (std::is_same_v<T, canvas_op::LineWidth>) {
            const double w = val(c.width);
            // Zero, negative, infinite or NaN widths leave the earlier width in force.
            if (w > 0 && std::isfinite(w)) st.line_width = w;
          } else if constexpr (std::is_same_v<T, canvas_op::LineCap>) {
            st.line_cap = c.cap;
          } else if constexpr (std::is_same_v<T, canvas_op::LineJoin>) {
            st.line_join = c.join;
          } else if constexpr (std::is_same_v<T, canvas_op::MiterLimit>) {
            st.miter_limit = c.limit;
          } else if constexpr (std::is_same_v<T, canvas_op::LineDash>) {
            st.line_dash = c.dashes;
          } else if constexpr (std::is_same_v<T, canvas_op::LineDashOffset>) {
            st.line_dash_offset = val(c.offset);
          } else if constexpr (std::is_same_v<T, canvas_op::GlobalAlpha>) {
            const double a = val(c.alpha);
            // Out-of-range values are ignored, not clamped: 1.5 keeps the earlier alpha, and NaN
            // fails both tests.
            if (a >= 0 && a <= 1) st.global_alpha = a;
          } else if constexpr (std::is_same_v<T, canvas_op::CompositeOperation>) {
            st.composite = c.op;
          } else if constexpr (std::is_same_v<T, canvas_op::ShadowColor>) {
            st.shadow_colour = c.colour;
          } else if constexpr (std::is_same_v<T, canvas_op::ShadowBlur>) {
            st.shadow_blur = c.blur;
          } else if constexpr (std::is_same_v<T, canvas_op::ShadowOffset>) {
            st.shadow_x = c.x;
            st.shadow_y = c.y;
          } else if constexpr (std::is_same_v<T, canvas_op::Font>) {
            st.font_family = c.family;
            st.font_size = c.size;
            st.font_weight = c.weight;
            st.font_style = c.style;
          } else if constexpr (std::is_same_v<T, canvas_op::FontVariant>) {
            st.font_variant = c.variant;
          } else if constexpr (std::is_same_v<T, canvas_op::TextAlign>) {
            st.text_align = c.align;
          } else if constexpr (std::is_same_v<T, canvas_op::TextBaseline>) {
            st.text_baseline = c.baseline;
          } else if constexpr (std::is_same_v<T, canvas_op::DrawImage>) {
            draw_image(c);
          } else if constexpr (std::is_same_v<T, canvas_op::FillText>) {
            draw_text(c.text, val(c.x), val(c.y), c.max_width, 0);
          } else if constexpr (std::is_same_v<T, canvas_op::StrokeText>) {
            draw_text(c.text, val(c.x), val(c.y), c.max_width, 2);
          }
        },
        command);
  }
};

}  // namespace

// Runs the commands in order and returns the number of drawing commands counted; those skipped in
// the prefix are not included.
size_t replay_canvas(cairo_t* cr, const std::vector<CanvasCommand>& commands,
                     const std::vector<CanvasVariable>& variables, double scale, const CanvasPrefixRule& prefix,
                     const CanvasImages* images, CanvasTextCache* text) {
  // Used when the caller passes no cache. It is declared before the replay that points to it, so
  // it is destroyed after it.
  CanvasTextCache own_text;
  Replay r{cr, variables, scale, images, text ? text : &own_text, {}, {}, {}, nullptr, false, 0};
  cairo_get_matrix(cr, &r.base);
  const size_t n = commands.size();
  for (size_t i = 0; i < n; ++i) {
    // Called just before the first command past the prefix runs, with the state the prefix has
    // built up. If the prefix covers the whole list, it is not called.
    if (i == prefix.static_prefix && prefix.at_prefix_end) prefix.at_prefix_end();
    const auto& command = commands[i];
    // In a restored prefix, painting is skipped but state commands still run, since later commands
    // depend on the styles, transforms and clip they set. BeginPath and segments are skipped too
    // unless the path is needed.
    if (prefix.restored && i < prefix.static_prefix) {
      const size_t kind = command.index();
      if (Replay::is_drawing(kind)) continue;
      if (!prefix.path_needed && (kind == 7 || kind == 8)) continue;
    }
    r.run(command);
  }
  return r.drawn;
}

}  // namespace vyx::host
