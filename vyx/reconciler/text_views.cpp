// The text of Text views: its content and runs, its size for the widths the
// layout tries (the host's text services, or an estimate without them), and
// the one SetText a change sends.
#include "vyx/reconciler/mounted.hpp"

namespace vyx {

namespace {

uint32_t utf16_length(const std::string& s) {
  uint32_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) == 0x80) continue;
    n += c >= 0xf0 ? 2 : 1;
  }
  return n;
}

float estimated_text_width(const TextStyle& style, const std::string& text) {
  return static_cast<float>(utf16_length(text)) * style.font_size * 0.55f;
}

// Equal except for colours: no new measurement is needed.
bool same_geometry(const TextContent& a, const TextContent& b) {
  if (a.text != b.text || a.runs.size() != b.runs.size()) return false;
  TextContent x = a;
  TextContent y = b;
  for (auto* c : {&x, &y}) {
    for (TextStyleRun& run : c->runs) {
      run.color = 0;
      run.decoration_color = 0;
    }
    c->selection_color.reset();
    if (c->shadow) c->shadow->color = 0;
  }
  return x == y;
}

}  // namespace

void Reconciler::set_text(Mounted& m, std::string text, bool force) {
  const Styles& styles = m.element.data().styles;
  Decoration d = effective_decoration(styles, m.interaction, m.disabled, m.extra.get());
  auto content = std::make_shared<TextContent>();
  content->runs.push_back(resolve_text_run(styles, d, dark_.get_untracked(), utf16_length(text)));
  content->text = text;
  content->max_lines = styles.text().max_lines;
  content->no_wrap = styles.text().wrap ? 0 : 1;
  content->alignment = styles.text().alignment;
  content->ellipsize = static_cast<uint8_t>(styles.text().overflow);
  if (!force && m.content && *m.content == *content) return;
  bool geometry = !m.content || !same_geometry(*m.content, *content);
  m.text = std::move(text);
  m.content = content;
  if (geometry) {
    m.measured.reset();
    m.text_sizes.clear();
    m.positioned.reset();
    m.positioned_width = -1;
    relayout(m);
  }
  // One SetText per change, sent with its layout once the layout has run.
  ++text_changes_;
  if (!m.text_pending) {
    m.text_pending = true;
    text_pending_.push_back(m.id);
  }
}

TextSize Reconciler::measure_text(Mounted& m, std::optional<float> width) {
  if (!m.content) return {};
  for (const auto& [w, size] : m.text_sizes) {
    if (w == width) return size;
  }
  TextSize size;
  TextService* service = ctx_.text_service();
  if (service && !m.measured) m.measured = service->build_text_layout(*m.content, {});
  if (service && m.measured) {
    size = service->measure_text_layout(*m.measured, width);
  } else {
    // Without the host's fonts: an estimate of one line.
    const TextStyle& t = m.element.data().styles.text();
    float line = t.line_height > 0 ? t.line_height : t.font_size * 1.25f;
    size = {estimated_text_width(t, m.text), line};
  }
  // A few widths are enough: a pass asks for the natural and the final one.
  constexpr std::size_t kKeptWidths = 4;
  if (m.text_sizes.size() == kKeptWidths) m.text_sizes.erase(m.text_sizes.begin());
  m.text_sizes.emplace_back(width, size);
  return size;
}

void Reconciler::send_text(Mounted& m) {
  m.text_pending = false;
  ctx_.emit(op::SetText{m.content, m.positioned, m.text_origin, m.id});
}

float natural_text_width(const Styles& styles, std::string_view text) {
  const std::string owned(text);
  EngineContext* ctx = EngineContext::current();
  TextService* service = ctx ? ctx->text_service() : nullptr;
  if (!service) return estimated_text_width(styles.text(), owned);
  return service->natural_string_width(resolve_text_run(styles, Decoration(), false, utf16_length(owned)), owned);
}

}  // namespace vyx
