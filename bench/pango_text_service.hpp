/*
 * Turns a text into a Pango layout held by the returned handle, then flows that same layout again
 * at whatever width is asked. Building fixes the text, font and line limit. Measuring and
 * positioning each set the width first, so they may be called repeatedly and in either order. One
 * font map and context, made with the service, serve its layouts.
 */
#pragma once
// Text services over Pango for the page benchmarks, so that a mount pays for
// text the way a real host does.

#include <pango/pangoft2.h>

#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vyx/protocol/text_service.hpp"
#include "vyx/style/style.hpp"

namespace vyx::bench_support {

// Text services over Pango with its FreeType font map: the work a real host
// does per text (shaping, line breaking, glyph positions).
class PangoTextService : public TextService {
 public:
  PangoTextService() : map_(pango_ft2_font_map_new()) {
    pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map_), 96, 96);
    context_ = pango_font_map_create_context(map_);
  }
  ~PangoTextService() override {
    g_object_unref(context_);
    g_object_unref(map_);
  }

  // Takes over the single reference from pango_layout_new and drops it on destruction.
  struct Layout : MeasuredText {
    explicit Layout(PangoLayout* l) : layout(l) {}
    ~Layout() override { g_object_unref(layout); }
    PangoLayout* layout;
  };

  std::unique_ptr<MeasuredText> build_text_layout(const TextContent& content, std::span<const PlaceholderAlign>) override {
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_text(layout, content.text.c_str(), static_cast<int>(content.text.size()));
    PangoFontDescription* font = pango_font_description_new();
    // The first run styles the whole text; at() throws if there are no runs.
    const TextStyleRun& run = content.runs.at(0);
    std::optional<std::string> family = run.has_family ? font_family_text(run.family) : std::nullopt;
    pango_font_description_set_family(font, family ? family->c_str() : "DejaVu Sans");
    // An absolute size is in device units, so the map's resolution does not scale it: 14 becomes
    // 14 * 1024 = 14336 Pango units.
    pango_font_description_set_absolute_size(font, run.font_size * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(run.weight));
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description.
    pango_font_description_free(font);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (content.max_lines > 0) {
      // A negative height counts lines per paragraph instead of Pango units, so a limit of 2 is
      // passed as -2. It takes effect only with ellipsizing on.
      pango_layout_set_height(layout, -static_cast<int>(content.max_lines));
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    return std::make_unique<Layout>(layout);
  }

  TextSize measure_text_layout(MeasuredText& text, std::optional<float> width) override {
    // The cast is unchecked: the text must come from build_text_layout.
    PangoLayout* layout = static_cast<Layout&>(text).layout;
    // Without a width, -1 turns wrapping off and gives the natural size; a width of 100 becomes
    // 102400.
    pango_layout_set_width(layout, width ? static_cast<int>(*width * PANGO_SCALE) : -1);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return {std::ceil(static_cast<float>(logical.width)), std::ceil(static_cast<float>(logical.height))};
  }

  std::shared_ptr<const PositionedText> position_text_layout(MeasuredText& text, float width) override {
    PangoLayout* layout = static_cast<Layout&>(text).layout;
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    auto out = std::make_shared<PositionedText>();
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
      // Pango ends each line with a null run. In a do-while, continue still evaluates the
      // condition, so the iterator moves on.
      if (!run) continue;
      GlyphRun glyphs;
      PangoRectangle extents;
      pango_layout_iter_get_run_extents(iter, nullptr, &extents);
      glyphs.x = static_cast<float>(extents.x) / PANGO_SCALE;
      glyphs.x_end = static_cast<float>(extents.x + extents.width) / PANGO_SCALE;
      glyphs.baseline = static_cast<float>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
      for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
        const PangoGlyphInfo& g = run->glyphs->glyphs[i];
        // Glyph width and offsets stay in Pango units, unlike the run's x and baseline, which were
        // divided by PANGO_SCALE.
        glyphs.glyphs.push_back(PositionedGlyph{g.glyph, g.geometry.width, g.geometry.x_offset, g.geometry.y_offset,
                                                g.attr.is_cluster_start ? 1u : 0u,
                                                static_cast<uint32_t>(run->glyphs->log_clusters[i])});
      }
      out->runs.push_back(std::move(glyphs));
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    for (int i = 0; i < pango_layout_get_line_count(layout); ++i) {
      PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
      PangoRectangle logical;
      pango_layout_line_get_pixel_extents(line, nullptr, &logical);
      TextLine l;
      // Byte offsets into the text, end exclusive and without the line break: "ab\ncd" gives 0 to
      // 2 and 3 to 5.
      l.start = static_cast<uint32_t>(line->start_index);
      l.end = static_cast<uint32_t>(line->start_index + line->length);
      l.width = static_cast<float>(logical.width);
      l.height = static_cast<float>(logical.height);
      out->lines.push_back(l);
    }
    return out;
  }

  // These answers do not depend on the string or style.
  StringMetrics measure_string_metrics(const TextStyleRun&, std::string_view) override { return {}; }
  float natural_string_width(const TextStyleRun&, std::string_view) override { return 0; }
  Expected<void, std::string> register_app_font(std::span<const uint8_t>) override { return {}; }

 private:
  PangoFontMap* map_;
  PangoContext* context_;
};

}  // namespace vyx::bench_support
