/*
 * Draws a view's text in three layers: span backgrounds, then the selection or highlight
 * rectangles, then the glyphs with their decorations. snapshot_text_effects copies what it needs
 * out of the view's state, paints the first two layers directly on each call, and takes the glyph
 * layer from build_text_node, whose result is kept in the view's text cache when there is one.
 * build_text_node cuts each glyph run into segments of one style and puts underlines and
 * strike-throughs in the same node as the glyphs. Decoration positions and thicknesses are rounded
 * to multiples of the hairline, which comes from the scales of the display's monitors.
 */
#include "host/text/text_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "host/decor/decor.hpp"
#include "host/gtk/gtk_compat.hpp"
#include "host/text/fonts.hpp"
#include "host/text/positioned_text.hpp"
#include "host/text/text_layout.hpp"
#include "host/text/text_view.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

constexpr uint32_t kDefaultSelectionColor = 0x007AFFFF;
constexpr uint8_t kAnimatedTextColorSlot = 19;

// Rounds to a multiple of the hairline: with 0.5, 10.3 is 20.6 hairlines, rounded to 21, giving
// 10.5.
float snap(float v, float hairline) { return float(round_to_i32(double(v) / hairline)) * hairline; }

// Takes the first run ending past the offset, so the runs must be ordered by end; an offset beyond
// them all gets the last run. The result refers into `content` or to `fallback`, and
// build_text_node compares these addresses, so both must outlive the use.
const TextStyleRun& style_run_for(const TextContent& content, uint32_t offset, const TextStyleRun& fallback) {
  if (content.runs.empty()) return fallback;
  for (const TextStyleRun& run : content.runs) {
    if (run.end > offset) return run;
  }
  return content.runs.back();
}

void append_rect(GtkSnapshot* snapshot, const GdkRGBA& color, float x, float y, float w, float h) {
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(x, y, w, h);
  gtk_snapshot_append_color(snapshot, &color, &rect);
}

// `base.style` must be set; `base.color` is ignored, as the colour is chosen here. The font's
// underline position counts upwards from the baseline while y grows downwards, hence its negation;
// a style's own offset is already downwards.
void draw_segment_decorations(const DecorationContext& base, const FontInfo& font, float origin_y, float baseline) {
  const TextStyleRun& style = *base.style;
  DecorationContext ctx = base;
  ctx.color = rgba_of(style.has_decoration_color ? style.decoration_color : style.color);
  if (style.underline) {
    const float offset = style.has_underline_offset ? style.underline_offset : -font.underline_position;
    draw_text_decoration_line(ctx, origin_y + baseline + offset, font.underline_thickness);
  }
  if (style.line_through) {
    draw_text_decoration_line(ctx, origin_y + baseline - font.strikethrough_position, font.strikethrough_thickness);
  }
}

}  // namespace

// Zero and negative scales are skipped. Scales of 1 and 2 give 1, a length that is a whole number
// of device pixels on both monitors.
float hairline_for_scales(std::span<const double> scales) {
  double smallest = 0;
  for (double s : scales) {
    if (s > 0 && (smallest == 0 || s < smallest)) smallest = s;
  }
  return smallest > 0 ? static_cast<float>(1.0 / smallest) : 1.0f;
}

float display_hairline() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 1;
  GListModel* monitors = gdk_display_get_monitors(display);
  std::vector<double> scales;
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    // The list model hands out a new reference for each item, so it is released once the scale is
    // read.
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    scales.push_back(compat::monitor_scale(monitor));
    g_object_unref(monitor);
  }
  return hairline_for_scales(scales);
}

