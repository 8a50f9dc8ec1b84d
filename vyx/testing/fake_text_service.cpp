/*
 * Lays out text by plain arithmetic in place of real fonts, so tests can predict sizes: each code
 * point is half the font size wide. Building splits the text and takes its metrics from the first
 * run; measuring and positioning then break lines with the same function and so agree at equal
 * widths. Both downcast their argument, so it must come from this service's build_text_layout.
 * Shared counters record builds, measures and positions.
 */
#include "vyx/testing/fake_text_service.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace vyx::testing {

namespace {

// A half-open range: `end` is one past the last code point, and the spaces skipped at a break
// belong to no line.
struct Line {
  std::size_t begin = 0;  // code points
  std::size_t end = 0;
};

// The defaults apply to content without runs and match a 14 px run: 14 × 0.5 = 7 and 14 × 1.25 =
// 17.5.
struct FakeMeasured : MeasuredText {
  std::vector<std::string> chars;  // one UTF-8 code point each
  float advance = 7;
  float line_height = 17.5f;
  float font_size = 14;
  uint32_t max_lines = 0;
  bool no_wrap = false;
};

// The lead byte gives the length. A stray continuation byte counts as one character, and a
// sequence cut off at the end is kept short because substr clamps.
std::vector<std::string> split_code_points(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Greedy breaking at spaces; a word longer than the line breaks anywhere.
std::vector<Line> break_lines(const FakeMeasured& m, std::optional<float> width) {
  std::vector<Line> lines;
  // One more than the text holds, so without a width, or with wrapping off, everything fits on one
  // line.
  std::size_t per_line = m.chars.size() + 1;
  // The small addition keeps a width of exactly n advances from rounding down to n - 1. At least
  // one character per line keeps the loop moving when the width is below one advance.
  if (width && !m.no_wrap) per_line = std::max<std::size_t>(1, static_cast<std::size_t>(*width / m.advance + 1e-3f));
  std::size_t at = 0;
  while (at < m.chars.size()) {
    std::size_t end = std::min(m.chars.size(), at + per_line);
    if (end < m.chars.size()) {
      // The search starts at the first character that does not fit, so a word ending exactly at
      // the limit stays whole. "hello world" at 8 per line goes back to the space at 5, giving
      // 0..5 and 6..11.
      std::size_t space = end;
      while (space > at && m.chars[space] != " ") --space;
      if (space > at) end = space;
    }
    lines.push_back({at, end});
    at = end;
    while (at < m.chars.size() && m.chars[at] == " ") ++at;
  }
  // Empty text still has one line, and so a height.
  if (lines.empty()) lines.push_back({0, 0});
  // Lines over the limit are dropped without an ellipsis; 0 means no limit.
  if (m.max_lines > 0 && lines.size() > m.max_lines) lines.resize(m.max_lines);
  return lines;
}

float line_width(const FakeMeasured& m, const Line& l) { return static_cast<float>(l.end - l.begin) * m.advance; }

}  // namespace

// Later runs and the placeholder alignments have no effect on the layout.
std::unique_ptr<MeasuredText> FakeTextService::build_text_layout(const TextContent& content,
                                                                 std::span<const PlaceholderAlign>) {
  ++counters_->builds;
  auto m = std::make_unique<FakeMeasured>();
  m->chars = split_code_points(content.text);
  if (!content.runs.empty()) {
    const TextStyleRun& run = content.runs.front();
    m->font_size = run.font_size;
    m->advance = run.font_size * 0.5f;
    m->line_height = run.line_height > 0 ? run.line_height : run.font_size * 1.25f;
  }
  m->max_lines = content.max_lines;
  m->no_wrap = content.no_wrap != 0;
  return m;
}

TextSize FakeTextService::measure_text_layout(MeasuredText& text, std::optional<float> width) {
  ++counters_->measures;
  auto& m = static_cast<FakeMeasured&>(text);
  std::vector<Line> lines = break_lines(m, width);
  float widest = 0;
  for (const Line& l : lines) widest = std::max(widest, line_width(m, l));
  // Sizes are rounded up to whole units only here: one line of 17.5 measures 18, two measure 35.
  // The positioned lines keep their fractions.
  return {std::ceil(widest), std::ceil(m.line_height * static_cast<float>(lines.size()))};
}

std::shared_ptr<const PositionedText> FakeTextService::position_text_layout(MeasuredText& text, float width) {
  ++counters_->positions;
  auto& m = static_cast<FakeMeasured&>(text);
  auto out = std::make_shared<PositionedText>();
  auto font = std::make_shared<FontInfo>();
  font->size = m.font_size;
  font->ascent = m.font_size * 0.8f;
  font->descent = m.font_size * 0.2f;
  std::vector<Line> lines = break_lines(m, width);
  float top = 0;
  for (const Line& l : lines) {
    TextLine line;
    for (std::size_t i = l.begin; i < l.end; ++i) line.text += m.chars[i];
    // Positions count code points, not bytes or UTF-16 units.
    line.start = static_cast<uint32_t>(l.begin);
    line.end = static_cast<uint32_t>(l.end);
    line.top = top;
    line.width = line_width(m, l);
    line.height = m.line_height;
    line.ascent = font->ascent;
    line.descent = font->descent;
    // Read before the line's single run is added, and `end_run` after it, so the two form a
    // half-open range.
    line.first_run = out->runs.size();
    GlyphRun run;
    run.font = font;
    run.x = 0;
    run.x_end = line.width;
    run.baseline = top + font->ascent;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      // The code point's index fills both the first and the last field, which ties each glyph to
      // its character.
      run.glyphs.push_back(PositionedGlyph{static_cast<uint32_t>(i), static_cast<int32_t>(m.advance * 1024), 0, 0, 1,
                                           static_cast<uint32_t>(i)});
    }
    out->runs.push_back(std::move(run));
    line.end_run = out->runs.size();
    out->lines.push_back(std::move(line));
    top += m.line_height;
  }
  return out;
}

// Uses the same factors as the layout but never breaks lines, ignores the style's own line height
// and touches no counter. Three characters at size 14 advance 21.
StringMetrics FakeTextService::measure_string_metrics(const TextStyleRun& style, std::string_view text) {
  float advance = static_cast<float>(split_code_points(std::string(text)).size()) * style.font_size * 0.5f;
  return {advance, style.font_size * 0.8f, style.font_size * 0.2f, style.font_size * 1.25f};
}

float FakeTextService::natural_string_width(const TextStyleRun& style, std::string_view text) {
  return measure_string_metrics(style, text).advance;
}

// Succeeds for any bytes and keeps nothing, so registering a font does not change later
// measurements.
Expected<void, std::string> FakeTextService::register_app_font(std::span<const uint8_t>) { return {}; }

}  // namespace vyx::testing
