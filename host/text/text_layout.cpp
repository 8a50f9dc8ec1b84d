/*
 * Builds a Pango layout from styled UTF-8 text, fits it to a width and line limit, and reports its
 * size in pixels rounded up. Run and box offsets arrive in UTF-16 units while Pango attributes
 * take bytes, so building starts with a byte map and walks both in ascending order. The same
 * measured object can be constrained repeatedly with different widths, so that step has to undo a
 * shortening left by an earlier call. String metrics take the same path with a single run and a
 * limit of one line.
 */
#include "host/text/text_layout.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/text/fonts.hpp"

namespace vyx::host {

namespace {

struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

// Attribute spans are half-open byte ranges. The list takes ownership of the attribute, so each
// insertion needs a newly made one.
void insert_attribute(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Inserts `make()` over [start, end) minus the excluded ranges (sorted by start).
template <typename Make>
void insert_over_gaps(PangoAttrList* list, ByteRange range, const std::vector<ByteRange>& excluded, Make&& make) {
  // First byte not yet dealt with. For 0..10 with 2..4 and 3..6 excluded, the inserted pieces are
  // 0..2 and 6..10.
  std::size_t at = range.start;
  for (const ByteRange& x : excluded) {
    if (x.end <= at || x.start >= range.end) continue;
    if (x.start > at) insert_attribute(list, make(), at, x.start);
    // An excluded range nested in an earlier one ends before `at`; max keeps the position from
    // moving back.
    at = std::max(at, x.end);
  }
  if (at < range.end) insert_attribute(list, make(), at, range.end);
}

TextStyleRun default_style() { return TextStyleRun{}; }

// Joins the set bits into a feature string in table order: 10 (2 + 8) gives "onum=1,tnum=1", and
// no known bit gives an empty string.
std::string font_features(uint8_t bits) {
  static constexpr std::pair<uint8_t, const char*> kFeatures[] = {
      {1, "smcp"}, {2, "onum"}, {4, "lnum"}, {8, "tnum"}, {16, "pnum"}};
  std::string out;
  for (auto [bit, tag] : kFeatures) {
    if (!(bits & bit)) continue;
    if (!out.empty()) out += ',';
    out += tag;
    out += "=1";
  }
  return out;
}

// A stray continuation byte counts as one byte long, so loops that step by this length always
// advance.
std::size_t utf8_length(unsigned char lead) { return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1; }

// All bytes of a character share its UTF-16 offset. A one-byte, a three-byte and a four-byte
// character in a row give 0, 1 1 1, 2 2 2 2, and 4 for the end entry.
std::vector<uint32_t> make_byte_map(std::string_view text) {
  std::vector<uint32_t> map(text.size() + 1);
  uint32_t offset = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A sequence cut short by the end of the text is clamped, or the inner loop would write past
    // the map.
    const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    for (std::size_t k = 0; k < n; ++k) map[i + k] = offset;
    offset += n == 4 ? 2 : 1;
    i += n;
  }
  map[text.size()] = offset;
  return map;
}

bool has_paragraph_break(std::string_view text) {
  return text.find_first_of("\n\r") != std::string_view::npos || text.find("\xe2\x80\xa9") != std::string_view::npos;
}

// Length of a paragraph break starting at `at`, 0 when none starts there.
std::size_t paragraph_break_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  // Tested before the single characters so that CR LF counts as one break of two bytes.
  if (text.substr(at, 2) == "\r\n") return 2;
  if (text[at] == '\n' || text[at] == '\r') return 1;
  if (text.substr(at, 3) == "\xe2\x80\xa9") return 3;
  return 0;
}

// A run without its own line height, with its primary font's ascent and descent in Pango units.
// Its height is set late in build_text_layout, once the fallback parts are known.
struct NaturalRange {
  ByteRange range;
  int ascent = 0;
  int descent = 0;
};

}  // namespace