void draw_text_decoration_line(const DecorationContext& ctx, float y, float thickness) {
  const float h = ctx.hairline;
  const TextStyleRun& style = *ctx.style;
  const float t = style.has_decoration_thickness ? style.decoration_thickness : thickness;
  // At least one hairline, so a thin line never vanishes: with h = 0.5, a thickness of 0.3 becomes
  // 0.5, and so does 0.
  const float T = float(std::max(round_to_i32(double(t) / h), 1)) * h;
  const float Y = snap(y, h);
  const float x = ctx.x;
  const float w = ctx.width;
  const uint8_t kind = style.decoration_style;
  if (kind == 0) {
    append_rect(ctx.snapshot, ctx.color, x, Y, w, T);
    return;
  }
  // The two bars leave a gap of T between them: for Y = 20 and T = 1 they cover 19 to 20 and 21 to
  // 22.
  if (kind == 1 || kind > 4) {
    append_rect(ctx.snapshot, ctx.color, x, Y - T, w, T);
    append_rect(ctx.snapshot, ctx.color, x, Y + T, w, T);
    return;
  }
  const float centre = Y + T / 2;
  compat::PathStroke stroke;
  stroke.width = T;
  stroke.color = ctx.color;
  if (kind == 2) {
    // Zero-length dashes with round caps come out as dots of diameter T, 2T apart. Below three
    // hairlines square dashes are used instead.
    if (T >= 3 * h) {
      stroke.round_caps = true;
      stroke.dashes = {0, 2.0 * T};
    } else {
      stroke.dashes = {T, T};
    }
  } else if (kind == 3) {
    stroke.dashes = {3.0 * T, 2.0 * T};
  }
  if (kind == 2 || kind == 3) {
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(x - T, Y - T / 2, w + 2 * T, 2 * T);
    compat::append_path_stroke(ctx.snapshot, bounds, [&](cairo_t* cr) {
      cairo_move_to(cr, x, centre);
      cairo_line_to(cr, x + w, centre);
    }, stroke);
    return;
  }
  // Wavy: quadratic arcs of length 2A swinging A to either side, starting above.
  const float A = float(std::max(round_to_i32(std::max(1.5 * T, 2.0 * h) / h), 1)) * h;
  // A quadratic reaches only half way to its control point, so with T = 1, h = 1 and A = 2 the
  // curve peaks 1 from the centre; the bounds of A + T = 3 to either side leave room for the
  // stroke's width.
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(x - T, centre - A - T, w + 2 * T, 2 * (A + T));
  compat::append_path_stroke(ctx.snapshot, bounds, [&](cairo_t* cr) {
    cairo_move_to(cr, x, centre);
    float at = x;
    bool above = true;
    while (at < x + w) {
      // The last arc is shortened to end exactly at the right edge: for w = 10 and A = 2 the arcs
      // span 0 to 4, 4 to 8 and 8 to 10.
      const float end = std::min(at + 2 * A, x + w);
      const double cx = (at + end) / 2.0;
      const double cy = above ? centre - A : centre + A;
      // The quadratic curve as its cubic twin.
      cairo_curve_to(cr, at + 2.0 / 3.0 * (cx - at), centre + 2.0 / 3.0 * (cy - centre),
                     end + 2.0 / 3.0 * (cx - end), centre + 2.0 / 3.0 * (cy - centre), end, centre);
      at = end;
      above = !above;
    }
  }, stroke);
}

// Paints the part of the span that lies within the run: a run from 10 to 60 and a span from 40 to
// 90 give 40 to 60. Both are in layout coordinates; the origin is added only after they are
// intersected.
void paint_span_background(GtkSnapshot* snapshot, float run_left, float run_right, float baseline,
                           const TextOrigin& origin, const SpanBackground& span) {
  if (!span.present) return;
  const float left = std::max(run_left, span.start_x);
  const float right = std::min(run_right, span.start_x + span.width);
  const float width = right - left;
  const float height = span.rise + span.depth;
  // Written as negated comparisons so that NaN is rejected along with empty and negative sizes.
  if (!(width > 0) || !(height > 0)) return;
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(left + origin.x, baseline - span.rise + origin.y, width, height);
  float radius = std::min({span.radius, width / 2, height / 2});
  if (!(radius > 0)) radius = 0;
  GskRoundedRect clip;
  const graphene_size_t corner = GRAPHENE_SIZE_INIT(radius, radius);
  gsk_rounded_rect_init(&clip, &rect, &corner, &corner, &corner, &corner);
  gtk_snapshot_push_rounded_clip(snapshot, &clip);
  const GdkRGBA color = rgba_of(span.color);
  gtk_snapshot_append_color(snapshot, &color, &rect);
  gtk_snapshot_pop(snapshot);
}

