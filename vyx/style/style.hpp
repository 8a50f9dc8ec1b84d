#pragma once
// Element styles: the layout properties, the text properties and the
// decoration, with variants for the interaction states, set through fluent
// setters and resolved into the record that SetStyle carries.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/protocol/text.hpp"
#include "vyx/protocol/view.hpp"
#include "vyx/protocol/view_event.hpp"
#include "vyx/style/color.hpp"
#include "vyx/style/layout_style.hpp"

namespace vyx {

struct Shadow {
  ThemedColor color;
  float dx = 0;
  float dy = 0;
  float blur = 0;
  float spread = 0;
  bool inset = false;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

// A gradient layer for each theme.
struct ThemedGradient {
  GradientLayer light;
  GradientLayer dark;
  ThemedGradient(GradientLayer both) : light(both), dark(std::move(both)) {}
  ThemedGradient(GradientLayer light_layer, GradientLayer dark_layer)
      : light(std::move(light_layer)), dark(std::move(dark_layer)) {}
  const GradientLayer& resolve(bool dark_theme) const { return dark_theme ? dark : light; }
  friend bool operator==(const ThemedGradient&, const ThemedGradient&) = default;
};

// The framework's shadow presets, by size word ("sm", "md", "lg"); an
// unknown word has no shadow.
std::optional<Shadow> shadow_preset(std::string_view name);

// How text cut at its line limit ends.
enum class TextOverflow : uint8_t { EllipsisTail = 0, EllipsisHead = 1, EllipsisMiddle = 2, Clip = 3 };

// What an interaction state may change: every field is an override.
struct Decoration {
  std::optional<ThemedColor> background;
  std::optional<std::vector<ThemedGradient>> background_image;
  // Top, right, bottom, left.
  std::array<std::optional<ThemedColor>, 4> border_colors;
  std::optional<ThemedColor> outline_color;
  std::optional<ThemedColor> text_color;
  std::optional<float> outline_width;
  std::optional<float> outline_offset;
  std::optional<float> opacity;
  std::optional<bool> hidden;
  std::optional<uint8_t> cursor;
  std::optional<std::vector<Shadow>> shadows;
  std::optional<std::vector<Filter>> filters;

  Decoration& background_color(ThemedColor c) { background = c; return *this; }
  Decoration& border(ThemedColor c) { border_colors = {c, c, c, c}; return *this; }
  Decoration& outline(float width, ThemedColor c) { outline_width = width; outline_color = c; return *this; }
  Decoration& color(ThemedColor c) { text_color = c; return *this; }
  Decoration& alpha(float v) { opacity = v; return *this; }
  // Later fields win.
  void merge(const Decoration& over);
  friend bool operator==(const Decoration&, const Decoration&) = default;
};

struct TextStyle {
  std::optional<std::string> font_family;  // a comma-separated family list
  float font_size = 14;
  uint16_t weight = 400;
  bool italic = false;
  float line_height = 0;  // 0: the font's own
  float letter_spacing = 0;
  bool wrap = true;
  uint32_t max_lines = 0;  // 0: no limit
  TextOverflow overflow = TextOverflow::EllipsisTail;
  uint8_t alignment = 0;   // 0 auto, 1 left, 2 center, 3 right, 4 justify
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

enum class InteractionVariant : uint8_t { Hovered, Pressed, Focused, Disabled };

class Styles {
 public:
  // Layout.
  Styles& direction(FlexDirection d) { lay().direction = d; return *this; }
  Styles& row() { return direction(FlexDirection::Row); }
  Styles& column() { return direction(FlexDirection::Column); }
  Styles& flex_wrap(bool w = true) { lay().flex_wrap = w; return *this; }
  Styles& padding(float all) { lay().padding = {all, all, all, all}; return *this; }
  Styles& padding(float vertical, float horizontal) {
    lay().padding = {vertical, horizontal, vertical, horizontal};
    return *this;
  }
  Styles& padding(EdgeInsets e) { lay().padding = e; return *this; }
  Styles& padding_horizontal(float v) { lay().padding.left = lay().padding.right = v; return *this; }
  Styles& padding_vertical(float v) { lay().padding.top = lay().padding.bottom = v; return *this; }
  Styles& margin(float all) { lay().margin = {all, all, all, all}; return *this; }
  Styles& margin(EdgeInsets e) { lay().margin = e; return *this; }
  Styles& gap(float g) { lay().gap = g; return *this; }
  Styles& width(float w) { lay().width = Dimension::points(w); return *this; }
  Styles& height(float h) { lay().height = Dimension::points(h); return *this; }
  Styles& size(float w, float h) { return width(w).height(h); }
  Styles& width_percent(float p) { lay().width = Dimension::percent(p); return *this; }
  Styles& height_percent(float p) { lay().height = Dimension::percent(p); return *this; }
  Styles& min_width(float w) { lay().min_width = Dimension::points(w); return *this; }
  Styles& min_height(float h) { lay().min_height = Dimension::points(h); return *this; }
  Styles& max_width(float w) { lay().max_width = Dimension::points(w); return *this; }
  Styles& max_height(float h) { lay().max_height = Dimension::points(h); return *this; }
  // See LayoutStyle::keep_width.
  Styles& keep_width(float w) { lay().keep_width = Dimension::points(w); return *this; }
  Styles& keep_width_percent(float p) { lay().keep_width = Dimension::percent(p); return *this; }
  Styles& grow(float g = 1) { lay().grow = g; return *this; }
  Styles& shrink(float s) { lay().shrink = s; return *this; }
  Styles& no_shrink() { return shrink(0); }
  Styles& basis(float b) { lay().basis = Dimension::points(b); return *this; }
  Styles& align_items(Align a) { lay().align_items = a; return *this; }
  Styles& align_self(Align a) { lay().align_self = a; return *this; }
  Styles& justify(Justify j) { lay().justify = j; return *this; }
  Styles& items_center() { return align_items(Align::Center); }
  Styles& justify_center() { return justify(Justify::Center); }
  Styles& absolute() { lay().position = PositionType::Absolute; return *this; }
  Styles& inset(std::optional<float> top, std::optional<float> right, std::optional<float> bottom,
                std::optional<float> left) {
    lay().top = top; lay().right = right; lay().bottom = bottom; lay().left = left;
    return *this;
  }
  Styles& left(float v) { lay().left = v; return *this; }
  Styles& top(float v) { lay().top = v; return *this; }
  Styles& right(float v) { lay().right = v; return *this; }
  Styles& bottom(float v) { lay().bottom = v; return *this; }

