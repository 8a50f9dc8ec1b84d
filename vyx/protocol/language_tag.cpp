/*
 * Cuts the locale name at its codeset or modifier, then walks what is left one subtag at a time,
 * checking each before appending it in its usual case. A bad subtag anywhere discards the tag
 * built so far.
 */
#include "vyx/protocol/language_tag.hpp"

#include <cctype>

namespace vyx {

namespace {

bool all_of(std::string_view text, int (*pred)(int)) {
  for (char c : text) {
    // The cast keeps a byte above 127 from reaching the predicate as a negative number.
    if (!pred(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// ASCII only: the locale's own case rules must not apply to tags.
char lower_tag_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_tag_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int is_ascii_alnum(int c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> language_tag_from_locale(std::string_view locale) {
  std::size_t end = locale.find_first_of(".@");
  if (end != std::string_view::npos) locale = locale.substr(0, end);

  std::string tag;
  bool first = true;
  while (true) {
    std::size_t sep = locale.find_first_of("_-");
    std::string_view subtag = locale.substr(0, sep);
    if (subtag.empty() || subtag.size() > 8 || !all_of(subtag, is_ascii_alnum)) return std::nullopt;
    if (first) {
      // "C" fails here by its length and "d3" by its digit, though both pass the test above.
      if (subtag.size() < 2 || subtag.size() > 3 || !all_of(subtag, is_ascii_alpha)) return std::nullopt;
      for (char c : subtag) tag += lower_tag_char(c);
    } else {
      tag += '-';
      // Regions are upper case, scripts title case, everything else lower.
      const bool region = subtag.size() == 2 && all_of(subtag, is_ascii_alpha);
      const bool script = subtag.size() == 4 && all_of(subtag, is_ascii_alpha);
      for (std::size_t i = 0; i < subtag.size(); ++i) {
        tag += (region || (script && i == 0)) ? upper_tag_char(subtag[i]) : lower_tag_char(subtag[i]);
      }
    }
    first = false;
    if (sep == std::string_view::npos) break;
    // After a trailing separator the rest is empty, so "de_DE_" is refused by the next round's
    // empty check.
    locale.remove_prefix(sep + 1);
  }
  // The limit counts the hyphens too.
  if (tag.size() > kMaxLanguageTagBytes) return std::nullopt;
  return tag;
}

}  // namespace vyx
