#pragma once
// Utility classes, the short style words that option lists and other
// designer-given looks are written in ("rounded-md focus:bg-black/8
// dark:focus:bg-white/8 disabled:opacity-50"), read into element styles.
//
// Words: rounded, rounded-{none,sm,md,lg,xl,2xl,3xl,full}; bg-{black,white,
// transparent} with an optional /alpha in percent; opacity-{0..100}. A word
// may be preceded by one state (hover:, focus:, active:, disabled:) and by
// dark:, which sets only the dark theme's value.

#include <string>
#include <string_view>

#include "vyx/protocol/expected.hpp"
#include "vyx/style/style.hpp"

namespace vyx {

struct StyleClassError {
  std::string word;  // the first word that could not be read
  friend bool operator==(const StyleClassError&, const StyleClassError&) = default;
};

// `classes` (separated by white space) applied over `base`. Words for the
// dark theme apply after all the others, whatever their order, so that
// "dark:focus:bg-white/8 focus:bg-black/8" still gives white in the dark.
Expected<Styles, StyleClassError> read_style_classes(std::string_view classes, Styles base = {});

}  // namespace vyx