std::optional<float> font_metric_height(PangoFont* font, float size, uint32_t tag) {
  if (!font) return std::nullopt;
  hb_font_t* hb = pango_font_get_hb_font(font);
  if (!hb) return std::nullopt;
  int x_scale = 0;
  int y_scale = 0;
  hb_font_get_scale(hb, &x_scale, &y_scale);
  if (y_scale == 0) return std::nullopt;
  hb_position_t position = 0;
  // A missing metric and one below a single unit are treated alike, so callers use their own
  // fallback value.
  if (!hb_ot_metrics_get_position(hb, static_cast<hb_ot_metrics_tag_t>(tag), &position) || position < 1) {
    return std::nullopt;
  }
  // The scale is the em size in HarfBuzz units, so position / scale is a fraction of the em: 512
  // of 1024 at size 20 gives 10 pixels.
  return size * static_cast<float>(position) / static_cast<float>(y_scale);
}

uint32_t utf16_length(std::string_view text) {
  uint32_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes are skipped and each lead byte counts once, or twice for a four-byte
    // character, which needs a surrogate pair.
    if ((c & 0xc0) != 0x80) n += c >= 0xf0 ? 2 : 1;
  }
  return n;
}

int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are checked before the cast because converting an out-of-range double to an integer
  // is undefined; infinities end up here too.
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

std::size_t utf16_to_byte_offset(std::string_view text, std::size_t start_byte, uint32_t start_utf16,
                                 uint32_t wanted) {
  // The end of the text is a valid start. A start inside a character would put every later offset
  // out of step, so the program stops instead.
  if (start_byte > text.size() ||
      (start_byte < text.size() && (static_cast<unsigned char>(text[start_byte]) & 0xc0) == 0x80)) {
    std::fprintf(stderr, "utf16_to_byte_offset: byte %zu is not on a character boundary\n", start_byte);
    std::abort();
  }
  std::size_t at = start_byte;
  uint32_t offset = start_utf16;
  // Only walks forward: a wanted offset at or before the start returns the start itself. Callers
  // that resume from an earlier result therefore need ascending offsets.
  while (offset < wanted && at < text.size()) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(text[at]));
    offset += n == 4 ? 2 : 1;
    at = std::min(at + n, text.size());
  }
  return at;
}

