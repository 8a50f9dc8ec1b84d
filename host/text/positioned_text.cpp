/*
 * Turns a wrapped Pango layout into line, run and glyph records and answers geometric questions
 * about them. position_text_layout walks the layout once, converts Pango's byte indexes through
 * the text's byte map, and takes font records from the TextContext's cache. The three query
 * functions read the finished PositionedText without going back to Pango. They find a line's runs
 * through its first_run and end_run indexes and rebuild glyph positions by adding up widths from
 * the run's x. Inline boxes are stored apart from the glyphs, so the range and caret queries merge
 * them back in line by line.
 */
#include "host/text/positioned_text.hpp"

#include <hb-ot.h>
#include <pango/pango.h>

#include <algorithm>
#include <cmath>

#include "host/text/text_layout.hpp"
#include "common/glib/glib_ptr.hpp"

namespace vyx::host {

namespace {

// Pango units per pixel, as a float so that divisions keep the fraction: 1536 units become 1.5.
constexpr float kScale = PANGO_SCALE;

}  // namespace

// Looks the font up by pointer and size, and builds the record on a miss. The same font and size
// give the same shared record while the entry stays cached, which position_text_layout relies on
// when it joins runs.
std::shared_ptr<const FontInfo> TextContext::font_info(PangoFont* font, float size) {
  if (auto it = font_infos_.find({font, size}); it != font_infos_.end()) return it->second.info;
  auto info = std::make_shared<FontInfo>();
  PangoFontDescription* description = pango_font_describe_with_absolute_size(font);
  // The description carries the size asked for, not the font's own: size 14 is written as 14336
  // Pango units.
  pango_font_description_set_absolute_size(description, double(size) * PANGO_SCALE);
  corvanta::glib::CharPtr text(pango_font_description_to_string(description));
  pango_font_description_free(description);
  info->description = std::make_shared<const std::string>(text.get());
  PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr);
  info->underline_position = float(pango_font_metrics_get_underline_position(metrics)) / kScale;
  info->underline_thickness = float(pango_font_metrics_get_underline_thickness(metrics)) / kScale;
  info->strikethrough_position = float(pango_font_metrics_get_strikethrough_position(metrics)) / kScale;
  info->strikethrough_thickness = float(pango_font_metrics_get_strikethrough_thickness(metrics)) / kScale;
  info->ascent = float(pango_font_metrics_get_ascent(metrics)) / kScale;
  info->descent = float(pango_font_metrics_get_descent(metrics)) / kScale;
  pango_font_metrics_unref(metrics);
  info->size = size;
  // A font without these metrics gets estimates from its size: at 20, a cap height of 14 and an
  // x-height of 10.
  info->cap_height = font_metric_height(font, size, HB_OT_METRICS_TAG_CAP_HEIGHT).value_or(size * 0.7f);
  info->x_height = font_metric_height(font, size, HB_OT_METRICS_TAG_X_HEIGHT).value_or(size * 0.5f);
  // The whole cache is dropped once it holds 256 entries. Records already handed out live on
  // through their shared pointers.
  if (font_infos_.size() > 255) font_infos_.clear();
  // The entry holds a reference to the font, so the address used as the key cannot be reused by
  // another font while the entry exists.
  font_infos_.emplace(FontKey{font, size}, FontEntry{ObjectPtr<PangoFont>(PANGO_FONT(g_object_ref(font))), info});
  return info;
}

// The cast is unchecked: the text must be a PangoMeasuredText.
std::shared_ptr<const PositionedText> TextContext::position_text_layout(MeasuredText& text, float width) {
  return host::position_text_layout(*this, static_cast<PangoMeasuredText&>(text), width);
}

