/*
 * Turns a string of class words into changes on a copy of some element styles. Each word is first
 * split into prefixes and a utility, and the results are then applied in two passes, resting-theme
 * words before dark ones. The order matters because a plain colour word writes both halves of a
 * themed colour, while a dark word replaces one half and keeps the other. A word refused at either
 * stage ends the reading, and the partly changed copy is dropped.
 */
#include "vyx/style/style_classes.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace vyx {

namespace {

// The views point into the caller's class string, so a word must not outlive it. An empty state
// means the word changes the resting look.
struct ClassWord {
  std::optional<InteractionVariant> state;
  bool dark = false;
  std::string_view utility;
  std::string_view text;  // the whole word, for the error
};

// Peels prefixes off the left until no colon remains, so dark: and the state may come in either
// order. "dark:focus:bg-white/8" sets dark, then Focused, and leaves "bg-white/8" as the utility.
std::optional<ClassWord> split_class_word(std::string_view word) {
  ClassWord out{.utility = word, .text = word};
  while (true) {
    const std::size_t colon = out.utility.find(':');
    if (colon == std::string_view::npos) break;
    const std::string_view prefix = out.utility.substr(0, colon);
    out.utility.remove_prefix(colon + 1);
    // A second dark: skips this branch and finds no match among the states, so the word is
    // refused.
    if (prefix == "dark" && !out.dark) {
      out.dark = true;
      continue;
    }
    static constexpr std::array<std::pair<std::string_view, InteractionVariant>, 4> kStates{{
        {"hover", InteractionVariant::Hovered},
        {"focus", InteractionVariant::Focused},
        {"active", InteractionVariant::Pressed},
        {"disabled", InteractionVariant::Disabled},
    }};
    bool known = false;
    for (const auto& [name, state] : kStates) {
      // With a state already set, a further state prefix leaves `known` false, which refuses
      // "focus:hover:bg-black".
      if (prefix == name && !out.state) {
        out.state = state;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  // Prefixes with nothing behind them, as in "focus:", end here.
  if (out.utility.empty()) return std::nullopt;
  return out;
}

// A whole number 0..100 (a percentage).
std::optional<float> class_percent(std::string_view digits) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is not a digit, so the end check is what refuses
  // "5x". A number too large for unsigned comes back as an error and does not wrap into the range.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > 100) {
    return std::nullopt;
  }
  return static_cast<float>(value) / 100.0f;
}

// Only whole words match, so "rounded-huge" gives no radius and is refused later by
// apply_class_word.
std::optional<float> rounded_radius(std::string_view utility) {
  static constexpr std::array<std::pair<std::string_view, float>, 9> kRadii{{
      {"rounded", 4}, {"rounded-none", 0}, {"rounded-sm", 2}, {"rounded-md", 6}, {"rounded-lg", 8},
      {"rounded-xl", 12}, {"rounded-2xl", 16}, {"rounded-3xl", 24}, {"rounded-full", 9999},
  }};
  for (const auto& [name, radius] : kRadii) {
    if (utility == name) return radius;
  }
  return std::nullopt;
}

// Splits off the alpha before comparing the name: "bg-white/8" becomes "white" with alpha 0.08.
// Without a slash the alpha stays 1; a slash with no valid percentage after it refuses the word.
std::optional<Color> background_class_color(std::string_view utility) {
  if (!utility.starts_with("bg-")) return std::nullopt;
  utility.remove_prefix(3);
  float alpha = 1;
  if (const std::size_t slash = utility.find('/'); slash != std::string_view::npos) {
    std::optional<float> given = class_percent(utility.substr(slash + 1));
    if (!given) return std::nullopt;
    alpha = *given;
    utility = utility.substr(0, slash);
  }
  if (utility == "black") return Color::rgba_f(0, 0, 0, alpha);
  if (utility == "white") return Color::rgba_f(255, 255, 255, alpha);
  // An alpha given with transparent must still be a valid percentage, but it does not change the
  // result.
  if (utility == "transparent") return Color{0};
  return std::nullopt;
}

// Sets the word's colour in `slot`: both themes, or only the dark one over
// what the light theme had (`light_fallback` when nothing was set yet).
void put_class_color(std::optional<ThemedColor>& slot, Color value, bool dark, Color light_fallback) {
  if (!dark) {
    slot = ThemedColor(value);
  } else {
    slot = ThemedColor(slot ? slot->light : light_fallback, value);
  }
}

// Applies one word, or returns false with the styles untouched, since every refusal comes before
// the first setter call.
bool apply_class_word(Styles& styles, const ClassWord& word) {
  if (std::optional<float> radius = rounded_radius(word.utility)) {
    // Corners are one shape in every state and theme.
    if (word.state || word.dark) return false;
    styles.corner_radius(*radius);
    return true;
  }
  std::optional<Color> background = background_class_color(word.utility);
  std::optional<float> opacity;
  if (word.utility.starts_with("opacity-")) opacity = class_percent(word.utility.substr(8));
  // A malformed percentage also ends here, because "opacity-5x" leaves `opacity` empty just as an
  // unknown utility does.
  if (!background && !opacity) return false;
  // Opacity has one value for both themes.
  if (opacity && word.dark) return false;

  // A state without its own light colour keeps the resting one.
  const Color resting_light = styles.base().background ? styles.base().background->light : Color{0};
  // Starts from what the state already has because the state setters replace the whole decoration.
  // With an empty one, "focus:bg-black focus:opacity-50" would lose its background.
  Decoration decoration = word.state ? (styles.variant_of(*word.state) ? *styles.variant_of(*word.state) : Decoration())
                                     : styles.base();
  if (background) put_class_color(decoration.background, *background, word.dark, resting_light);
  if (opacity) decoration.opacity = *opacity;
  // Only the two fields a word can change are written back; the other resting values are already
  // in `styles`.
  if (!word.state) {
    if (decoration.background) styles.background(*decoration.background);
    if (decoration.opacity) styles.opacity(*decoration.opacity);
    return true;
  }
  switch (*word.state) {
    case InteractionVariant::Hovered: styles.hovered(std::move(decoration)); break;
    case InteractionVariant::Pressed: styles.pressed(std::move(decoration)); break;
    case InteractionVariant::Focused: styles.focused(std::move(decoration)); break;
    case InteractionVariant::Disabled: styles.disabled(std::move(decoration)); break;
  }
  return true;
}

}  // namespace

// `base` is taken by value, so the caller's styles keep their values. Empty or blank `classes`
// return it unchanged.
Expected<Styles, StyleClassError> read_style_classes(std::string_view classes, Styles base) {
  std::vector<ClassWord> words;
  std::size_t at = 0;
  while (at < classes.size()) {
    const std::size_t start = classes.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    std::size_t end = classes.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = classes.size();
    const std::string_view text = classes.substr(start, end - start);
    std::optional<ClassWord> word = split_class_word(text);
    if (!word) return std::unexpected(StyleClassError{std::string(text)});
    words.push_back(*word);
    at = end;
  }
  // Within a pass the words keep their written order, so of two words for the same value the later
  // one wins.
  for (bool dark_pass : {false, true}) {
    for (const ClassWord& word : words) {
      if (word.dark != dark_pass) continue;
      if (!apply_class_word(base, word)) return std::unexpected(StyleClassError{std::string(word.text)});
    }
  }
  return base;
}

}  // namespace vyx