// The order of the steps matters. Box ranges are resolved before the runs, because run line
// heights skip them, and natural line heights come last, because they also skip the parts found to
// use a fallback font.
std::unique_ptr<PangoMeasuredText> build_text_layout(TextContext& ctx, const TextContent& content,
                                                     std::span<const PlaceholderAlign> alignments) {
  auto m = std::make_unique<PangoMeasuredText>();
  const std::string& text = content.text;
  m->byte_map = make_byte_map(text);

  bool rtl = content.direction == 1;
  // Direction 2 is detected from the text. If the text has no character with a strong direction,
  // rtl_layout decides.
  if (content.direction == 2) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const PangoDirection found = pango_find_base_dir(text.c_str(), static_cast<int>(text.size()));
    G_GNUC_END_IGNORE_DEPRECATIONS
    rtl = found == PANGO_DIRECTION_RTL || (found != PANGO_DIRECTION_LTR && content.rtl_layout);
  }
  PangoContext* context = ctx.context(rtl);
  PangoLayout* layout = pango_layout_new(context);
  m->layout.reset(layout);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  // Breaks between words where possible, and inside a word only when it does not fit on a line.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_auto_dir(layout, content.direction == 2);

  PangoAlignment alignment = PANGO_ALIGN_LEFT;
  switch (content.alignment) {
    case 1: alignment = PANGO_ALIGN_LEFT; break;
    case 2: alignment = PANGO_ALIGN_CENTER; break;
    case 3: alignment = PANGO_ALIGN_RIGHT; break;
    // Justified text: a line that is not stretched, such as the last one, sits at the side where
    // reading starts.
    case 4: alignment = rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT; break;
    // Left needs both the text and the surrounding layout to be left-to-right; left-to-right text
    // in a right-to-left layout goes right.
    default: alignment = !rtl && !content.rtl_layout ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT; break;
  }
  pango_layout_set_alignment(layout, alignment);
  pango_layout_set_justify(layout, content.alignment == 4);

  PangoAttrList* attrs = pango_attr_list_new();
  // Otherwise Pango may show a hyphen, which is not in the text, where it breaks inside a word.
  insert_attribute(attrs, pango_attr_insert_hyphens_new(FALSE), 0, text.size());

  // The base font serves text that no run covers, and gives an empty text its line height.
  pango_layout_set_font_description(
      layout, ctx.style_description(content.runs.empty() ? default_style() : content.runs.front()));

  // One entry per placeholder at the same index, empty ranges included; the box loop below relies
  // on that pairing.
  std::vector<ByteRange> placeholder_ranges;
  {
    std::size_t byte = 0;
    uint32_t offset = 0;
    for (const InlinePlaceholder& p : content.placeholders) {
      // Resumes from the previous placeholder, so the text is walked once and placeholders have to
      // come in ascending order.
      byte = utf16_to_byte_offset(text, byte, offset, p.offset);
      offset = m->byte_map[byte];
      // The box takes the place of one whole character. A placeholder at the end of the text has
      // an empty range: it gets no shape but is still recorded.
      const std::size_t end =
          byte < text.size() ? std::min(byte + utf8_length(static_cast<unsigned char>(text[byte])), text.size()) : byte;
      placeholder_ranges.push_back({byte, end});
    }
  }

  std::vector<NaturalRange> natural;
  {
    std::size_t byte = 0;
    uint32_t offset = 0;
    for (const TextStyleRun& run : content.runs) {
      // Runs are walked in order too; one that starts before the previous run's end is moved up to
      // that end.
      const std::size_t start = utf16_to_byte_offset(text, byte, offset, run.start);
      const std::size_t end = utf16_to_byte_offset(text, start, m->byte_map[start], run.end);
      byte = end;
      offset = m->byte_map[end];
      // Recorded before the empty check, so run_sizes has an entry for every run of the content.
      m->run_sizes.push_back({static_cast<uint32_t>(end), run.font_size});
      if (start >= end) continue;
      insert_attribute(attrs, pango_attr_font_desc_new(ctx.style_description(run)), start, end);
      if (run.letter_spacing != 0) {
        insert_attribute(attrs, pango_attr_letter_spacing_new(round_to_i32(double(run.letter_spacing) * PANGO_SCALE)), start,
               end);
      }
      if (run.line_height > 0) {
        const int height = round_to_i32(double(run.line_height) * PANGO_SCALE);
        // Boxes are left out because their logical rectangle, built below, already allows for the
        // line height.
        insert_over_gaps(attrs, {start, end}, placeholder_ranges,
                         [height] { return pango_attr_line_height_new_absolute(height); });
      } else {
        auto [ascent, descent] = ctx.style_line_metrics(context, run);
        natural.push_back({{start, end}, ascent, descent});
      }
      // 31 covers the five bits font_features knows; without the mask, other bits would lead to an
      // empty feature string.
      if (run.font_variant & 31) {
        const std::string features = font_features(run.font_variant);
        insert_attribute(attrs, pango_attr_font_features_new(features.c_str()), start, end);
      }
    }
  }

  // Inline boxes.
  for (std::size_t i = 0; i < content.placeholders.size(); ++i) {
    const InlinePlaceholder& p = content.placeholders[i];
    const ByteRange range = placeholder_ranges[i];
    uint32_t align = 0;
    // Matched by UTF-16 offset, first entry wins. Without a match `align` stays 0 and the whole
    // box stands on the baseline.
    for (const PlaceholderAlign& a : alignments) {
      if (a.offset == p.offset) {
        align = static_cast<uint32_t>(a.alignment);
        break;
      }
    }
    const TextStyleRun* run_at = nullptr;
    // The box takes the style of the first run that ends after it; past the last run it uses the
    // last one, and without runs the default style.
    for (const TextStyleRun& run : content.runs) {
      if (run.end > p.offset) {
        run_at = &run;
        break;
      }
    }
    if (!run_at && !content.runs.empty()) run_at = &content.runs.back();
    const TextStyleRun style = run_at ? *run_at : default_style();
    const float h = p.height;
    const float w = p.width;
    float above = h;
    if (align != 0) {
      auto [ascent, descent] = ctx.style_line_metrics(context, style);
      const float a = float(ascent) / PANGO_SCALE;
      const float d = float(descent) / PANGO_SCALE;
      // Half the font size stands in when the font cannot be loaded or has no usable x-height.
      float x_height = style.font_size * 0.5f;
      if (ObjectPtr<PangoFont> font{pango_context_load_font(context, ctx.style_description(style))}) {
        x_height = font_metric_height(font.get(), style.font_size, HB_OT_METRICS_TAG_X_HEIGHT).value_or(x_height);
      }
      // `above` is the distance from the baseline to the box's top: 1 puts the top at the font's
      // ascent, 2 the bottom at its descent, 3 the middle at half the x-height. For 3 with h = 20
      // and x-height 8, 14 pixels lie above and 6 below, so the middle is 4 above the baseline.
      switch (align) {
        case 1: above = a; break;
        case 2: above = h - d; break;
        case 3: above = (h + x_height) * 0.5f; break;
        default: above = h; break;
      }
    }
    // A box that lies wholly on one side of the baseline adds nothing on the other: height 10
    // under an ascent of 16 gives 16 above and 0 below.
    int ascent_units = round_to_i32(double(std::max(above, 0.0f)) * PANGO_SCALE);
    int descent_units = round_to_i32(double(std::max(h - above, 0.0f)) * PANGO_SCALE);
    if (style.line_height > 0) {
      const int l = round_to_i32(double(style.line_height) * PANGO_SCALE);
      auto [ascent, descent] = ctx.style_line_metrics(context, style);
      const int half = (l - ascent - descent) / 2;
      ascent_units = std::max(ascent_units, ascent + half);
      descent_units = std::max(descent_units, l - ascent - half);
    }
    // Rectangles are relative to the baseline with y growing downwards, hence the negative tops.
    // Ink is the box itself; logical is the room it takes in the line.
    PangoRectangle ink{0, -round_to_i32(double(above) * PANGO_SCALE), round_to_i32(double(w) * PANGO_SCALE),
                       round_to_i32(double(h) * PANGO_SCALE)};
    PangoRectangle logical{0, -ascent_units, round_to_i32(double(w) * PANGO_SCALE), ascent_units + descent_units};
    if (range.start < range.end) insert_attribute(attrs, pango_attr_shape_new(&ink, &logical), range.start, range.end);
    m->placeholder_anchors.push_back({static_cast<uint32_t>(range.start), above});
    m->placeholder_boxes.push_back({p.offset, w});
  }

  // Every run without its own line height gets its primary font's ascent +
  // descent; parts drawn with a taller fallback font get a smaller one. Only
  // non-ASCII text can fall back, and only then is a first layout needed to
  // find those parts.
  const bool non_ascii =
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::vector<std::pair<ByteRange, int>> fallbacks;
  if (!natural.empty() && non_ascii) {
    pango_layout_set_attributes(layout, attrs);
    // No width is set yet, so lines end only at breaks in the text and runs are not split by
    // wrapping.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
      // A null run marks the end of a line. `continue` in a do-while still evaluates the
      // condition, so the iterator moves on.
      if (!run) continue;
      const ByteRange r{static_cast<std::size_t>(run->item->offset),
                        static_cast<std::size_t>(run->item->offset + run->item->length)};
      const bool on_box = std::any_of(placeholder_ranges.begin(), placeholder_ranges.end(),
                                      [&](const ByteRange& p) { return p.start < r.end && r.start < p.end; });
      if (on_box) continue;
      const NaturalRange* owner = nullptr;
      for (const NaturalRange& n : natural) {
        // Only an item wholly inside a natural range has an owner; items of runs with their own
        // line height are skipped.
        if (n.range.start <= r.start && r.end <= n.range.end) owner = &n;
      }
      if (!owner || !run->item->analysis.font) continue;
      PangoFontMetrics* metrics = pango_font_get_metrics(run->item->analysis.font, nullptr);
      const int a = pango_font_metrics_get_ascent(metrics);
      const int d = pango_font_metrics_get_descent(metrics);
      pango_font_metrics_unref(metrics);
      const int big_a = owner->ascent;
      const int big_d = owner->descent;
      if (a > big_a || d > big_d) {
        // Pango puts half of the difference between line height and font height on each side, so
        // this is the largest height that stays within the primary font's ascent and descent. With
        // 15 and 5 against a fallback of 18 and 6 it is min(18, 22) = 18, giving 15 above and 3
        // below. It is kept at 1 or more.
        fallbacks.push_back({r, std::max(std::min(d + 2 * big_a - a, a + 2 * big_d - d), 1)});
      }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    // Detaches the list before more is inserted, so the layout does not hold a list that changes
    // under it; the finished one is set below.
    pango_layout_set_attributes(layout, nullptr);
  }
  for (const NaturalRange& n : natural) {
    std::vector<ByteRange> excluded;
    for (const ByteRange& p : placeholder_ranges) {
      if (p.start < n.range.end && n.range.start < p.end) excluded.push_back(p);
    }
    for (const auto& [r, height] : fallbacks) {
      if (r.start < n.range.end && n.range.start < r.end) excluded.push_back(r);
    }
    // Boxes and fallback parts were appended one group after the other, and runs come in visual
    // order, while insert_over_gaps needs ascending starts.
    std::sort(excluded.begin(), excluded.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    const int height = n.ascent + n.descent;
    insert_over_gaps(attrs, n.range, excluded, [height] { return pango_attr_line_height_new_absolute(height); });
  }
  for (const auto& [r, height] : fallbacks) insert_attribute(attrs, pango_attr_line_height_new_absolute(height), r.start, r.end);
  pango_layout_set_attributes(layout, attrs);
  // The layout keeps its own reference to the list.
  pango_attr_list_unref(attrs);

  switch (content.ellipsize) {
    case 0: m->ellipsize = PANGO_ELLIPSIZE_END; break;
    case 1: m->ellipsize = PANGO_ELLIPSIZE_START; break;
    case 2: m->ellipsize = PANGO_ELLIPSIZE_MIDDLE; break;
    default: m->ellipsize = PANGO_ELLIPSIZE_NONE; break;
  }
  m->max_lines = content.max_lines;
  // Keeps the largest spacing, negative ones by magnitude, as extra room for the wrap width.
  for (const TextStyleRun& run : content.runs) {
    m->letter_spacing_slack =
        std::max(m->letter_spacing_slack, std::abs(round_to_i32(double(run.letter_spacing) * PANGO_SCALE)));
  }
  m->alignment_factor = alignment == PANGO_ALIGN_RIGHT ? 1.0f : alignment == PANGO_ALIGN_CENTER ? 0.5f : 0.0f;
  m->no_wrap = content.no_wrap != 0;
  m->shortened = false;
  // The copy exists only when an ellipsis, a line limit and a paragraph break come together; its
  // presence selects the slower branch in apply_layout_constraints.
  if (m->ellipsize != PANGO_ELLIPSIZE_NONE && m->max_lines != 0 && has_paragraph_break(text)) m->full_text = text;
  return m;
}