  // Decoration.
  Styles& background(ThemedColor c) { box().base.background = c; return *this; }
  Styles& border(float width, ThemedColor c) {
    lay().border = {width, width, width, width};
    box().base.border(c);
    return *this;
  }
  Styles& border_width(EdgeInsets e) { lay().border = e; return *this; }
  Styles& border_color(ThemedColor c) { box().base.border(c); return *this; }
  // Top, right, bottom, left.
  Styles& border_colors(ThemedColor top, ThemedColor right, ThemedColor bottom, ThemedColor left) {
    box().base.border_colors = {top, right, bottom, left};
    return *this;
  }
  Styles& border_style(LineStyle s) { box().border_style = s; return *this; }
  Styles& background_image(std::vector<ThemedGradient> layers) { box().base.background_image = std::move(layers); return *this; }
  Styles& shadows(std::vector<Shadow> list) { box().base.shadows = std::move(list); return *this; }
  Styles& filters(std::vector<Filter> list) { box().base.filters = std::move(list); return *this; }
  Styles& backface_hidden(bool h = true) { box().backface_hidden = h; return *this; }
  Styles& outline_offset(float o) { box().base.outline_offset = o; return *this; }
  Styles& outline_style(LineStyle s) { box().outline_style = s; return *this; }
  // The radius of every corner without its own.
  Styles& corner_radius(float r) { box().radius = r; return *this; }
  // Own radii of all four corners.
  Styles& corner_radii(CornerRadii r) {
    box().own_radii = {r.top_left, r.top_right, r.bottom_right, r.bottom_left};
    return *this;
  }
  Styles& border_top_left_radius(float r) { box().own_radii[0] = r; return *this; }
  Styles& border_top_right_radius(float r) { box().own_radii[1] = r; return *this; }
  Styles& border_bottom_right_radius(float r) { box().own_radii[2] = r; return *this; }
  Styles& border_bottom_left_radius(float r) { box().own_radii[3] = r; return *this; }
  Styles& opacity(float o) { box().base.opacity = o; return *this; }
  Styles& hidden(bool h = true) { box().base.hidden = h; return *this; }
  Styles& clip(bool c = true) { box().clip = c; return *this; }
  Styles& cursor(uint8_t c) { box().base.cursor = c; return *this; }
  Styles& outline(float width, ThemedColor c) { box().base.outline(width, c); return *this; }
  Styles& outline_width(float width) { box().base.outline_width = width; return *this; }
  Styles& outline_color(ThemedColor c) { box().base.outline_color = c; return *this; }

  // Text.
  Styles& font_family(std::string families) { txt().font_family = std::move(families); return *this; }
  Styles& font_size(float px) { txt().font_size = px; return *this; }
  Styles& font_weight(uint16_t w) { txt().weight = w; return *this; }
  Styles& italic(bool i = true) { txt().italic = i; return *this; }
  Styles& color(ThemedColor c) { box().base.text_color = c; return *this; }
  Styles& line_height(float px) { txt().line_height = px; return *this; }
  Styles& letter_spacing(float px) { txt().letter_spacing = px; return *this; }
  Styles& wrap(bool w) { txt().wrap = w; return *this; }
  Styles& max_lines(uint32_t n) { txt().max_lines = n; return *this; }
  Styles& text_align(uint8_t a) { txt().alignment = a; return *this; }
  // One line, the overflow cut with an ellipsis (or clipped).
  Styles& single_line(TextOverflow overflow = TextOverflow::EllipsisTail) {
    txt().max_lines = 1;
    txt().overflow = overflow;
    return *this;
  }
  Styles& text_overflow(TextOverflow o) { txt().overflow = o; return *this; }
  Styles& shadow(Shadow s) { box().base.shadows = std::vector<Shadow>{s}; return *this; }