std::shared_ptr<const PositionedText> position_text_layout(TextContext& context, PangoMeasuredText& m, float width) {
  PangoLayout* layout = m.layout.get();
  const PangoFontDescription* base_description = pango_layout_get_font_description(layout);
  // Used where the text has no run sizes and for the height estimates of lines without glyph runs.
  // It is 0 when the layout has no description.
  const float base_size = base_description ? float(pango_font_description_get_size(base_description)) / kScale : 0;
  const int n = apply_layout_constraints(m, width);

  float offset;
  // A negative width means Pango has no width to align against, so the free space is worked out
  // here. With a width of 200, text 120 wide and a factor of 0.5, the offset is 40. Text wider
  // than the space gets 0 and keeps its left edge.
  if (pango_layout_get_width(layout) < 0) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    offset = std::max(width - float(logical.width) / kScale, 0.0f);
  } else {
    // Here the layout has its own width, and only the letter spacing slack is taken back: 2048
    // units at a factor of 0.5 shift the line left by 1.
    offset = -(float(m.letter_spacing_slack) / kScale);
  }
  offset *= m.alignment_factor;

  auto out = std::make_shared<PositionedText>();
  // Kept parallel to the anchors. A placeholder the walk does not reach keeps its default entry,
  // and the queries skip entries that are not found.
  out->placeholder_positions.assign(m.placeholder_anchors.size(), PlaceholderPosition{});
  // Indexes past the end take the last entry, so the map must have at least one.
  const auto map_at = [&m](std::size_t byte) { return m.byte_map[std::min(byte, m.byte_map.size() - 1)]; };

  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  for (int i = 0; i < n; ++i) {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    int top_units = 0;
    int bottom_units = 0;
    // The y range includes the line's share of the spacing, unlike the logical extents. It gives
    // top and height, so that selection rectangles of neighbouring lines meet.
    pango_layout_iter_get_line_yrange(iter, &top_units, &bottom_units);
    const float baseline = float(pango_layout_iter_get_baseline(iter)) / kScale;
    float pen = float(logical.x) / kScale + offset;

    TextLine text_line;
    text_line.first_run = out->runs.size();
    // A plain pointer is enough: the run just added or extended in the output owns the font
    // record.
    const FontInfo* largest = nullptr;
    for (GSList* l = line->runs; l; l = l->next) {
      auto* run = static_cast<PangoGlyphItem*>(l->data);
      PangoGlyphString* glyphs = run->glyphs;
      PangoItem* item = run->item;
      const float w = float(pango_glyph_string_get_width(glyphs)) / kScale;
      // A placeholder shows up as a lone empty glyph at its anchor's byte offset. It advances the
      // pen but adds no glyph run. A lone empty glyph without an anchor is treated as ordinary
      // text.
      if (glyphs->num_glyphs == 1 && glyphs->glyphs[0].glyph == PANGO_GLYPH_EMPTY) {
        auto anchor = std::find_if(m.placeholder_anchors.begin(), m.placeholder_anchors.end(),
                                   [&](const PlaceholderAnchor& a) { return int(a.byte_index) == item->offset; });
        if (anchor != m.placeholder_anchors.end()) {
          PlaceholderPosition& p = out->placeholder_positions[anchor - m.placeholder_anchors.begin()];
          p = {1, pen, baseline - anchor->ascent};
          pen += w;
          continue;
        }
      }
      // The first size run that ends after the item's start applies. With runs ending at bytes 5
      // and 12, an item at byte 5 takes the second. An item past all ends takes the last size.
      float size = base_size;
      if (!m.run_sizes.empty()) {
        size = m.run_sizes.back().font_size;
        for (const RunSize& r : m.run_sizes) {
          if (int(r.end_byte) > item->offset) {
            size = r.font_size;
            break;
          }
        }
      }
      std::shared_ptr<const FontInfo> font = context.font_info(item->analysis.font, size);
      // Odd bidi levels are right to left.
      const uint8_t rtl = item->analysis.level % 2;
      const uint8_t ellipsis = (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) ? 1 : 0;
      std::vector<PositionedGlyph> positioned;
      positioned.reserve(static_cast<std::size_t>(glyphs->num_glyphs));
      for (int g = 0; g < glyphs->num_glyphs; ++g) {
        const PangoGlyphInfo& info = glyphs->glyphs[g];
        const uint32_t flags = (info.attr.is_cluster_start ? 1u : 0u) | (info.attr.is_color ? 2u : 0u);
        // Glyph widths and offsets stay in Pango units, while pen and baseline are in pixels.
        // Cluster indexes count from the item's start, so the item's offset is added before
        // mapping.
        positioned.push_back({info.glyph, info.geometry.width, info.geometry.x_offset, info.geometry.y_offset, flags,
                              map_at(static_cast<std::size_t>(item->offset + glyphs->log_clusters[g]))});
      }
      // Only a run of this same line may be extended, or first_run and end_run would no longer
      // separate the lines.
      GlyphRun* last = out->runs.size() > text_line.first_run ? &out->runs.back() : nullptr;
      // The exact float comparison works because x_end and pen grow by the same additions. A
      // placeholder with a width moves the pen alone and so starts a new run.
      if (last && last->font == font && last->x_end == pen && last->baseline == baseline && last->right_to_left == rtl &&
          last->ellipsis == ellipsis) {
        last->glyphs.insert(last->glyphs.end(), positioned.begin(), positioned.end());
        last->x_end += w;
      } else {
        out->runs.push_back(GlyphRun{std::move(positioned), font, pen, pen + w, baseline, rtl, ellipsis});
      }
      pen += w;
      if (!largest || font->size > largest->size) largest = font.get();
    }
    text_line.end_run = out->runs.size();
    text_line.start = map_at(static_cast<std::size_t>(line->start_index));
    text_line.end = map_at(static_cast<std::size_t>(line->start_index + line->length));
    text_line.x = float(logical.x) / kScale + offset;
    text_line.top = float(top_units) / kScale;
    text_line.width = float(logical.width) / kScale;
    text_line.height = float(bottom_units - top_units) / kScale;
    // Ascent and descent come from the logical box, so with extra line spacing their sum can
    // differ from the height.
    text_line.ascent = baseline - float(logical.y) / kScale;
    text_line.descent = float(logical.y + logical.height) / kScale - baseline;
    text_line.cap_height = largest ? largest->cap_height : base_size * 0.7f;
    text_line.x_height = largest ? largest->x_height : base_size * 0.5f;
    out->lines.push_back(std::move(text_line));
    if (!pango_layout_iter_next_line(iter)) break;
  }
  pango_layout_iter_free(iter);
  out->placeholder_boxes = m.placeholder_boxes;
  return out;
}

