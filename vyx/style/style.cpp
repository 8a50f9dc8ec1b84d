/*
 * Resolves an element's declared styles into the flat values handed to the host.
 * effective_decoration layers the variants and an optional extra decoration over the base, and
 * resolve_style then picks light or dark colours and fills in defaults. resolve_text_run does the
 * same for text, taking a decoration that has already been layered. Font family strings become
 * small numbers through a process-wide table guarded by a mutex.
 */
#include "vyx/style/style.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace vyx {

namespace {

template <typename T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  // An absent value means "not set here", so a layer can replace a lower value but cannot unset
  // it.
  if (from) into = from;
}

OptionalColor resolved(const std::optional<ThemedColor>& c, bool dark) {
  if (!c) return {};
  return {true, c->resolve(dark).rgba};
}

// An atom is the text's position in texts plus one, which keeps 0 free for "no family". Entries
// are not removed, so an atom stays valid once given out.
struct FamilyTable {
  std::mutex mutex;
  std::unordered_map<std::string, uint32_t> atoms;
  std::vector<std::string> texts;
};

FamilyTable& family_table() {
  // A function-local static is built on first use, and the language makes that construction
  // thread-safe.
  static FamilyTable table;
  return table;
}

}  // namespace

const LayoutStyle Styles::kDefaultLayout{};
const TextStyle Styles::kDefaultText{};
const Styles::Look Styles::kDefaultLook{};

namespace {

// Groups are equal when shared, both absent, or equal in value (an absent
// group counts as the defaults).
template <typename T>
bool same_group(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b, const T& defaults) {
  // Style copies that share a group are settled here, without comparing its fields.
  if (a == b) return true;
  return (a ? *a : defaults) == (b ? *b : defaults);
}

}  // namespace

bool operator==(const Styles& a, const Styles& b) {
  static const Styles::Variants kNoVariants;
  return same_group(a.layout_, b.layout_, Styles::kDefaultLayout) && same_group(a.text_, b.text_, Styles::kDefaultText) &&
         same_group(a.look_, b.look_, Styles::kDefaultLook) && same_group(a.variants_, b.variants_, kNoVariants);
}

// Lists are replaced whole, not appended: a present but empty shadow list removes the shadows of
// the layer below. Border colours are the exception and merge side by side, so a variant can
// recolour one side alone.
void Decoration::merge(const Decoration& over) {
  take(background, over.background);
  take(background_image, over.background_image);
  for (std::size_t i = 0; i < border_colors.size(); ++i) take(border_colors[i], over.border_colors[i]);
  take(outline_color, over.outline_color);
  take(text_color, over.text_color);
  take(outline_width, over.outline_width);
  take(outline_offset, over.outline_offset);
  take(opacity, over.opacity);
  take(hidden, over.hidden);
  take(cursor, over.cursor);
  take(shadows, over.shadows);
  take(filters, over.filters);
}

// Names match exactly, including case, and an unknown name gives none.
std::optional<Shadow> shadow_preset(std::string_view name) {
  // Soft, downward shadows in black; larger presets lift the view further.
  if (name == "sm") return Shadow{Color::rgba8(0, 0, 0, 20), 0, 1, 3, 0};
  if (name == "md") return Shadow{Color::rgba8(0, 0, 0, 26), 0, 4, 12, 0};
  if (name == "lg") return Shadow{Color::rgba8(0, 0, 0, 31), 0, 10, 30, 0};
  return std::nullopt;
}

// Later layers win, so the order of the calls is the precedence: hovered, pressed, focused,
// disabled, then extra. If both the hovered and the pressed variant set a background, a pressed
// element shows the pressed one, while a hovered opacity still shows through if no later layer
// sets it.
Decoration effective_decoration(const Styles& styles, uint32_t interaction, bool disabled,
                                const Decoration* extra) {
  // A copy, so the merges below leave the shared styles untouched.
  Decoration d = styles.base();
  auto apply = [&](InteractionVariant v, bool active) {
    if (active && styles.variant_of(v)) d.merge(*styles.variant_of(v));
  };
  // A disabled element shows no hover or press feedback.
  apply(InteractionVariant::Hovered, !disabled && (interaction & kInteractionHovered));
  apply(InteractionVariant::Pressed, !disabled && (interaction & kInteractionPressed));
  apply(InteractionVariant::Focused, (interaction & kInteractionFocused) != 0);
  apply(InteractionVariant::Disabled, disabled);
  if (extra) d.merge(*extra);
  return d;
}

