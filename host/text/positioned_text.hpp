#pragma once
// Laid-out text for the GTK main thread: glyph runs with their fonts as
// description texts, lines and inline box positions, and the pointer
// questions asked of it. Coordinates are relative to the text's origin,
// offsets are UTF-16.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/view/view_state.hpp"
#include "vyx/protocol/text.hpp"

namespace vyx::host {

class PangoMeasuredText;
class TextContext;

std::shared_ptr<const PositionedText> position_text_layout(TextContext& context, PangoMeasuredText& text, float width);

// Appends rectangles covering [start, end), merged per line.
void range_rects(const PositionedText& text, uint32_t start, uint32_t end, std::vector<Rect>& out);
// The caret offset nearest to a point.
uint32_t offset_at_point(const PositionedText& text, float x, float y);
// The glyph under a point in view coordinates, none between glyphs, on
// inline boxes or without laid-out text.
std::optional<uint32_t> glyph_offset_at_point(const ViewState& state, float x, float y);

}  // namespace vyx::host
