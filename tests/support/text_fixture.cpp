/*
 * Gives text tests a fixed font and a cache directory of their own, then takes them from a string
 * to glyph positions. The directory is set up during static initialization; dejavu_context() then
 * registers the font, plain_text() describes a text, lay_out() measures and positions it, and
 * glyph_center() finds a point to aim at in the result.
 */
#include "tests/support/text_fixture.hpp"

#include <glib.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <iterator>

#include "tests/support/process_temp_dir.hpp"

namespace vyx::host::testing {

namespace {

// Before GLib reads the cache directory for the first time.
const std::filesystem::path& make_cache_dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path path = corvanta::testing::make_process_temp_dir("text-tests").value_or("/tmp");
    setenv("XDG_CACHE_HOME", path.c_str(), 1);
    return path;
  }();
  return dir;
}

// Forces the setup before main(); the function's static makes it happen once, whichever caller
// comes first.
[[maybe_unused]] const std::filesystem::path& early = make_cache_dir();

}  // namespace

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path& test_cache_dir() { return make_cache_dir(); }

std::unique_ptr<TextContext> dejavu_context() {
  auto context = create_text_context("DejaVu Sans");
  auto registered = context->register_app_font(read_bytes(kDejaVuSans));
  // g_error aborts the process, so a failed registration ends the test here instead of measuring
  // with some other font.
  if (!registered) g_error("cannot register DejaVu Sans: %s", registered.error().c_str());
  return context;
}

TextStyleRun run_over(uint32_t start, uint32_t end, float size) {
  TextStyleRun run;
  run.font_size = size;
  run.start = start;
  run.end = end;
  return run;
}

TextContent plain_text(const std::string& text, float size) {
  TextContent content;
  content.text = text;
  // Runs count UTF-16 units, not bytes: "a" followed by one emoji ends at 3, though it takes 5
  // bytes in UTF-8.
  content.runs.push_back(run_over(0, utf16_length(text), size));
  return content;
}

std::shared_ptr<const PositionedText> lay_out(TextContext& context, const TextContent& content, float width,
                                              std::span<const PlaceholderAlign> alignments) {
  auto measured = build_text_layout(context, content, alignments);
  return position_text_layout(context, *measured, width);
}

// Walks the runs of each line, adding up glyph widths from the run's x. With run.x 10 and widths
// 8192 and 10240, the second glyph starts at 18, is 10 wide and has its middle at 23, before the
// text origin is added. Vertically it takes the middle of the line, not of the glyph's ink.
std::optional<std::pair<float, float>> glyph_center(const ViewState& s, uint32_t offset) {
  if (!s.text_layout) return std::nullopt;
  for (const TextLine& line : s.text_layout->lines) {
    for (std::size_t r = line.first_run; r < line.end_run; ++r) {
      const GlyphRun& run = s.text_layout->runs[r];
      float x = run.x;
      for (const PositionedGlyph& g : run.glyphs) {
        const float w = float(g.width) / 1024.0f;
        if (g.offset == offset) return std::pair{s.text_origin.x + x + w / 2, s.text_origin.y + line.top + line.height / 2};
        x += w;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vyx::host::testing