RenderNodePtr build_text_node(const TextContent& content, const PositionedText& text, const TextOrigin& origin) {
  if (text.runs.empty()) return nullptr;
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The shadow wraps all runs and decorations, and its push needs the matching pop after the loop.
  if (content.shadow) {
    const GskShadow shadow{rgba_of(content.shadow->color), content.shadow->dx, content.shadow->dy,
                           content.shadow->blur};
    gtk_snapshot_push_shadow(snapshot, &shadow, 1);
  }
  const TextStyleRun fallback{};
  std::optional<float> hairline;
  for (const GlyphRun& run : text.runs) {
    if (!run.font || !run.font->description) continue;
    PangoFont* font = load_render_font(*run.font->description);
    if (!font) continue;
    float pen = run.x;
    std::size_t at = 0;
    while (at < run.glyphs.size()) {
      // Styles are compared by address, not by value, so a segment ends where the glyphs pass into
      // another style run, even one that looks the same.
      const TextStyleRun* style = &style_run_for(content, run.glyphs[at].offset, fallback);
      std::size_t end = at + 1;
      while (end < run.glyphs.size() && &style_run_for(content, run.glyphs[end].offset, fallback) == style) ++end;
      PangoGlyphString* glyphs = pango_glyph_string_new();
      pango_glyph_string_set_size(glyphs, static_cast<int>(end - at));
      // Widths are summed as whole Pango units and converted once per segment, so rounding does
      // not build up from glyph to glyph.
      int total = 0;
      for (std::size_t i = at; i < end; ++i) {
        const PositionedGlyph& g = run.glyphs[i];
        PangoGlyphInfo& info = glyphs->glyphs[i - at];
        info.glyph = g.glyph;
        info.geometry.width = g.width;
        info.geometry.x_offset = g.x_offset;
        info.geometry.y_offset = g.y_offset;
        info.attr.is_cluster_start = g.flags & 1;
        info.attr.is_color = (g.flags >> 1) & 1;
        glyphs->log_clusters[i - at] = 0;
        total += g.width;
      }
      const float width = float(total) / PANGO_SCALE;
      const GdkRGBA color = rgba_of(style->color);
      const graphene_point_t offset = GRAPHENE_POINT_INIT(origin.x + pen, origin.y + run.baseline);
      // No node is made when the segment has nothing to render, such as only spaces; the
      // decoration is still drawn and the pen still advances.
      if (GskRenderNode* node = gsk_text_node_new(font, glyphs, &color, &offset)) {
        gtk_snapshot_append_node(snapshot, node);
        gsk_render_node_unref(node);
      }
      pango_glyph_string_free(glyphs);
      if (width > 0 && (style->underline || style->line_through)) {
        // The monitors are queried at the first decorated segment only, and the value serves the
        // rest of this text.
        if (!hairline) hairline = display_hairline();
        DecorationContext ctx{*hairline, style, snapshot, {}, origin.x + pen, width};
        draw_segment_decorations(ctx, *run.font, origin.y, run.baseline);
      }
      pen += width;
      at = end;
    }
    g_object_unref(font);
  }
  if (content.shadow) gtk_snapshot_pop(snapshot);
  return RenderNodePtr(gtk_snapshot_free_to_node(snapshot));
}