// Works line by line: collects a rectangle per glyph and box, stretches the last one where the
// range goes on, then sorts and merges. An empty range adds nothing, since no offset passes the
// half-open test.
void range_rects(const PositionedText& text, uint32_t s, uint32_t e, std::vector<Rect>& out) {
  for (const TextLine& line : text.lines) {
    if (!(line.start < e && s < line.end)) continue;
    const std::size_t first = out.size();
    std::optional<std::size_t> last_rect;
    uint32_t last_offset = 0;
    bool last_rtl = false;
    // Keeps the rectangle with the highest text offset, which in mixed-direction text need not be
    // the rightmost. On equal offsets the later one wins.
    const auto remember = [&](std::size_t index, uint32_t offset, bool rtl) {
      if (!last_rect || offset >= last_offset) {
        last_rect = index;
        last_offset = offset;
        last_rtl = rtl;
      }
    };
    const std::size_t end_run = std::min<std::size_t>(line.end_run, text.runs.size());
    for (std::size_t r = line.first_run; r < end_run; ++r) {
      const GlyphRun& run = text.runs[r];
      if (run.ellipsis) continue;
      float x = run.x;
      for (const PositionedGlyph& g : run.glyphs) {
        const float w = float(g.width) / kScale;
        // A glyph counts by the start of its cluster, so a range that begins inside a cluster
        // leaves that cluster out.
        if (g.offset >= s && g.offset < e) {
          out.push_back({x, line.top, w, line.height});
          remember(out.size() - 1, g.offset, run.right_to_left != 0);
        }
        x += w;
      }
    }
    // Boxes carry no direction of their own and borrow that of the line's first run.
    const bool line_rtl = line.first_run < end_run && text.runs[line.first_run].right_to_left != 0;
    for (std::size_t i = 0; i < text.placeholder_positions.size() && i < text.placeholder_boxes.size(); ++i) {
      const PlaceholderPosition& p = text.placeholder_positions[i];
      const PlaceholderBox& box = text.placeholder_boxes[i];
      if (!p.found || box.offset < s || box.offset >= e || box.offset < line.start || box.offset >= line.end) continue;
      out.push_back({p.x, line.top, box.width, line.height});
      remember(out.size() - 1, box.offset, line_rtl);
    }
    // When the range continues on a later line, the highlight runs to the line's edge in reading
    // direction. On a line from 0 to 100, a last rectangle from 60 to 70 grows to 60 to 100; in
    // right-to-left text, one from 30 to 40 becomes 0 to 40.
    if (line.end < e && last_rect) {
      Rect& r = out[*last_rect];
      if (last_rtl) {
        const float right = r.x + r.width;
        r.x = line.x;
        r.width = right - line.x;
      } else {
        r.width = std::max(line.x + line.width - r.x, r.width);
      }
    }
    // Boxes were appended after the glyphs, and merging needs visual order. Sorting starts at this
    // line's first rectangle, so what the caller already had stays in place.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const Rect& a, const Rect& b) { return a.x < b.x; });
    std::size_t kept = first;
    for (std::size_t i = first; i < out.size(); ++i) {
      if (kept > first) {
        Rect& prev = out[kept - 1];
        // Gaps up to half a pixel are closed: 0 to 10 and 10.4 to 20 become 0 to 20.
        if (out[i].x <= prev.x + prev.width + 0.5f) {
          prev.width = std::max(prev.x + prev.width, out[i].x + out[i].width) - prev.x;
          continue;
        }
      }
      out[kept++] = out[i];
    }
    out.resize(kept);
  }
}

