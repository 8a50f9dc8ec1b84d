/*
 * Upper-cases UTF-8 text one code point at a time. upper_case splits the text with the utf8
 * helpers, copies ill-formed bytes through and hands each decoded character to append_upper_case.
 * That one looks first in a sorted table of mappings that give several characters, then falls back
 * to a one-to-one mapping from the C library's locale tables. The result can therefore have more
 * characters and more bytes than the input.
 */
#include "core/base/unicode_case.hpp"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <locale.h>
#include <optional>
#include <string_view>

#include "core/base/utf8.hpp"

namespace corvanta {
namespace {

// One table row. The view points at a string literal, so it stays valid for the whole run and can
// be returned without a copy.
struct MultiCharUpper {
  char32_t code_point;
  std::u32string_view upper;
};

// Upper-case forms longer than one character: the unconditional full case
// mappings of Unicode 14.0, sorted by code point.
constexpr MultiCharUpper kMultiCharUpper[] = {
    {0x00DF, U"SS"},
    {0x0149, U"\u02BCN"},
    {0x01F0, U"J\u030C"},
    {0x0390, U"\u0399\u0308\u0301"},
    {0x03B0, U"\u03A5\u0308\u0301"},
    {0x0587, U"\u0535\u0552"},
    {0x1E96, U"H\u0331"},
    {0x1E97, U"T\u0308"},
    {0x1E98, U"W\u030A"},
    {0x1E99, U"Y\u030A"},
    {0x1E9A, U"A\u02BE"},
    {0x1F50, U"\u03A5\u0313"},
    {0x1F52, U"\u03A5\u0313\u0300"},
    {0x1F54, U"\u03A5\u0313\u0301"},
    {0x1F56, U"\u03A5\u0313\u0342"},
    {0x1F80, U"\u1F08\u0399"},
    {0x1F81, U"\u1F09\u0399"},
    {0x1F82, U"\u1F0A\u0399"},
    {0x1F83, U"\u1F0B\u0399"},
    {0x1F84, U"\u1F0C\u0399"},
    {0x1F85, U"\u1F0D\u0399"},
    {0x1F86, U"\u1F0E\u0399"},
    {0x1F87, U"\u1F0F\u0399"},
    {0x1F88, U"\u1F08\u0399"},
    {0x1F89, U"\u1F09\u0399"},
    {0x1F8A, U"\u1F0A\u0399"},
    {0x1F8B, U"\u1F0B\u0399"},
    {0x1F8C, U"\u1F0C\u0399"},
    {0x1F8D, U"\u1F0D\u0399"},
    {0x1F8E, U"\u1F0E\u0399"},
    {0x1F8F, U"\u1F0F\u0399"},
    {0x1F90, U"\u1F28\u0399"},
    {0x1F91, U"\u1F29\u0399"},
    {0x1F92, U"\u1F2A\u0399"},
    {0x1F93, U"\u1F2B\u0399"},
    {0x1F94, U"\u1F2C\u0399"},
    {0x1F95, U"\u1F2D\u0399"},
    {0x1F96, U"\u1F2E\u0399"},
    {0x1F97, U"\u1F2F\u0399"},
    {0x1F98, U"\u1F28\u0399"},
    {0x1F99, U"\u1F29\u0399"},
    {0x1F9A, U"\u1F2A\u0399"},
    {0x1F9B, U"\u1F2B\u0399"},
    {0x1F9C, U"\u1F2C\u0399"},
    {0x1F9D, U"\u1F2D\u0399"},
    {0x1F9E, U"\u1F2E\u0399"},
    {0x1F9F, U"\u1F2F\u0399"},
    {0x1FA0, U"\u1F68\u0399"},
    {0x1FA1, U"\u1F69\u0399"},
    {0x1FA2, U"\u1F6A\u0399"},
    {0x1FA3, U"\u1F6B\u0399"},
    {0x1FA4, U"\u1F6C\u0399"},
    {0x1FA5, U"\u1F6D\u0399"},
    {0x1FA6, U"\u1F6E\u0399"},
    {0x1FA7, U"\u1F6F\u0399"},
    {0x1FA8, U"\u1F68\u0399"},
    {0x1FA9, U"\u1F69\u0399"},
    {0x1FAA, U"\u1F6A\u0399"},
    {0x1FAB, U"\u1F6B\u0399"},
    {0x1FAC, U"\u1F6C\u0399"},
    {0x1FAD, U"\u1F6D\u0399"},
    {0x1FAE, U"\u1F6E\u0399"},
    {0x1FAF, U"\u1F6F\u0399"},
    {0x1FB2, U"\u1FBA\u0399"},
    {0x1FB3, U"\u0391\u0399"},
    {0x1FB4, U"\u0386\u0399"},
    {0x1FB6, U"\u0391\u0342"},
    {0x1FB7, U"\u0391\u0342\u0399"},
    {0x1FBC, U"\u0391\u0399"},
    {0x1FC2, U"\u1FCA\u0399"},
    {0x1FC3, U"\u0397\u0399"},
    {0x1FC4, U"\u0389\u0399"},
    {0x1FC6, U"\u0397\u0342"},
    {0x1FC7, U"\u0397\u0342\u0399"},
    {0x1FCC, U"\u0397\u0399"},
    {0x1FD2, U"\u0399\u0308\u0300"},
    {0x1FD3, U"\u0399\u0308\u0301"},
    {0x1FD6, U"\u0399\u0342"},
    {0x1FD7, U"\u0399\u0308\u0342"},
    {0x1FE2, U"\u03A5\u0308\u0300"},
    {0x1FE3, U"\u03A5\u0308\u0301"},
    {0x1FE4, U"\u03A1\u0313"},
    {0x1FE6, U"\u03A5\u0342"},
    {0x1FE7, U"\u03A5\u0308\u0342"},
    {0x1FF2, U"\u1FFA\u0399"},
    {0x1FF3, U"\u03A9\u0399"},
    {0x1FF4, U"\u038F\u0399"},
    {0x1FF6, U"\u03A9\u0342"},
    {0x1FF7, U"\u03A9\u0342\u0399"},
    {0x1FFC, U"\u03A9\u0399"},
    {0xFB00, U"FF"},
    {0xFB01, U"FI"},
    {0xFB02, U"FL"},
    {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},
    {0xFB05, U"ST"},
    {0xFB06, U"ST"},
    {0xFB13, U"\u0544\u0546"},
    {0xFB14, U"\u0544\u0535"},
    {0xFB15, U"\u0544\u053B"},
    {0xFB16, U"\u054E\u0546"},
    {0xFB17, U"\u0544\u053D"},
};

// Binary search, so a row added out of code point order could make lookups miss. A miss lands on
// the next higher row or past the last one, which is why both are checked: U+00E0 lands on the row
// for U+0149 and gives nullopt.
std::optional<std::u32string_view> multi_char_upper(char32_t cp) {
  const auto found = std::ranges::lower_bound(kMultiCharUpper, cp, {}, &MultiCharUpper::code_point);
  if (found == std::end(kMultiCharUpper) || found->code_point != cp) return std::nullopt;
  return found->upper;
}

char32_t simple_upper(char32_t cp) {
  // ASCII is settled by arithmetic ('a' is 97, minus 32 gives 'A', 65) and never needs the locale.
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  // The C.UTF-8 locale carries the Unicode case tables, whatever the process locale.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // The locale is created once, on the first non-ASCII character that gets here, and kept for the
  // life of the process. If creating it failed, such characters stay unchanged from then on, while
  // the table of longer mappings still works.
  if (!utf8_locale) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_locale));
}

}  // namespace

// The table has to be asked first, since simple_upper can return only one character: U+1F80 must
// become U+1F08 U+0399, not its single-character title form.
void append_upper_case(std::string& out, char32_t code_point) {
  if (auto several = multi_char_upper(code_point)) {
    for (char32_t c : *several) utf8::append(out, c);
  } else {
    utf8::append(out, simple_upper(code_point));
  }
}

std::string upper_case(std::string_view text) {
  std::string out;
  // Only a first guess at the size: U+0390 takes two bytes, but its three-character upper-case
  // form takes six, so the string may still grow.
  out.reserve(text.size());
  while (!text.empty()) {
    size_t bad = 0;
    const size_t length = utf8::sequence_length(text, bad);
    // A length of 0 marks an ill-formed start. `bad` is then at least 1, so the loop moves on, and
    // decoding resumes right after the copied bytes.
    if (length == 0) {
      out += text.substr(0, bad);
      text.remove_prefix(bad);
      continue;
    }
    append_upper_case(out, utf8::decode_sequence(text, length));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace corvanta