  // State variants, applied over the base in the order hovered, pressed,
  // focused, disabled.
  Styles& hovered(Decoration d) { variant(InteractionVariant::Hovered) = std::move(d); return *this; }
  Styles& pressed(Decoration d) { variant(InteractionVariant::Pressed) = std::move(d); return *this; }
  Styles& focused(Decoration d) { variant(InteractionVariant::Focused) = std::move(d); return *this; }
  Styles& disabled(Decoration d) { variant(InteractionVariant::Disabled) = std::move(d); return *this; }

  const LayoutStyle& layout() const { return layout_ ? *layout_ : kDefaultLayout; }
  const TextStyle& text() const { return text_ ? *text_ : kDefaultText; }
  const Decoration& base() const { return look().base; }
  // Each corner's own radius, else the common one.
  CornerRadii radii() const {
    const Look& l = look();
    return {l.own_radii[0].value_or(l.radius), l.own_radii[1].value_or(l.radius), l.own_radii[2].value_or(l.radius),
            l.own_radii[3].value_or(l.radius)};
  }
  bool clips() const { return look().clip; }
  LineStyle border_line() const { return look().border_style; }
  LineStyle outline_line() const { return look().outline_style; }
  bool backface_is_hidden() const { return look().backface_hidden; }
  // The decoration of a state, or none when the styles have none for it.
  const Decoration* variant_of(InteractionVariant v) const {
    if (!variants_) return nullptr;
    for (const auto& [which, d] : *variants_) {
      if (which == v) return &d;
    }
    return nullptr;
  }

  friend bool operator==(const Styles& a, const Styles& b);

 private:
  // The box's own look: its decoration and the drawing settings no state changes.
  struct Look {
    Decoration base;
    float radius = 0;
    // Top left, top right, bottom right, bottom left.
    std::array<std::optional<float>, 4> own_radii{};
    bool clip = false;
    bool backface_hidden = false;
    LineStyle border_style = LineStyle::Solid;
    LineStyle outline_style = LineStyle::Solid;
    friend bool operator==(const Look&, const Look&) = default;
  };
  using Variants = std::vector<std::pair<InteractionVariant, Decoration>>;

  static const LayoutStyle kDefaultLayout;
  static const TextStyle kDefaultText;
  static const Look kDefaultLook;

  const Look& look() const { return look_ ? *look_ : kDefaultLook; }
  // The group to change: made on first use, copied first while another
  // Styles still shares it.
  template <typename T>
  static T& own(std::shared_ptr<const T>& group) {
    if (!group || group.use_count() > 1) {
      auto fresh = group ? std::make_shared<T>(*group) : std::make_shared<T>();
      group = fresh;
      return *fresh;
    }
    return const_cast<T&>(*group);
  }
  LayoutStyle& lay() { return own(layout_); }
  TextStyle& txt() { return own(text_); }
  Look& box() { return own(look_); }
  Decoration& variant(InteractionVariant v) {
    Variants& list = own(variants_);
    for (auto& [which, d] : list) {
      if (which == v) return d;
    }
    return list.emplace_back(v, Decoration()).second;
  }

  // Only the groups a style sets are kept, each shared by the copies of
  // these styles until one of them changes it; an absent group is the
  // defaults. Most elements set a few layout values and nothing else.
  std::shared_ptr<const LayoutStyle> layout_;
  std::shared_ptr<const TextStyle> text_;
  std::shared_ptr<const Look> look_;
  std::shared_ptr<const Variants> variants_;
};

// The decoration for an interaction state (kInteraction* bits), a disabled
// flag and the theme; `extra` is applied last (reactive style values).
Decoration effective_decoration(const Styles& styles, uint32_t interaction, bool disabled,
                                const Decoration* extra = nullptr);

// The style record the host receives.
Style resolve_style(const Styles& styles, uint32_t interaction, bool disabled, bool dark,
                    const Decoration* extra = nullptr);

// Family lists travel as numbers; the host reads the text back through this
// process-wide table. Interning the same text twice gives the same number.
uint32_t intern_font_family(const std::string& families);
std::optional<std::string> font_family_text(uint32_t atom);

// The one style run of a plain text of `utf16_length` code units.
TextStyleRun resolve_text_run(const Styles& styles, const Decoration& decoration, bool dark,
                              uint32_t utf16_length);

}  // namespace vyx