uint32_t offset_at_point(const PositionedText& text, float x, float y) {
  if (text.lines.empty()) return 0;
  // A point below the text falls to the last line, and one above it to the first.
  const TextLine* line = &text.lines.back();
  for (const TextLine& l : text.lines) {
    if (l.top + l.height > y) {
      line = &l;
      break;
    }
  }
  struct Cluster {
    float from;
    float to;
    uint32_t start;
    uint32_t end;
    bool rtl;
    bool ellipsis;
  };
  std::vector<Cluster> clusters;
  const std::size_t end_run = std::min<std::size_t>(line->end_run, text.runs.size());
  for (std::size_t r = line->first_run; r < end_run; ++r) {
    const GlyphRun& run = text.runs[r];
    float gx = run.x;
    for (const PositionedGlyph& g : run.glyphs) {
      const float w = float(g.width) / kScale;
      const bool rtl = run.right_to_left != 0;
      const bool ellipsis = run.ellipsis != 0;
      // Neighbouring glyphs of one cluster share a caret span, so no caret lands between a base
      // glyph and its mark.
      if (!clusters.empty() && clusters.back().start == g.offset && clusters.back().rtl == rtl &&
          clusters.back().ellipsis == ellipsis) {
        clusters.back().to = gx + w;
      } else {
        clusters.push_back({gx, gx + w, g.offset, g.offset, rtl, ellipsis});
      }
      gx += w;
    }
  }
  for (std::size_t i = 0; i < text.placeholder_positions.size() && i < text.placeholder_boxes.size(); ++i) {
    const PlaceholderPosition& p = text.placeholder_positions[i];
    const PlaceholderBox& box = text.placeholder_boxes[i];
    if (!p.found || box.offset < line->start || box.offset >= line->end) continue;
    // The box goes before the first cluster that starts at or right of it and takes the direction
    // of its left neighbour, or of the first cluster when it has none.
    auto at = std::find_if(clusters.begin(), clusters.end(), [&](const Cluster& c) { return c.from >= p.x; });
    const bool rtl = clusters.empty() ? false : (at == clusters.begin() ? clusters.front().rtl : std::prev(at)->rtl);
    clusters.insert(at, Cluster{p.x, p.x + box.width, box.offset, box.offset, rtl, false});
  }
  if (clusters.empty()) return line->start;
  // A cluster ends where the next higher offset starts, searched over all clusters because visual
  // order may differ from text order. Starts 0, 1 and 4 on a line ending at 6 give ends 1, 4 and
  // 6.
  for (Cluster& c : clusters) {
    uint32_t end = line->end;
    for (const Cluster& o : clusters) {
      if (o.start > c.start && o.start < end) end = o.start;
    }
    c.end = std::max(end, c.start);
  }
  uint32_t best = line->start;
  float best_distance = INFINITY;
  // The nearest edge decides, and ties go to the later edge. For a left-to-right cluster from 10
  // to 20 with offsets 3 to 4, x = 12 gives 3 and x = 17 gives 4. In right-to-left clusters the
  // left edge is the end.
  for (const Cluster& c : clusters) {
    const float left = std::fabs(x - c.from);
    const float right = std::fabs(x - c.to);
    if (left <= best_distance) {
      best_distance = left;
      best = c.rtl ? c.end : c.start;
    }
    if (right <= best_distance) {
      best_distance = right;
      best = c.rtl ? c.start : c.end;
    }
  }
  return best;
}

// An exact hit test, where offset_at_point snaps to the nearest edge. The point is first moved
// from view to text coordinates.
std::optional<uint32_t> glyph_offset_at_point(const ViewState& state, float x, float y) {
  if (!state.text_layout) return std::nullopt;
  const PositionedText& text = *state.text_layout;
  x -= state.text_origin.x;
  y -= state.text_origin.y;
  for (const TextLine& line : text.lines) {
    if (!(line.top <= y && y < line.top + line.height)) continue;
    const std::size_t end_run = std::min<std::size_t>(line.end_run, text.runs.size());
    for (std::size_t r = line.first_run; r < end_run; ++r) {
      const GlyphRun& run = text.runs[r];
      float gx = run.x;
      for (const PositionedGlyph& g : run.glyphs) {
        const float w = float(g.width) / kScale;
        // The right edge belongs to the next glyph, and a glyph of zero width is never hit.
        if (gx <= x && x < gx + w) return g.offset;
        gx += w;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vyx::host