// Without an ellipsis the layout may hold more lines than the limit, so callers must stop at the
// returned count rather than walk every line.
int apply_layout_constraints(PangoMeasuredText& m, std::optional<float> width) {
  PangoLayout* layout = m.layout.get();
  const bool ellipsis = m.max_lines != 0 && m.ellipsize != PANGO_ELLIPSIZE_NONE;
  // Text that does not wrap needs a width only as the place to cut for an ellipsis; otherwise -1
  // removes the limit.
  if (width && (ellipsis || !m.no_wrap)) {
    // Adds room for one letter gap: width 100 with a spacing of 2 gives 102400 + 2048 = 104448
    // Pango units.
    pango_layout_set_width(layout,
                           std::max(round_to_i32(double(*width) * PANGO_SCALE), 0) + m.letter_spacing_slack);
  } else {
    pango_layout_set_width(layout, -1);
  }
  if (m.no_wrap || (ellipsis && !m.full_text)) {
    pango_layout_set_ellipsize(layout, ellipsis ? m.ellipsize : PANGO_ELLIPSIZE_NONE);
    // A negative height is a number of lines per paragraph. It limits the whole text only when
    // there is one paragraph, which a missing full_text guarantees when an ellipsis is wanted.
    pango_layout_set_height(layout, m.no_wrap ? -1 : -static_cast<int>(m.max_lines));
  } else {
    // The full text goes back before lines are counted, or a cut made for another width would hide
    // lines that now fit.
    if (m.shortened) {
      m.shortened = false;
      pango_layout_set_text(layout, m.full_text->c_str(), static_cast<int>(m.full_text->size()));
    }
    // Ellipsis and height limit are switched off so that the count below covers all lines.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_height(layout, -1);
    if (ellipsis && pango_layout_get_line_count(layout) > static_cast<int>(m.max_lines)) {
      // Pango ellipsizes only a line it has to cut: a line that ends at a
      // paragraph break gets its ellipsis from us.
      PangoLayoutIter* iter = pango_layout_get_iter(layout);
      // Moves to the last line that may stay visible, index max_lines - 1.
      for (uint32_t i = 0; i + 1 < m.max_lines; ++i) pango_layout_iter_next_line(iter);
      int top = 0;
      int bottom = 0;
      pango_layout_iter_get_line_yrange(iter, &top, &bottom);
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      // Read before the text may change, since the line belongs to the layout and is replaced with
      // it.
      const std::size_t end = static_cast<std::size_t>(line->start_index + line->length);
      pango_layout_iter_free(iter);
      // With a limit of one line, "one\ntwo" ends its first line at byte 3, right at the break, so
      // the text becomes "one" plus the ellipsis character.
      if (paragraph_break_at(*m.full_text, end) > 0) {
        std::string cut = m.full_text->substr(0, end) + "\xe2\x80\xa6";
        pango_layout_set_text(layout, cut.c_str(), static_cast<int>(cut.size()));
        m.shortened = true;
      }
      // Still needed after a cut: the added character can make the line too wide, and then Pango
      // shortens it. A positive height, here the last visible line's lower edge, is in Pango
      // units.
      pango_layout_set_ellipsize(layout, m.ellipsize);
      pango_layout_set_height(layout, bottom);
    }
  }
  int lines = std::max(pango_layout_get_line_count(layout), 0);
  if (m.max_lines != 0) lines = std::min(lines, static_cast<int>(m.max_lines));
  return lines;
}

