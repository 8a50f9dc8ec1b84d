#pragma once
// A view's text drawn into its snapshot: span backgrounds, the selection
// highlight, and the glyphs as text nodes built once per laid-out text and
// recoloured by a colour matrix while the text colour is animated.

#include <gtk/gtk.h>

#include <span>

#include "host/gtk/gtk_ptr.hpp"
#include "vyx/protocol/span_background.hpp"
#include "vyx/protocol/text.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

void snapshot_text_effects(VyxView* view, GtkSnapshot* snapshot);
// Null when nothing is drawn.
RenderNodePtr build_text_node(const TextContent& content, const PositionedText& text, const TextOrigin& origin);

struct DecorationContext {
  float hairline = 1;
  const TextStyleRun* style = nullptr;
  GtkSnapshot* snapshot = nullptr;
  GdkRGBA color{0, 0, 0, 1};
  float x = 0;
  float width = 0;
};
void draw_text_decoration_line(const DecorationContext& context, float y, float thickness);
void paint_span_background(GtkSnapshot* snapshot, float run_left, float run_right, float baseline,
                           const TextOrigin& origin, const SpanBackground& span);

// One device pixel in logical pixels: 1 over the smallest positive scale, 1
// without any.
float hairline_for_scales(std::span<const double> scales);
float display_hairline();

}  // namespace vyx::host
