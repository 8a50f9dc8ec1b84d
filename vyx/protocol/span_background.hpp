#pragma once
// The span-background walk: which background spans a line of laid-out text
// shows over its glyph runs. The host paints each span it is given.

#include <cstdint>
#include <functional>
#include <span>

#include "vyx/protocol/text.hpp"

namespace vyx {

struct SpanBackground {
  bool present = false;
  float start_x = 0;
  float width = 0;
  float rise = 0;   // above the baseline
  float depth = 0;  // below the baseline
  uint32_t color = 0;
  float radius = 0;
};

// (run left x, run right x, baseline, text origin, span)
using SpanBackgroundPainter = std::function<void(float, float, float, const TextOrigin&, const SpanBackground&)>;

// Every stretch of consecutive glyphs of one glyph run whose style run has a
// background becomes one span, as high as the run's font; the style run of a
// glyph is the first one ending beyond its offset (the last one past the end).
void walk_span_backgrounds(const TextContent& content, std::span<const GlyphRun> line_runs, float line_left,
                           float line_right, float baseline, const TextOrigin& origin,
                           const SpanBackgroundPainter& paint);

}  // namespace vyx
