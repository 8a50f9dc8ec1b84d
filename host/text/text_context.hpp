#pragma once
// The engine thread's font system: a private PangoCairo font map with one
// context per base direction, in which every text of a surface is measured
// and laid out. One per engine thread, never shared with another thread.

#include <pango/pango.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/glib/glib_ptr.hpp"
#include "vyx/protocol/text_service.hpp"

namespace vyx::host {

using corvanta::glib::ObjectPtr;

class TextContext final : public vyx::TextService {
 public:
  explicit TextContext(std::string default_family);
  ~TextContext() override;
  TextContext(const TextContext&) = delete;
  TextContext& operator=(const TextContext&) = delete;

  std::unique_ptr<MeasuredText> build_text_layout(const TextContent& content,
                                                  std::span<const PlaceholderAlign> alignments) override;
  TextSize measure_text_layout(MeasuredText& text, std::optional<float> width) override;
  std::shared_ptr<const PositionedText> position_text_layout(MeasuredText& text, float width) override;
  StringMetrics measure_string_metrics(const TextStyleRun& style, std::string_view text) override;
  float natural_string_width(const TextStyleRun& style, std::string_view text) override;
  Expected<void, std::string> register_app_font(std::span<const uint8_t> bytes) override;

  PangoFontMap* font_map() const { return font_map_.get(); }
  PangoContext* context(bool right_to_left) const { return right_to_left ? rtl_.get() : ltr_.get(); }
  const std::string& default_family() const { return default_family_; }

  // Ascent and descent of a description's font in Pango units, cached by the
  // description's text.
  std::pair<int, int> font_line_metrics(PangoContext* context, const PangoFontDescription* description);
  // The font description of a style's family, weight, slant and size (owned
  // by the context) with its line metrics; at most 256 kept.
  struct StyleFont {
    PangoFontDescription* description = nullptr;
    std::pair<int, int> metrics{0, 0};
    bool has_metrics = false;
  };
  const PangoFontDescription* style_description(const TextStyleRun& style);
  std::pair<int, int> style_line_metrics(PangoContext* context, const TextStyleRun& style);
  // The shared record of a font at the framework's size; at most 256 kept.
  std::shared_ptr<const FontInfo> font_info(PangoFont* font, float size);
  std::size_t font_info_count() const { return font_infos_.size(); }

 private:
  struct FontKey {
    PangoFont* font;
    float size;
    bool operator<(const FontKey& o) const { return font != o.font ? font < o.font : size < o.size; }
  };
  struct FontEntry {
    ObjectPtr<PangoFont> font;  // keeps the key's pointer from being reused
    std::shared_ptr<const FontInfo> info;
  };

  struct StyleKey {
    uint32_t family;  // 0: none
    uint16_t weight;
    uint8_t italic;
    float size;
    auto operator<=>(const StyleKey&) const = default;
  };
  StyleFont& style_font(const TextStyleRun& style);

  ObjectPtr<PangoFontMap> font_map_;
  ObjectPtr<PangoContext> ltr_;
  ObjectPtr<PangoContext> rtl_;
  const std::string default_family_;
  std::map<FontKey, FontEntry> font_infos_;
  std::map<std::string, std::pair<int, int>> line_metrics_;
  std::map<StyleKey, StyleFont> style_fonts_;
};

// The engine's text services over a new context; the family is the one used
// where a style names none or names a system family.
std::unique_ptr<TextContext> create_text_context(std::string default_family);

}  // namespace vyx::host
