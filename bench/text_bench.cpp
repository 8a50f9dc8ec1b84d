// Builds and measures 1000 one-run labels at two widths through the host's
// text context, as the engine does for every text node, and reports the ratio
// to plain pango_layout_set_text + pango_layout_get_extents on the same font
// map in the same run (aim for ASCII labels: within 1.5x). A second set uses
// non-ASCII text, which adds the fallback-font scan.

#include <benchmark/benchmark.h>
#include <pango/pango.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/text/text_context.hpp"
#include "host/text/text_layout.hpp"
#include "vyx/style/style.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLabels = 1000;
constexpr float kWidths[] = {120, 400};

std::vector<vyx::TextContent> labels(bool ascii) {
  vyx::TextStyleRun style;
  style.has_family = 1;
  style.family = vyx::intern_font_family("DejaVu Sans, system-ui");
  style.font_size = 14;
  std::vector<vyx::TextContent> out;
  for (int i = 0; i < kLabels; ++i) {
    vyx::TextContent content;
    // The literal is split after \xa9 because a hex escape takes every hex digit that follows, and
    // the 'e' of "er" is one.
    content.text = ascii ? "Peer number " + std::to_string(i) + " is connected over relay"
                         : "P\xc3\xa9" "er n\xc2\xb0 " + std::to_string(i) + " \xe2\x80\x94 na\xc3\xafve caf\xc3\xa9 relais";
    // Run bounds count UTF-16 units, not UTF-8 bytes. Non-ASCII label 0 is 35 bytes long but its
    // run ends at 29; the byte size would overshoot the text.
    style.start = 0;
    style.end = vyx::host::utf16_length(content.text);
    content.runs.push_back(style);
    out.push_back(std::move(content));
  }
  return out;
}

void run(benchmark::State& state, bool ascii) {
  auto context = vyx::host::create_text_context("DejaVu Sans");
  const std::vector<vyx::TextContent> texts = labels(ascii);
  PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans");
  // Absolute size is in Pango units, 14 * 1024 = 14336, to match the font_size of 14 in labels().
  pango_font_description_set_absolute_size(description, 14 * PANGO_SCALE);
  double host = 0;
  double plain = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const vyx::TextContent& text : texts) {
      // Built once per label and measured at both widths, the same shape of work as the plain loop
      // below.
      auto measured = context->build_text_layout(text, {});
      for (float width : kWidths) benchmark::DoNotOptimize(context->measure_text_layout(*measured, width));
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    host += took;
    // Only the host's share becomes the iteration time; the plain pass shows up solely in the
    // vs_pango ratio.
    state.SetIterationTime(took);

    start = Clock::now();
    for (const vyx::TextContent& text : texts) {
      PangoLayout* layout = pango_layout_new(context->context(false));
      pango_layout_set_font_description(layout, description);
      pango_layout_set_text(layout, text.text.c_str(), static_cast<int>(text.text.size()));
      for (float width : kWidths) {
        // A changed width drops the lines Pango had computed, so each get_extents call lays the
        // text out again.
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        benchmark::DoNotOptimize(logical);
      }
      g_object_unref(layout);
    }
    plain += std::chrono::duration<double>(Clock::now() - start).count();
  }
  pango_font_description_free(description);
  // A ratio of sums over all iterations, so slow iterations weigh more than in a mean of ratios: 3
  // ms and 5 ms against 2 ms each give 8 / 4 = 2.
  state.counters["vs_pango"] = host / plain;
  state.counters["labels"] = kLabels;
}

void BM_AsciiLabels(benchmark::State& state) { run(state, true); }
void BM_NonAsciiLabels(benchmark::State& state) { run(state, false); }

// MinTime counts the manual time, so the two seconds cover host work alone and the run lasts
// longer by the plain passes.
BENCHMARK(BM_AsciiLabels)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NonAsciiLabels)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
