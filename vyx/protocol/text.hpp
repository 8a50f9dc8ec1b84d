#pragma once
// Text records shared by the engine and the host's text services. Offsets are
// UTF-16 code units; sizes are logical pixels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyx {

struct TextStyleRun {
  uint32_t has_family = 0;
  uint32_t family = 0;  // interned family-list text
  uint8_t has_decoration_color = 0;
  uint32_t decoration_color = 0;
  uint8_t has_decoration_thickness = 0;
  float decoration_thickness = 0;
  uint8_t has_underline_offset = 0;
  float underline_offset = 0;
  uint8_t has_background = 0;
  uint32_t color = 0x000000ff;
  float font_size = 14;
  float line_height = 0;
  float letter_spacing = 0;
  uint8_t underline = 0;
  uint8_t line_through = 0;
  uint16_t weight = 400;
  uint8_t italic = 0;
  uint8_t decoration_style = 0;
  uint8_t font_variant = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  // The span background drawn behind the run's glyphs when has_background is set.
  uint32_t background_color = 0;  // RGBA
  float background_radius = 0;
  friend bool operator==(const TextStyleRun&, const TextStyleRun&) = default;
};

// Span event flag bits.
inline constexpr uint16_t kSpanPress = 1 << 0;
inline constexpr uint16_t kSpanLongPress = 1 << 1;
inline constexpr uint16_t kSpanPressIn = 1 << 13;

struct TextSpan {
  uint16_t event_flags = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  // The span's own node, which receives its press events (0: none).
  uint32_t node = 0;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct InlinePlaceholder {
  uint32_t offset = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const InlinePlaceholder&, const InlinePlaceholder&) = default;
};

struct TextShadow {
  uint32_t color = 0;
  float dx = 0;
  float dy = 0;
  float blur = 0;
  friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

enum class PlaceholderAlignment : uint32_t { Baseline = 0, Top = 1, Bottom = 2, Middle = 3 };

struct PlaceholderAlign {
  uint32_t offset = 0;
  PlaceholderAlignment alignment = PlaceholderAlignment::Baseline;
};

// One text node: its text (U+FFFC at each inline box), runs in increasing
// order ending at the text's UTF-16 length, spans, inline boxes and settings.
struct TextContent {
  std::string text;
  std::vector<TextStyleRun> runs;
  std::vector<TextSpan> spans;
  std::vector<InlinePlaceholder> placeholders;
  std::optional<uint32_t> selection_color;
  std::optional<TextShadow> shadow;
  uint32_t max_lines = 0;
  uint8_t no_wrap = 0;
  uint8_t rtl_layout = 0;
  uint8_t direction = 0;   // 0 ltr, 1 rtl, 2 automatic
  uint8_t selectable = 0;  // 0 no, 1 own, 2 follows an enclosing container
  uint8_t ellipsize = 0;   // 0 tail, 1 head, 2 middle, 3 clip
  uint8_t alignment = 0;   // 0 auto, 1 left, 2 center, 3 right, 4 justify
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct StringMetrics {
  float advance = 0;
  float ascent = 0;
  float descent = 0;
  float height = 0;
};

struct FontInfo {
  std::shared_ptr<const std::string> description;
  float underline_position = 0;
  float underline_thickness = 0;
  float strikethrough_position = 0;
  float strikethrough_thickness = 0;
  float cap_height = 0;
  float x_height = 0;
  float ascent = 0;
  float descent = 0;
  float size = 0;
};

struct PositionedGlyph {
  uint32_t glyph = 0;
  int32_t width = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  uint32_t flags = 0;  // bit 0 cluster start, bit 1 colour glyph
  uint32_t offset = 0;
};
static_assert(sizeof(PositionedGlyph) == 24);

struct GlyphRun {
  std::vector<PositionedGlyph> glyphs;
  std::shared_ptr<const FontInfo> font;
  float x = 0;
  float x_end = 0;
  float baseline = 0;
  uint8_t right_to_left = 0;
  uint8_t ellipsis = 0;
};

struct TextLine {
  std::string text;
  uint32_t start = 0;
  uint32_t end = 0;
  float x = 0;
  float top = 0;
  float width = 0;
  float height = 0;
  float ascent = 0;
  float descent = 0;
  float cap_height = 0;
  float x_height = 0;
  uint64_t first_run = 0;
  uint64_t end_run = 0;
};

struct PlaceholderPosition {
  uint32_t found = 0;
  float x = 0;
  float y = 0;
};

struct PlaceholderBox {
  uint32_t offset = 0;
  float width = 0;
};

// Laid-out text, immutable once built and shared across threads.
struct PositionedText {
  std::vector<GlyphRun> runs;
  std::vector<TextLine> lines;
  std::vector<PlaceholderPosition> placeholder_positions;
  std::vector<PlaceholderBox> placeholder_boxes;
};

struct TextOrigin {
  float x = 0;
  float y = 0;
  friend bool operator==(const TextOrigin&, const TextOrigin&) = default;
};

}  // namespace vyx