void snapshot_text_effects(VyxView* view, GtkSnapshot* snapshot) {
  std::shared_ptr<const TextContent> content;
  std::shared_ptr<const PositionedText> layout;
  TextOrigin origin;
  std::shared_ptr<TextLayoutCache> cache;
  std::shared_ptr<TextSelectionState> sel;
  std::shared_ptr<TextHighlightState> highlight;
  std::optional<uint32_t> animated_color;
  {
    auto s = view_state(view);
    content = s->text;
    layout = s->text_layout;
    origin = s->text_origin;
    cache = s->text_cache;
    sel = s->text_selection;
    highlight = s->text_highlight;
    if (const auto& value = s->overrides[kAnimatedTextColorSlot]) animated_color = value->as_color();
  }
  if (!content) return;

  if (layout && std::any_of(content->runs.begin(), content->runs.end(),
                            [](const TextStyleRun& r) { return r.has_background != 0; })) {
    const SpanBackgroundPainter painter = [snapshot](float left, float right, float baseline, const TextOrigin& o,
                                                     const SpanBackground& span) {
      paint_span_background(snapshot, left, right, baseline, o, span);
    };
    for (const TextLine& line : layout->lines) {
      const std::size_t end = std::min<std::size_t>(line.end_run, layout->runs.size());
      // An empty line has no first run to take the baseline from.
      if (line.first_run >= end) continue;
      const std::span<const GlyphRun> runs(layout->runs.data() + line.first_run, end - line.first_run);
      walk_span_backgrounds(*content, runs, line.x, line.x + line.width, runs.front().baseline, origin, painter);
    }
  }

  std::optional<std::pair<uint32_t, uint32_t>> range;
  // A selection takes precedence; the highlight shows only without one.
  if (sel && sel->has_selection) {
    range = sel->selection;
  } else if (highlight && highlight->active) {
    range = std::pair{highlight->from, highlight->to};
  }
  if (range && layout) {
    GdkRGBA color = rgba_of(content->selection_color.value_or(kDefaultSelectionColor));
    color.alpha *= 0.3f;
    std::vector<Rect> local;
    // The cache's vector keeps its capacity between frames, which saves allocating; it must be
    // cleared first, as it still holds the previous rectangles.
    std::vector<Rect>& rects = cache ? cache->scratch : local;
    rects.clear();
    range_rects(*layout, range->first, range->second, rects);
    for (const Rect& r : rects) append_rect(snapshot, color, r.x + origin.x, r.y + origin.y, r.width, r.height);
  }

  RenderNodePtr uncached;
  GskRenderNode* node = nullptr;
  if (cache) {
    // A null result is stored too, so text that draws nothing is not rebuilt on each frame. The
    // stored node is reused without comparing content, layout or origin, so it has to be dropped
    // when one of them changes.
    if (!cache->node) cache->node = layout ? build_text_node(*content, *layout, origin) : RenderNodePtr();
    node = cache->node->get();
  } else if (layout) {
    uncached = build_text_node(*content, *layout, origin);
    node = uncached.get();
  }
  if (!node) return;

  if (!animated_color) {
    gtk_snapshot_append_node(snapshot, node);
    return;
  }
  const GdkRGBA c = rgba_of(*animated_color);
  // With only the alpha entry set, the node's own red, green and blue are discarded and the offset
  // supplies the new ones, while its alpha is multiplied by the animated alpha. For an animated
  // (1, 0, 0, 0.5), a pixel of alpha 0.8 becomes red with alpha 0.4. This recolours the
  // decorations and shadow in the node as well, and leaves the cached node untouched.
  float values[16] = {};
  values[15] = c.alpha;
  graphene_matrix_t matrix;
  graphene_matrix_init_from_float(&matrix, values);
  graphene_vec4_t offset;
  graphene_vec4_init(&offset, c.red, c.green, c.blue, 0);
  gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
  gtk_snapshot_append_node(snapshot, node);
  gtk_snapshot_pop(snapshot);
}

}  // namespace vyx::host
