/*
 * Cuts each glyph run into stretches that share one background style run and hands each stretch to
 * the painter, adding up glyph widths to find where it starts and ends.
 */
#include "vyx/protocol/span_background.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace vyx {

namespace {

std::optional<std::size_t> style_run_of(const TextContent& content, uint32_t offset) {
  if (content.runs.empty()) return std::nullopt;
  for (std::size_t i = 0; i < content.runs.size(); ++i) {
    if (content.runs[i].end > offset) return i;
  }
  return content.runs.size() - 1;
}

}  // namespace

void walk_span_backgrounds(const TextContent& content, std::span<const GlyphRun> line_runs, float line_left,
                           float line_right, float baseline, const TextOrigin& origin,
                           const SpanBackgroundPainter& paint) {
  for (const GlyphRun& run : line_runs) {
    const float rise = run.font ? run.font->ascent : 0;
    const float depth = run.font ? run.font->descent : 0;
    const float left = std::max(run.x, line_left);
    const float right = std::min(run.x_end, line_right);
    std::optional<std::size_t> current;
    float start = run.x;
    float x = run.x;
    // Uses the current style and start, so it must run before either changes. The run edges are
    // clipped to the line; the span's own start and width are not.
    const auto flush = [&](float end) {
      if (!current) return;
      const TextStyleRun& style = content.runs[*current];
      paint(left, right, baseline, origin,
            SpanBackground{true, start, end - start, rise, depth, style.background_color, style.background_radius});
    };
    for (const PositionedGlyph& glyph : run.glyphs) {
      std::optional<std::size_t> style = style_run_of(content, glyph.offset);
      // Dropping styles without a background makes neighbouring plain runs compare equal, and
      // flush paints nothing for them.
      if (style && !content.runs[*style].has_background) style.reset();
      if (style != current) {
        flush(x);
        current = style;
        start = x;
      }
      // Glyph widths are in 1/1024 px.
      x += static_cast<float>(glyph.width) / 1024.0f;
    }
    // No style change follows the last stretch, so it is closed here.
    flush(x);
  }
}

}  // namespace vyx