TextSize measure_text_layout(PangoMeasuredText& m, std::optional<float> width) {
  const int n = apply_layout_constraints(m, width);
  int widest = 0;
  int bottom = 0;
  PangoLayoutIter* iter = pango_layout_get_iter(m.layout.get());
  for (int i = 0; i < n; ++i) {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    int top = 0;
    // `bottom` is overwritten on each pass, so after the loop it is the height of all visible
    // lines.
    pango_layout_iter_get_line_yrange(iter, &top, &bottom);
    widest = std::max(widest, logical.width);
    if (!pango_layout_iter_next_line(iter)) break;
  }
  pango_layout_iter_free(iter);
  TextSize size{std::ceil(float(std::max(widest, 0)) / PANGO_SCALE), std::ceil(float(bottom) / PANGO_SCALE)};
  // Rounding up and the letter gap can exceed the offer: 99.2 within 99.5 rounds to 100 and is
  // brought back to 99.5. Text that does not wrap keeps its own width.
  if (width && !m.no_wrap) size.width = std::min(size.width, std::max(*width, 0.0f));
  return size;
}

// The engine's entry points ------------------------------------------------

std::unique_ptr<MeasuredText> TextContext::build_text_layout(const TextContent& content,
                                                             std::span<const PlaceholderAlign> alignments) {
  // The qualified name is needed because the member of the same name hides the free function.
  return host::build_text_layout(*this, content, alignments);
}

