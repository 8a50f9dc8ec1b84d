#pragma once
// A text node turned into a Pango layout on the engine thread, measured for
// the widths the layout engine tries. Offsets crossing to the framework are
// UTF-16 code units; Pango's byte indices and units stay here.

#include <pango/pango.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/text/text_context.hpp"

namespace vyx::host {

struct PlaceholderAnchor {
  uint32_t byte_index = 0;
  float ascent = 0;  // part of the box above the baseline, pixels
};

struct RunSize {
  uint32_t end_byte = 0;
  float font_size = 0;
};

class PangoMeasuredText final : public vyx::MeasuredText {
 public:
  std::vector<PlaceholderAnchor> placeholder_anchors;
  std::vector<PlaceholderBox> placeholder_boxes;
  std::vector<RunSize> run_sizes;
  PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_END;
  ObjectPtr<PangoLayout> layout;
  // UTF-16 offset of the character holding each byte; one more entry for the end.
  std::vector<uint32_t> byte_map;
  // Kept when the text may have to be cut at a paragraph end for the ellipsis.
  std::optional<std::string> full_text;
  uint32_t max_lines = 0;
  int32_t letter_spacing_slack = 0;  // Pango units
  float alignment_factor = 0;
  bool no_wrap = false;
  bool shortened = false;
};

// A font's cap or x height (a HarfBuzz OpenType metrics tag) at `size`
// pixels, when the font has one of at least one unit.
std::optional<float> font_metric_height(PangoFont* font, float size, uint32_t tag);

// Nearest integer, halves away from zero, saturated to i32, NaN giving 0.
int32_t round_to_i32(double v);

// UTF-16 code units of a UTF-8 text.
uint32_t utf16_length(std::string_view text);

// Steps from a byte index on a character boundary (with its UTF-16 offset)
// to the byte of a wanted UTF-16 offset; inside a surrogate pair lands after
// the character, past the end at the end.
std::size_t utf16_to_byte_offset(std::string_view text, std::size_t start_byte, uint32_t start_utf16,
                                 uint32_t wanted);

std::unique_ptr<PangoMeasuredText> build_text_layout(TextContext& context, const TextContent& content,
                                                     std::span<const PlaceholderAlign> alignments);
// Sets the width, line limit and ellipsis; the number of visible lines.
int apply_layout_constraints(PangoMeasuredText& text, std::optional<float> width);
TextSize measure_text_layout(PangoMeasuredText& text, std::optional<float> width);

}  // namespace vyx::host