Style resolve_style(const Styles& styles, uint32_t interaction, bool disabled, bool dark,
                    const Decoration* extra) {
  Decoration d = effective_decoration(styles, interaction, disabled, extra);
  Style s;
  // The fallback must be 1, since an element that sets no opacity is fully opaque.
  s.opacity = d.opacity.value_or(1.0f);
  s.hidden = d.hidden.value_or(false);
  s.clip = styles.clips();
  s.cursor = d.cursor.value_or(0);
  s.text_color = resolved(d.text_color, dark);
  s.background = resolved(d.background, dark);
  // Taken from the layout style, so the border drawn has the width that layout reserved. Like
  // clipping, corner radii and line styles, it comes from outside the decoration, so a variant
  // cannot change it.
  s.border_width = styles.layout().border;
  for (std::size_t i = 0; i < s.border_colors.size(); ++i) s.border_colors[i] = resolved(d.border_colors[i], dark);
  s.border_style = styles.border_line();
  s.backface_hidden = styles.backface_is_hidden();
  s.corner_radius = styles.radii();
  s.outline_width = d.outline_width.value_or(0);
  s.outline_color = resolved(d.outline_color, dark);
  s.outline_offset = d.outline_offset.value_or(0);
  s.outline_style = styles.outline_line();
  if (d.background_image) {
    // Layers keep their declared order, and dark selects the colours of each gradient.
    for (const ThemedGradient& layer : *d.background_image) s.background_image.push_back(layer.resolve(dark));
  }
  if (d.shadows) {
    for (const Shadow& sh : *d.shadows) {
      s.shadows.push_back(BoxShadow{sh.color.resolve(dark).rgba, sh.dx, sh.dy, sh.blur, sh.spread, sh.inset});
    }
  }
  if (d.filters) s.filters = *d.filters;
  // The host reports press and hover changes only to views that style them.
  if (!disabled && styles.variant_of(InteractionVariant::Pressed)) s.style_flags |= kStyleFlagPressed;
  // The flags depend on the variants that exist, not on the current interaction; otherwise an
  // element not yet hovered would never learn that hovering began. Disabled elements get neither
  // flag, matching the layers skipped in effective_decoration.
  if (!disabled && styles.variant_of(InteractionVariant::Hovered)) s.style_flags |= kStyleFlagHovered;
  return s;
}

// The whole string is the key, so the same families in another order get another atom.
uint32_t intern_font_family(const std::string& families) {
  FamilyTable& table = family_table();
  std::lock_guard lock(table.mutex);
  // The proposed number is the next free position plus one and is ignored if the text is already
  // known. The lock must cover both this and the push_back, or two threads could claim the same
  // number.
  auto [it, added] = table.atoms.emplace(families, static_cast<uint32_t>(table.texts.size() + 1));
  if (added) table.texts.push_back(families);
  return it->second;
}

std::optional<std::string> font_family_text(uint32_t atom) {
  FamilyTable& table = family_table();
  std::lock_guard lock(table.mutex);
  if (atom == 0 || atom > table.texts.size()) return std::nullopt;
  // Returns a copy made under the lock, because a later push_back may move the stored strings.
  return table.texts[atom - 1];
}

// Builds one run over the whole text. Font properties come from the text style, so of the
// decoration the colour alone has an effect here; without one, the run keeps its default colour.
TextStyleRun resolve_text_run(const Styles& styles, const Decoration& decoration, bool dark,
                              uint32_t utf16_length) {
  const TextStyle& t = styles.text();
  TextStyleRun run;
  if (t.font_family) {
    run.has_family = 1;
    run.family = intern_font_family(*t.font_family);
  }
  if (decoration.text_color) run.color = decoration.text_color->resolve(dark).rgba;
  run.font_size = t.font_size;
  run.line_height = t.line_height;
  run.letter_spacing = t.letter_spacing;
  run.weight = t.weight;
  run.italic = t.italic ? 1 : 0;
  run.start = 0;
  run.end = utf16_length;
  return run;
}

}  // namespace vyx