// The cast is unchecked, so `text` has to be an object that build_text_layout returned.
TextSize TextContext::measure_text_layout(MeasuredText& text, std::optional<float> width) {
  return host::measure_text_layout(static_cast<PangoMeasuredText&>(text), width);
}

namespace {

// The style's own range is replaced by one over the whole string. With a limit of one line, only
// the first line of a string with breaks is measured.
TextContent string_content(const TextStyleRun& style, std::string_view text) {
  TextContent content;
  content.text = std::string(text);
  TextStyleRun run = style;
  run.start = 0;
  run.end = utf16_length(content.text);
  content.runs.push_back(run);
  content.max_lines = 1;
  content.no_wrap = 1;
  content.direction = 2;
  content.selectable = 2;
  return content;
}

// White space other than line and paragraph breaks.
bool trailing_blank(std::string_view text) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const char* last = g_utf8_find_prev_char(text.data(), end);
  if (!last) return false;
  const gunichar c = g_utf8_get_char_validated(last, end - last);
  // These values report an invalid or incomplete sequence, which does not count as blank.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
  if ((c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029) return false;
  return c == 0x09 || c == 0x20 || g_unichar_isspace(c);
}

}  // namespace

// An empty string is measured as a space so that there is a line to take ascent and descent from;
// its advance keeps the default.
StringMetrics TextContext::measure_string_metrics(const TextStyleRun& style, std::string_view text) {
  auto measured = host::build_text_layout(*this, string_content(style, text.empty() ? " " : text), {});
  const TextSize size = host::measure_text_layout(*measured, std::nullopt);
  StringMetrics metrics;
  if (!text.empty()) {
    if (trailing_blank(text)) {
      // A trailing x keeps the blank off the end of the line so that its width counts; the width
      // of x alone is then taken away. With 25 for the string plus x and 8 for x, the advance is
      // 17.
      std::string with_x(text);
      with_x += 'x';
      metrics.advance = std::max(natural_string_width(style, with_x) - natural_string_width(style, "x"), 0.0f);
    } else {
      metrics.advance = natural_string_width(style, text);
    }
  }
  auto positioned = position_text_layout(*measured, size.width);
  if (!positioned->lines.empty()) {
    const TextLine& line = positioned->lines.front();
    metrics.ascent = line.ascent;
    metrics.descent = line.descent;
    metrics.height = line.height;
  } else {
    // Without a positioned line, the font size is split 0.8 to 0.2 around the baseline.
    metrics.ascent = style.font_size * 0.8f;
    metrics.descent = style.font_size * 0.2f;
    metrics.height = size.height;
  }
  return metrics;
}

float TextContext::natural_string_width(const TextStyleRun& style, std::string_view text) {
  auto measured = host::build_text_layout(*this, string_content(style, text), {});
  return host::measure_text_layout(*measured, std::nullopt).width;
}

}  // namespace vyx::host
